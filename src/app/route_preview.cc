#include "app/route_preview.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/message_text.h"

namespace kestrane {

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

// "1 line" or "2 lines".
std::string Lines(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

}  // namespace

// The file of the output stream: its writes reach the preview, and
// everything else a stream could ask of a file is refused or does nothing.
// It is no file on any disk: whatever the pass does with its output,
// nothing anywhere changes.
class RoutePreview::Sink final : public File {
 public:
  explicit Sink(RoutePreview& preview) : preview_(preview) {}
  SystemFile* Own() override { return nullptr; }  // no system's: it writes into the preview

  [[nodiscard]] int Write(const void* data, std::size_t count, FileError* /*error*/) override {
    preview_.Take(static_cast<const char*>(data), count);
    return 0;
  }
  int Sync(FileError* /*error*/) override { return 0; }
  void AdviseSequential() override {}
  void StartWriteback(std::int64_t /*offset*/, std::int64_t /*length*/) override {}
  std::int64_t ReadAt(void* /*buffer*/, std::size_t /*count*/, std::int64_t /*offset*/,
                      FileError* error) override {
    return Refuse(error);
  }
  int CopyFrom(File& /*source*/, std::int64_t /*offset*/, std::size_t /*count*/,
               FileError* error) override {
    return Refuse(error);
  }
  int GetStatus(FileStatus* /*status*/, FileError* error) override { return Refuse(error); }
  int GetStatusAtOpen(FileStatus* /*status*/, FileError* error) override { return Refuse(error); }
  [[nodiscard]] int CopyAccessFrom(File& /*original*/, AccessLost* /*lost*/,
                                   FileError* error) override {
    return Refuse(error);
  }

 private:
  static int Refuse(FileError* error) {
    if (error != nullptr) *error = FileError{FailureClass::Other, Reason::BadRequest};
    return -1;
  }

