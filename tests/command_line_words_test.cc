// The split of a Windows command line into words: a table of the cases where
// the rules meet (backslashes before quotation marks, doubled marks inside
// and outside quotes, the program's name), and on Windows the same table
// against the system's own CommandLineToArgvW, which the split stands in for.
#include "support/command_line_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it takes.
#include <shellapi.h>
#endif

namespace kestrane::test {
namespace {

const struct {
  const wchar_t* line;
  std::vector<std::wstring> words;
} kCases[] = {
    {L"p a b", {L"p", L"a", L"b"}},
    {L"p\ta  \t b  ", {L"p", L"a", L"b"}},
    // Only spaces and tabs separate words.
    {L"p a\rb c\nd", {L"p", L"a\rb", L"c\nd"}},
    // The program's name: quoted up to the next mark, which ends the word;
    // unquoted up to a blank, marks and backslashes as they stand.
    {L"\"C:\\Program Files\\k.exe\" R N", {L"C:\\Program Files\\k.exe", L"R", L"N"}},
    {L"\"p\"x y", {L"p", L"x", L"y"}},
    {L"p\"q r\" s", {L"p\"q", L"r s"}},
    {L"C:\\dir\\k.exe\\\" a", {L"C:\\dir\\k.exe\\\"", L"a"}},
    {L"\"unclosed name", {L"unclosed name"}},
    {L" p x", {L"", L"p", L"x"}},
    // Quoted parts, joined to what stands beside them.
    {L"p \"a b\" c", {L"p", L"a b", L"c"}},
    {L"p x\"a b\"y", {L"p", L"xa by"}},
    {L"p \"\"", {L"p", L""}},
    {L"p \"a b", {L"p", L"a b"}},
    {L"p a\"\"b", {L"p", L"ab"}},
    // Backslashes: literal unless a mark follows them.
    {L"p a\\\\b c\\", {L"p", L"a\\\\b", L"c\\"}},
    {L"p a\\\"b", {L"p", L"a\"b"}},
    {L"p a\\\\\"b c\" d", {L"p", L"a\\b c", L"d"}},
    {L"p \\\\\\\"a", {L"p", L"\\\"a"}},
    {L"p \"C:\\dir\\\\\" N", {L"p", L"C:\\dir\\", L"N"}},
    {L"p \"C:\\dir\\\" N", {L"p", L"C:\\dir\" N"}},
    // Two marks inside quotes: one literal mark, and the quoted part ends.
    {L"p \"a\"\"b\" c", {L"p", L"a\"b c"}},
    {L"p \"a\"\"b c\" d", {L"p", L"a\"b", L"c d"}},
    {L"p \"\"\"\" x", {L"p", L"\" x"}},
    {L"p \"\"\"a\" b", {L"p", L"\"a b"}},
    {L"p \"a\"\"\" b", {L"p", L"a\" b"}},
    {L"p \"\"\"", {L"p", L"\""}},
    {L"p \"a\\\\\"\"b\" c", {L"p", L"a\\\"b c"}},
    // Text beyond ASCII passes as it is.
    {L"p \"R\u00dcCK.CFG\" \u00e9", {L"p", L"R\u00dcCK.CFG", L"\u00e9"}},
};

TEST(CommandLineWords, SplitsByTheSystemsRules) {
  for (const auto& c : kCases) {
    EXPECT_EQ(CommandLineWords(c.line), c.words) << "line: " << testing::PrintToString(c.line);
  }
  EXPECT_TRUE(CommandLineWords(L"").empty());
}

#ifdef _WIN32
TEST(CommandLineWords, SplitsAsTheSystemDoes) {
  for (const auto& c : kCases) {
    int count = 0;
    LPWSTR* system = CommandLineToArgvW(c.line, &count);
    ASSERT_NE(system, nullptr);
    const std::vector<std::wstring> expected(system, system + count);
    LocalFree(system);
    EXPECT_EQ(CommandLineWords(c.line), expected) << "line: " << testing::PrintToString(c.line);
  }
}
#endif

}  // namespace
}  // namespace kestrane::test
