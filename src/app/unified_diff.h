// A unified diff, written as the lines of two files go by: the preview of a
// run shows with it what the rewrite would change.
//
// The two files are walked together: each line of the old file is the
// same in the new one, changed, or removed, and lines may be added. Hunks
// carry `context` unchanged lines before and after their changes and merge
// when fewer than twice that many lie between them, as diff -u writes
// them; within a run of changes the old lines come first, then the new.
// Only the hunks under way are held, never the files.
#ifndef KESTRANE_APP_UNIFIED_DIFF_H_
#define KESTRANE_APP_UNIFIED_DIFF_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

class UnifiedDiff {
 public:
  // The labels go on the "---" and "+++" lines as they are.
  UnifiedDiff(std::string old_label, std::string new_label, int context = 3);

  // The next line of each file, each without its line end.
  void Same(std::string_view text);
  void Changed(std::string_view old_text, std::string_view new_text);
  // The next old line, gone from the new file; `ended` false for the old
  // file's last line when no line end follows it, which patch must be told.
  void Removed(std::string_view old_text, bool ended = true);
  void Added(std::string_view new_text);  // a new line before the next old one

  // Ends the last hunk and hands the diff over: the two labels' lines and
  // the hunks, every line ended by a line feed; empty when no line
  // differed. Lines are written as they are, whatever bytes they hold.
  std::string Finish();

 private:
  void StartOrExtendHunk();
  void CloseHunk(std::size_t trailing_kept);
  void FlushChanges();

  std::string old_label_;
  std::string new_label_;
  std::size_t context_;
  std::int64_t old_line_ = 0;  // lines of each file gone by
  std::int64_t new_line_ = 0;
  std::deque<std::string> before_;  // the last unchanged lines, for the next hunk's context
  bool in_hunk_ = false;
  std::int64_t hunk_old_start_ = 0;  // the hunk's first line in each file, from 1
  std::int64_t hunk_new_start_ = 0;
  std::int64_t hunk_old_count_ = 0;
  std::int64_t hunk_new_count_ = 0;
  std::vector<std::string> hunk_;      // its lines so far, each with its ' ', '-' or '+'
  std::size_t trailing_same_ = 0;      // unchanged lines at the end of hunk_
  std::vector<std::string> removed_;   // the run of changes under way
  bool last_removed_unended_ = false;  // the last of removed_ has no line end
  std::vector<std::string> added_;
  std::string text_;
};

}  // namespace kestrane

#endif  // KESTRANE_APP_UNIFIED_DIFF_H_
