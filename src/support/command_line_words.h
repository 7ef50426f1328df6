// The words of a Windows command line, split by the rules the system's
// CommandLineToArgvW follows, so that kestrane.exe need not load the shell's
// library (and, under Wine, the window system behind it) for that alone.
// Pure text work, no system call: it builds and is tested on every system.
#ifndef KESTRANE_SUPPORT_COMMAND_LINE_WORDS_H_
#define KESTRANE_SUPPORT_COMMAND_LINE_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// The program's name first, then each argument.
//
// The program's name runs to the next quotation mark when it starts with
// one (the quotes go), else to the first space or tab; backslashes and
// quotation marks mean nothing in it. The arguments are separated by spaces
// and tabs outside quotes. In them, 2n backslashes before a quotation mark
// give n backslashes and the mark opens or closes a quoted part; 2n + 1 give
// n backslashes and a literal mark; backslashes before anything else stand
// as they are. Inside a quoted part, two marks in a row give one literal
// mark and end the quoted part.
//
// An empty line gives no words (the system's call gives the program's path
// then, which nothing here needs).
std::vector<std::wstring> CommandLineWords(std::wstring_view line);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_COMMAND_LINE_WORDS_H_