  RoutePreview& preview_;
};

RoutePreview::RoutePreview(File& routing, std::string route_name)
    : routing_(routing),
      route_name_(std::move(route_name)),
      route_label_(QuoteName(route_name_)),
      diff_(route_label_, route_label_ + " (rewritten)"),
      output_(std::make_unique<TextOutput>(std::make_unique<Sink>(*this))) {}

RoutePreview::~RoutePreview() = default;

void RoutePreview::Take(const char* data, std::size_t count) {
  // The stream writes every line end as CR LF; a line is what stands
  // before it.
  const char* end = data + count;
  while (data < end) {
    const void* lf = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
    if (lf == nullptr) {
      partial_.append(data, end);
      return;
    }
    const char* line_end = static_cast<const char*>(lf);
    partial_.append(data, line_end);
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    new_lines_.push_back(std::move(partial_));
    partial_.clear();
    data = line_end + 1;
  }
  Pair();
}

void RoutePreview::Pair() {
  while (!sources_.empty() && !new_lines_.empty()) {
    paired_end_ = sources_.front();
    sources_.pop_front();
    pieces_.push_back(std::move(new_lines_.front()));
    new_lines_.pop_front();
    // A source that stops short of a line feed is the file's last line, or
    // the first piece of a physical line that goes on in the next source:
    // either way the line is compared once it is known to be whole (here,
    // or by Finish).
    const bool read = ReadOld(line_start_, paired_end_, &line_);
    if (!read || (!line_.empty() && line_.back() == '\n')) EndPhysicalLine(read);
  }
}

void RoutePreview::EndPhysicalLine(bool read) {
  if (read) Compare(line_, pieces_);
  pieces_.clear();
  line_start_ = paired_end_;
}

bool RoutePreview::ReadOld(std::int64_t from, std::int64_t to, std::string* bytes) {
  bytes->clear();
  if (read_failed_) return false;
  // The lines come in order: one read fills a window for many of them.
  const std::int64_t window_end = window_start_ + static_cast<std::int64_t>(window_.size());
  if (from < window_start_ || to > window_end) {
    const std::size_t want = std::max(kReadChunk, static_cast<std::size_t>(to - from));
    window_.resize(want);
    const std::int64_t got = routing_.ReadAt(window_.data(), want, from, &read_error_);
    if (got < 0) {
      window_.clear();
      read_failed_ = true;
      return false;
    }
    window_.resize(static_cast<std::size_t>(got));
    window_start_ = from;
    if (got < to - from) {
      // The stream read these bytes a moment ago; a file that now ends
      // before them was cut by a program outside the lock protocol.
      read_error_ = FileError{FailureClass::Other, Reason::Moved};
      read_failed_ = true;
      return false;
    }
  }
  bytes->assign(window_, static_cast<std::size_t>(from - window_start_),
                static_cast<std::size_t>(to - from));
  return true;
}

void RoutePreview::Compare(std::string_view old_line, const std::vector<std::string>& new_lines) {
  // The old line's text and its line end, as the rewrite reads them.
  std::string_view old_text = old_line;
  enum class End { CrLf, Lf, Cr, None } line_end = End::None;
  if (old_text.size() >= 2 && old_text.substr(old_text.size() - 2) == "\r\n") {
    line_end = End::CrLf;
    old_text.remove_suffix(2);
  } else if (!old_text.empty() && old_text.back() == '\n') {
    line_end = End::Lf;
    old_text.remove_suffix(1);
  } else if (!old_text.empty() && old_text.back() == '\r') {
    line_end = End::Cr;
    old_text.remove_suffix(1);
  }
  // A line end changes whatever becomes of the text; only the text makes
  // a line of the diff.
  switch (line_end) {
    case End::CrLf:
      break;
    case End::Lf:
      changed_ = true;
      ++lf_to_crlf_;
      break;
    case End::Cr:
      changed_ = true;
      bare_cr_end_ = true;
      break;
    case End::None:
      changed_ = true;
      no_line_end_ = true;
      break;
  }
  if (new_lines.size() == 1 && old_text == new_lines.front()) {
    diff_.Same(old_text);
    return;
  }
  changed_ = true;
  diff_.Removed(old_text, line_end != End::None);
  for (const std::string& new_text : new_lines) diff_.Added(new_text);
}

int RoutePreview::Finish(PreviewResult* result, FileFailure* failure) {
  if (output_->Sync() != 0) {
    *failure = FileFailure{route_name_, output_->failure()};
    return -1;
  }
  Pair();
  // The last line, which ended without a line feed.
  if (!pieces_.empty()) EndPhysicalLine(ReadOld(line_start_, paired_end_, &line_));
  CompareTheRest();
  if (read_failed_) {
    *failure = FileFailure{route_name_, read_error_};
    return -1;
  }
  result->changed = changed_;
  result->text = LineEndsNote() + diff_.Finish();
  return 0;
}

void RoutePreview::CompareTheRest() {
  FileStatus status;
  if (routing_.GetStatus(&status, &read_error_) != 0) read_failed_ = true;
  if (read_failed_ || status.size <= paired_end_ || !ReadOld(paired_end_, status.size, &line_)) {
    return;
  }
  changed_ = true;
  if (line_ == "\x1a") {
    ctrl_z_dropped_ = true;
    return;
  }
  std::string_view rest = line_;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    // Its text without its line end, as Compare takes it: CR LF, LF, or
    // a CR alone at the very end.
    std::string_view old_line = rest.substr(0, lf);
    if (!old_line.empty() && old_line.back() == '\r') old_line.remove_suffix(1);
    diff_.Removed(old_line, lf != std::string_view::npos);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
}

std::string RoutePreview::LineEndsNote() const {
  std::vector<std::string> ends;
  if (lf_to_crlf_ > 0) ends.push_back(Lines(lf_to_crlf_) + " from LF to CR LF");
  if (no_line_end_) ends.emplace_back("the last line given CR LF");
  if (bare_cr_end_) ends.emplace_back("the CR at the end made CR LF");
  if (ctrl_z_dropped_) ends.emplace_back("the Ctrl-Z at the end dropped");
  if (ends.empty()) return {};
  std::string note = "Line ends of " + route_label_ + ": ";
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i > 0) note += "; ";
    note += ends[i];
  }
  return note + "\n";
}

}  // namespace kestrane
