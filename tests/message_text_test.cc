// Text from outside made safe for one line of a message.
#include "support/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane {
namespace {

// Runs a table through EscapeForMessage. Well-formed printable UTF-8 comes back as it is, while a
// control, an ill-formed sequence or a format character comes back byte by byte as \xHH in
// upper-case hex, or as \n, \r or \t. U+2028, the bytes E2 80 A8, gives \xE2\x80\xA8.
TEST(EscapeForMessage, KeepsPrintableTextAndEscapesEverythingThatCouldForgeALine) {
  const struct {
    const char* what;
    // A std::string and no char pointer, so that a case can hold a zero byte when it is built with
    // its length, as the one of 3 bytes is. Some literals are split before a "b" because a hex
    // escape would take that letter as one more digit.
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
      {"U+2028 LINE SEPARATOR", "a\xe2\x80\xa8", "a\\xE2\\x80\\xA8"},
      {"U+202E RIGHT-TO-LEFT OVERRIDE", "\xe2\x80\xae", "\\xE2\\x80\\xAE"},
      {"U+FEFF", "\xef\xbb\xbf", "\\xEF\\xBB\\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeForMessage(c.text), c.escaped) << c.what;
  }
}

// Each as GNU ls --quoting-style=shell-escape prints it in a UTF-8 locale
// (but for the separators and format characters, which ls leaves as they
// are), and as a shell reads it back: the name itself.
TEST(QuoteName, QuotesAsCoreutilsShellEscapeDoesSoThatNoTwoNamesPrintAlike) {
  // Names that need no quoting are expected bare. Otherwise the text stands in single quotes, a
  // quote inside closes them, is written as \' and opens them again, and a run of bytes that
  // cannot be shown goes into $'...': RO, a line feed and UTE.CFG give 'RO'$'\n''UTE.CFG'. Bytes
  // without a letter escape take three octal digits, so DEL is \177.
  const struct {
    const char* what;
    std::string name;
    // An escape at the start has an empty '' before it, as a line feed and x give ''$'\n''x', but
    // one at the end has nothing after it.
    std::string quoted;
  } cases[] = {
      {"a plain name", "/srv/fido/ROUTE.CFG", "/srv/fido/ROUTE.CFG"},
      {"all the ASCII that needs nothing", "a%+,-./:@]_Z09{x}#~", "a%+,-./:@]_Z09{x}#~"},
      {"UTF-8 letters", "K\xc3\xb6ln.cfg", "K\xc3\xb6ln.cfg"},
      {"empty", "", "''"},
      {"a blank", "my route.cfg", "'my route.cfg'"},
      {"a quote", "it's", "'it'\\''s'"},
      {"a backslash: a Windows name is quoted too", "C:\\NL\\NODEX", "'C:\\NL\\NODEX'"},
      {"what a shell would expand", "$HOME*?[a]`x`;|&<>()!^=\"", "'$HOME*?[a]`x`;|&<>()!^=\"'"},
      {"# at the start", "#x", "'#x'"},
      {"~ at the start", "~x", "'~x'"},
      {"a brace alone", "{", "'{'"},
      {"a line end", "RO\nUTE.CFG", "'RO'$'\\n''UTE.CFG'"},
      {"the backslash and n themselves", "RO\\nUTE.CFG", "'RO\\nUTE.CFG'"},
      {"a line end first", "\nx", "''$'\\n''x'"},
      {"a line end last", "x\n", "'x'$'\\n'"},
      {"control bytes in a row", "a\r\n\t\a\b\v\f", "'a'$'\\r\\n\\t\\a\\b\\v\\f'"},
      {"a forged line", "x\nkestrane: Done", "'x'$'\\n''kestrane: Done'"},
      {"a terminal's title", "\x1b]0;owned\x07", "''$'\\033'']0;owned'$'\\a'"},
      {"DEL", "a\x7f", "'a'$'\\177'"},
      {"a quote after an escape", "\n'", "''$'\\n'\\'''"},
      {"a quote and a backslash with an escape", "it's\n\\", "'it'\\''s'$'\\n''\\'"},
      {"Latin-1, no UTF-8", "K\xf6ln", "'K'$'\\366''ln'"},
      {"a C1 control (CSI) in UTF-8", "a\xc2\x9b", "'a'$'\\302\\233'"},
      {"U+2028 LINE SEPARATOR", "a\xe2\x80\xa8z", "'a'$'\\342\\200\\250''z'"},
      {"U+2029 PARAGRAPH SEPARATOR", "a\xe2\x80\xa9", "'a'$'\\342\\200\\251'"},
      {"U+202E RIGHT-TO-LEFT OVERRIDE",
       "\xe2\x80\xae"
       "GFC.ETUOR",
       "''$'\\342\\200\\256''GFC.ETUOR'"},
      {"U+2066 LEFT-TO-RIGHT ISOLATE", "\xe2\x81\xa6x", "''$'\\342\\201\\246''x'"},
      {"U+200E LEFT-TO-RIGHT MARK", "x\xe2\x80\x8e", "'x'$'\\342\\200\\216'"},
      {"U+200B ZERO WIDTH SPACE", "RO\xe2\x80\x8bUTE", "'RO'$'\\342\\200\\213''UTE'"},
      {"U+FEFF, a byte-order mark", "\xef\xbb\xbfROUTE", "''$'\\357\\273\\277''ROUTE'"},
      {"U+00AD SOFT HYPHEN", "a\xc2\xad", "'a'$'\\302\\255'"},
      {"a tag character", "\xf3\xa0\x80\x81", "''$'\\363\\240\\200\\201'"},
      {"U+2027, beside the separators, is printable", "a\xe2\x80\xa7", "a\xe2\x80\xa7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteName(c.name), c.quoted) << c.what;
  }
}

// Names that printed alike before, or could: a name and the names its
// quoting or escape spells.
TEST(QuoteName, NamesThatDifferPrintDifferently) {
  // Chosen so that one name is the printed form of another: the first prints as the fourth, the
  // second as the third, and the empty fifth as the sixth, two quotes.
  const std::string names[] = {"RO\nUTE.CFG",
                               "RO\\nUTE.CFG",
                               "'RO\\nUTE.CFG'",
                               "'RO'$'\\n''UTE.CFG'",
                               "",
                               "''",
                               "a\xe2\x80\xa8",
                               "a\\342\\200\\250",
                               "C:\\x41",
                               "C:A",
                               "it's",
                               "it\\'s"};
  // Compares both orders of each pair: 12 times 12 less the 12 equal ones makes 132 comparisons. A
  // collision reports the printed form the two share.
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      // A name against itself has to print the same, so it is left out.
      if (a != b) {
        EXPECT_NE(QuoteName(a), QuoteName(b)) << QuoteName(a);
      }
    }
  }
}

}  // namespace
}  // namespace kestrane
