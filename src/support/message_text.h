// Text taken from outside (an argument, a file name) made safe to print on
// one line of a message: no byte of it may end the line, start another,
// send a terminal sequence or turn the text around it.
#ifndef KESTRANE_SUPPORT_MESSAGE_TEXT_H_
#define KESTRANE_SUPPORT_MESSAGE_TEXT_H_

#include <string>
#include <string_view>

namespace kestrane {

// `text` with its printable characters as they are (ASCII, and UTF-8
// sequences of printable characters) and everything else escaped as C
// does: "\n", "\r", "\t", "\\" for the backslash itself, and "\xHH" for
// every other control byte, for C1 controls, for the bytes of Unicode's
// line and paragraph separators and format characters (the bidirectional
// controls among them), and for bytes that are no valid UTF-8. The result
// holds no byte below 0x20, no 0x7F and none of those characters, so it
// can stand between quotes on a line of standard error.
std::string EscapeForMessage(std::string_view text);

// A file's name as every message gives it, as GNU coreutils quotes names
// in its shell-escape style: as it is when it holds nothing a shell would
// take apart (letters, digits, "%+,-./:@]_" and printable UTF-8), else
// between single quotes, a quote inside as '\'' and every character
// EscapeForMessage escapes as a $'...' part ('a'$'\n''b'), the control
// bytes by their C letters and all else in octal ($'\033', $'\342\200\250').
// An empty name is ''. So no two names print alike, and no byte of a name
// can end the line, start another or send a terminal sequence.
std::string QuoteName(std::string_view name);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_MESSAGE_TEXT_H_
