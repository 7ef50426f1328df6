// Text taken from outside (an argument, a file name) made safe to print on
// one line of a message: no byte of it may end the line, start another or
// send a terminal sequence.
#ifndef KESTRANE_SUPPORT_MESSAGE_TEXT_H_
#define KESTRANE_SUPPORT_MESSAGE_TEXT_H_

#include <string>
#include <string_view>

namespace kestrane {

// `text` with its printable characters as they are (ASCII, and UTF-8
// sequences of printable characters) and everything else escaped as C
// does: "\n", "\r", "\t", "\\" for the backslash itself, and "\xHH" for
// every other control byte, for C1 controls and for bytes that are no valid
// UTF-8. The result holds no byte below 0x20, no 0x7F and no C1 control, so
// it can stand between quotes on a line of standard error.
std::string EscapeForMessage(std::string_view text);

// A file's name as every message gives it, in the manner of GNU coreutils'
// quoting: as it is when all of it is printable, else between single
// quotes with EscapeForMessage's escapes and "\'" for a quote inside. So no
// byte of a name can end the line, start another or send a terminal
// sequence, and a name that needed escaping cannot be taken for one that
// did not. A backslash alone (a Windows directory separator) needs no quotes.
std::string QuoteName(std::string_view name);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_MESSAGE_TEXT_H_
