// Checks of what a preview (--dry-run) prints: the routing file's lines as
// the preview compares them, and a unified diff applied to them, so that a
// test can require the diff to turn the routing file into the run's result.
#ifndef KESTRANE_TESTS_TESTUTIL_PREVIEW_CHECK_H_
#define KESTRANE_TESTS_TESTUTIL_PREVIEW_CHECK_H_

#include <string>
#include <vector>

namespace kestrane::test {

// The lines of a routing file as texts: split at line feeds, a CR before
// the line feed (or at the very end) not counted, and a Ctrl-Z that stands
// alone after the last line left out, as the preview leaves it to its
// summary of the line ends.
std::vector<std::string> TextLines(const std::string& bytes);

// Whether the line ends of a routing file change in a rewrite that keeps
// its first `kept` lines: one of them ends otherwise than with CR LF, or a
// Ctrl-Z alone follows them. (A line cut short by a Ctrl-Z is a change of
// its text.) The preview then prints its summary of the line ends.
bool LineEndsChange(const std::string& before, std::size_t kept);

// Applies a unified diff whose headers name `label` to `lines`, checking
// every context and removed line against them and every hunk's ranges.
// The result; empty with *error set when the diff does not fit.
std::vector<std::string> ApplyDiff(const std::vector<std::string>& lines, const std::string& diff,
                                   const std::string& label, std::string* error);

// What --dry-run printed between the banner and the closing line; *ok false
// when the output is not banner, text, "Done !".
std::string PreviewText(const std::string& output, bool* ok);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_PREVIEW_CHECK_H_
