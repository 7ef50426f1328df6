// Text from outside made safe for one line of a message.
#include "support/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane {
namespace {

// The expected texts follow one rule: line feed, carriage return, tab and backslash get a short
// escape, other refused bytes become \x and two upper-case hex digits. So byte 0x1b gives \x1B.
TEST(EscapeForMessage, KeepsPrintableTextAndEscapesEverythingThatCouldForgeALine) {
  const struct {
    const char* what;
    // A std::string, so that a row can hold a zero byte; such a row passes its length, as a plain
    // literal would end at the zero.
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain ASCII", "ROUTE.CFG -x --foo=bar 'q'", "ROUTE.CFG -x --foo=bar 'q'"},
      {"empty", "", ""},
      {"line ends", "a\nb\r\n", "a\\nb\\r\\n"},
      {"a tab", "a\tb", "a\\tb"},
      {"the backslash itself, so that escapes stay unambiguous", "C:\\x41", "C:\\\\x41"},
      {"other control bytes", std::string("\x01\x1b[2J\x7f", 6), "\\x01\\x1B[2J\\x7F"},
      {"a zero byte", std::string("a\0b", 3), "a\\x00b"},
      {"UTF-8 letters", "K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x93\xa1",
       "K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x93\xa1"},
      {"a C1 control (CSI) in UTF-8",
       "a\xc2\x9b"
       "b",
       "a\\xC2\\x9Bb"},
      {"a C1 control as one byte",
       "a\x9b"
       "b",
       "a\\x9Bb"},
      {"Latin-1, no UTF-8", "K\xf6ln", "K\\xF6ln"},
      {"a sequence cut short", "a\xe2\x82", "a\\xE2\\x82"},
      {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"an overlong three-byte form", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a stray continuation byte", "\x80", "\\x80"},
  };
  for (const auto& c : cases) {
    // The row's description goes into the failure output, since the escaped strings alone hardly
    // tell which rule broke.
    EXPECT_EQ(EscapeForMessage(c.text), c.escaped) << c.what;
  }
}

// A backslash or quote alone causes no quoting, so C:\NL\NODEX comes back unchanged. Once some
// other byte forces the quotes, both are escaped inside them: a name of it's, a line feed and a
// backslash becomes 'it\'s\n\\'. The empty name stays empty, without quotes.
TEST(QuoteName, LeavesPrintableNamesAsTheyAreAndQuotesTheRestEscaped) {
  const struct {
    const char* what;
    std::string name;
    std::string quoted;
  } cases[] = {
      {"a plain name", "/srv/fido/ROUTE.CFG", "/srv/fido/ROUTE.CFG"},
      {"blanks and quotes need nothing", "my route's.cfg", "my route's.cfg"},
      {"a Windows name keeps its backslashes", "C:\\NL\\NODEX", "C:\\NL\\NODEX"},
      {"UTF-8 letters", "K\xc3\xb6ln.cfg", "K\xc3\xb6ln.cfg"},
      {"a line end", "RO\nUTE.CFG", "'RO\\nUTE.CFG'"},
      {"a forged line", "x\nkestrane: Done", "'x\\nkestrane: Done'"},
      {"a terminal's title", "\x1b]0;owned\x07", "'\\x1B]0;owned\\x07'"},
      {"DEL", "a\x7f", "'a\\x7F'"},
      {"Latin-1, no UTF-8", "K\xf6ln", "'K\\xF6ln'"},
      {"a quote and a backslash inside quotes", "it's\n\\", "'it\\'s\\n\\\\'"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteName(c.name), c.quoted) << c.what;
  }
}

}  // namespace
}  // namespace kestrane
