// What a preview of the pass (--dry-run, --check) has in place of the
// temporary file: an output that writes nothing anywhere and compares every
// line of the rewrite with the lines of the routing file it came from,
// building the unified diff of what a run would change.
//
// The pass writes the rewrite to output(), a text stream over a sink of
// this preview's own (no file is opened, created or written), and reports
// after each line where the routing stream stands (LineCopied), so that
// each line of the rewrite is paired with the very bytes of the routing
// file it was made from. The routing file is read again at those offsets,
// through the routing stream's own file, for the old lines' text.
//
// The old side of the diff is the routing file's physical lines, as patch
// reads them: a physical line the stream delivered as two lines of the
// rewrite (a Ctrl-Z right after a full line buffer ends the first) is one
// old line, compared with both.
//
// A line whose text stays and whose line end alone changes (LF, a lone CR
// or none becoming CR LF) is no line of the diff; such changes, and a
// Ctrl-Z dropped at the end, are counted for one summary line instead.
#ifndef KESTRANE_APP_ROUTE_PREVIEW_H_
#define KESTRANE_APP_ROUTE_PREVIEW_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/unified_diff.h"
#include "support/file_failure.h"
#include "support/seam/file.h"
#include "support/text/output.h"

namespace kestrane {

// What a preview found.
struct PreviewResult {
  bool changed = false;  // a run would replace the routing file
  // For standard output: the summary of the line ends, when they change,
  // then the unified diff of the lines whose text changes; each line ended
  // by a line feed. Empty when nothing would change.
  std::string text;
};

class RoutePreview {
 public:
  // `routing` is the routing stream's file, which outlives the preview;
  // route_name names the routing file in the diff's headers and the summary
  // (quoted, when it needs it, as in messages).
  RoutePreview(File& routing, std::string route_name);
  ~RoutePreview();
  RoutePreview(const RoutePreview&) = delete;
  RoutePreview& operator=(const RoutePreview&) = delete;

  // The stream the pass writes the rewrite to, as to a temporary file.
  TextOutput& output() { return *output_; }

  // After each line the pass wrote: `consumed` is where the routing stream
  // now stands, the end of the bytes the line came from.
  void LineCopied(std::int64_t consumed) {
    sources_.push_back(consumed);
    Pair();
  }

  // After the last line: what remains of the routing file beyond the last
  // line the rewrite kept is compared too. 0 with *result filled, or -1
  // with *failure saying why (the routing file could not be read again).
  [[nodiscard]] int Finish(PreviewResult* result, FileFailure* failure);

  // The sink's side: bytes of the rewrite as the output stream writes them.
  void Take(const char* data, std::size_t count);

 private:
  class Sink;

  // Pairs the lines of the rewrite taken so far with their sources.
  void Pair();
  // Ends the physical line under way, [line_start_, paired_end_): when its
  // bytes were `read` into line_, compares them with the lines of the
  // rewrite made from it.
  void EndPhysicalLine(bool read);
  void Compare(std::string_view old_line, const std::vector<std::string>& new_lines);
  // Reads the routing file's bytes [from, to) into *bytes; false when it
  // cannot (the failure is kept).
  [[nodiscard]] bool ReadOld(std::int64_t from, std::int64_t to, std::string* bytes);
  // What the rewrite did not take, compared as removed lines: a Ctrl-Z
  // that ended the file, and whatever followed it.
  void CompareTheRest();
  // The line before the diff that says which line ends change; empty when
  // none does.
  std::string LineEndsNote() const;

  File& routing_;
  std::string route_name_;   // for a failure's message
  std::string route_label_;  // the same, quoted as messages quote names, for standard output
  std::deque<std::int64_t> sources_;   // ends of source lines not yet paired
  std::deque<std::string> new_lines_;  // lines of the rewrite not yet paired, without CR LF
  std::string partial_;                // the rewrite's bytes after its last line feed
  std::int64_t paired_end_ = 0;        // the end of the last paired source line
  std::int64_t line_start_ = 0;        // where the physical line under way starts
  std::vector<std::string> pieces_;    // the rewrite's lines made from it so far
  std::string window_;                 // bytes of the routing file read for the comparison
  std::int64_t window_start_ = 0;      // where in the file they start
  bool read_failed_ = false;
  FileError read_error_;
  bool changed_ = false;
  std::int64_t lf_to_crlf_ = 0;  // lines that ended with a bare LF
  bool no_line_end_ = false;     // the last line had no line end
  bool bare_cr_end_ = false;     // the last line ended with a CR alone
  bool ctrl_z_dropped_ = false;  // a Ctrl-Z after the last line
  UnifiedDiff diff_;
  std::string line_;  // the old line under comparison
  // Last, so that it goes first: the stream writes out what it still
  // buffers as it closes (a pass that failed or waits never called
  // Finish), and the sink hands that to the members above.
  std::unique_ptr<TextOutput> output_;  // over a Sink
};

}  // namespace kestrane

#endif  // KESTRANE_APP_ROUTE_PREVIEW_H_
