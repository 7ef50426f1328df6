// The unified diff of two files walked together, as diff -u writes it.
#include "app/unified_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane {
namespace {

// A walk: "=text" the same line, "~old>new" changed, "-old" removed,
// "!old" the old file's last line removed, with no line end after it,
// "+new" added.
std::string DiffOf(const std::vector<std::string>& walk, int context = 3) {
  // The walk's order is all that places a line: no step carries a number, so the hunk headers
  // follow from the sequence of calls alone.
  UnifiedDiff diff("A", "B", context);
  for (const std::string& step : walk) {
    // Each step needs at least its mark, since substr(1) throws on an empty string; a mark alone
    // stands for an empty line.
    const std::string text = step.substr(1);
    switch (step[0]) {
      case '=':
        diff.Same(text);
        break;
      case '~':
        // The first '>' splits the step, so the old text cannot hold one: "~10>ten" gives "10" and
        // "ten".
        diff.Changed(text.substr(0, text.find('>')), text.substr(text.find('>') + 1));
        break;
      case '-':
        diff.Removed(text);
        break;
      case '!':
        diff.Removed(text, false);
        break;
      case '+':
        diff.Added(text);
        break;
    }
  }
  return diff.Finish();
}

// Both ends count, and from > to gives no lines. The text of each line is its number in the old
// file, so a hunk's start can be checked against its first line.
std::vector<std::string> Same(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) lines.push_back("=" + std::to_string(i));
  return lines;
}

std::vector<std::string> Join(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(UnifiedDiff, HunksAsDiffWritesThem) {
  const std::string head = "--- A\n+++ B\n";
  const struct {
    const char* what;
    std::vector<std::string> walk;
    std::string diff;
  } cases[] = {
      {"nothing differs", Same(1, 10), ""},
      {"no lines at all", {}, ""},
      {"one change in the middle", Join({Same(1, 9), {"~10>ten"}, Same(11, 20)}),
       head + "@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+ten\n 11\n 12\n 13\n"},
      {"a change on the first line", Join({{"~1>one"}, Same(2, 9)}),
       head + "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n"},
      {"a change on the last line", Join({Same(1, 9), {"~10>ten"}}),
       head + "@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+ten\n"},
      {"a run of changes: the old lines first", Join({Same(1, 2), {"~3>c", "~4>d"}, Same(5, 6)}),
       head + "@@ -1,6 +1,6 @@\n 1\n 2\n-3\n-4\n+c\n+d\n 5\n 6\n"},
      {"six lines apart: one hunk", Join({{"~1>a"}, Same(2, 7), {"~8>h"}}),
       head + "@@ -1,8 +1,8 @@\n-1\n+a\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+h\n"},
      {"seven lines apart: two hunks", Join({{"~1>a"}, Same(2, 8), {"~9>i"}}),
       head + "@@ -1,4 +1,4 @@\n-1\n+a\n 2\n 3\n 4\n@@ -6,4 +6,4 @@\n 6\n 7\n 8\n-9\n+i\n"},
      {"lines removed at the end", Join({Same(1, 5), {"-6", "-7"}}),
       head + "@@ -3,5 +3,3 @@\n 3\n 4\n 5\n-6\n-7\n"},
      {"every line removed", {"-1", "-2"}, head + "@@ -1,2 +0,0 @@\n-1\n-2\n"},
      {"a line added to nothing", {"+1"}, head + "@@ -0,0 +1 @@\n+1\n"},
      {"a line of each", {"~x>y"}, head + "@@ -1 +1 @@\n-x\n+y\n"},
      {"the old last line without its line end, then new lines",
       Join({Same(1, 2), {"!3", "+c", "+d"}}),
       head + "@@ -1,3 +1,4 @@\n 1\n 2\n-3\n\\ No newline at end of file\n+c\n+d\n"},
      {"an added line shifts the new numbers", Join({{"+0"}, Same(1, 8), {"~9>nine"}}),
       head + "@@ -1,3 +1,4 @@\n+0\n 1\n 2\n 3\n@@ -6,4 +7,4 @@\n 6\n 7\n 8\n-9\n+nine\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DiffOf(c.walk), c.diff) << c.what;
}

TEST(UnifiedDiff, OtherContexts) {
  // Two equal lines, 5 and 6, lie between the changes: more than twice 0, so two hunks, but not
  // more than twice 1, so one hunk from 3 to 7.
  EXPECT_EQ(DiffOf(Join({Same(1, 3), {"~4>d"}, Same(5, 6), {"~7>g"}}), 0),
            "--- A\n+++ B\n@@ -4 +4 @@\n-4\n+d\n@@ -7 +7 @@\n-7\n+g\n");
  EXPECT_EQ(DiffOf(Join({Same(1, 3), {"~4>d"}, Same(5, 6), {"~7>g"}}), 1),
            "--- A\n+++ B\n@@ -3,5 +3,5 @@\n 3\n-4\n+d\n 5\n 6\n-7\n+g\n");
}

TEST(UnifiedDiff, LinesGoOutAsTheyAre) {
  // The length is given because the zero byte would otherwise end the string after four
  // characters.
  const std::string odd("a\rb\x1a\0c", 6);
  UnifiedDiff diff("A", "B");
  diff.Changed(odd, "ab");
  EXPECT_EQ(diff.Finish(), "--- A\n+++ B\n@@ -1 +1 @@\n-" + odd + "\n+ab\n");
}

}  // namespace
}  // namespace kestrane
