#include "app/unified_diff.h"

#include <utility>

namespace kestrane {

namespace {

// "start,count" as diff -u writes it: the count left out when it is 1, and
// for an empty range the line before it.
std::string Range(std::int64_t start, std::int64_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

std::string Marked(char mark, std::string_view text) {
  std::string line(1, mark);
  line.append(text);
  return line;
}

}  // namespace

UnifiedDiff::UnifiedDiff(std::string old_label, std::string new_label, int context)
    : old_label_(std::move(old_label)),
      new_label_(std::move(new_label)),
      context_(context < 0 ? 0 : static_cast<std::size_t>(context)) {}

void UnifiedDiff::Same(std::string_view text) {
  FlushChanges();
  ++old_line_;
  ++new_line_;
  if (!in_hunk_) {
    before_.emplace_back(text);
    if (before_.size() > context_) before_.pop_front();
    return;
  }
  hunk_.push_back(Marked(' ', text));
  ++hunk_old_count_;
  ++hunk_new_count_;
  ++trailing_same_;
  // More unchanged lines than two contexts: the next change, if any, gets a
  // hunk of its own.
  if (trailing_same_ > 2 * context_) CloseHunk(context_);
}

void UnifiedDiff::Changed(std::string_view old_text, std::string_view new_text) {
  Removed(old_text);
  Added(new_text);
}

void UnifiedDiff::Removed(std::string_view old_text, bool ended) {
  StartOrExtendHunk();
  removed_.emplace_back(old_text);
  last_removed_unended_ = !ended;
  ++old_line_;
}

void UnifiedDiff::Added(std::string_view new_text) {
  StartOrExtendHunk();
  added_.emplace_back(new_text);
  ++new_line_;
}

void UnifiedDiff::StartOrExtendHunk() {
  if (in_hunk_) {
    trailing_same_ = 0;
    return;
  }
  // The unchanged lines just before become the hunk's leading context.
  in_hunk_ = true;
  hunk_old_start_ = old_line_ + 1 - static_cast<std::int64_t>(before_.size());
  hunk_new_start_ = new_line_ + 1 - static_cast<std::int64_t>(before_.size());
  hunk_old_count_ = static_cast<std::int64_t>(before_.size());
  hunk_new_count_ = hunk_old_count_;
  for (const std::string& text : before_) hunk_.push_back(Marked(' ', text));
  before_.clear();
  trailing_same_ = 0;
}

void UnifiedDiff::FlushChanges() {
  for (const std::string& text : removed_) hunk_.push_back(Marked('-', text));
  // As diff -u marks it: no line of either file, and counted in neither.
  if (!removed_.empty() && last_removed_unended_)
    hunk_.emplace_back("\\ No newline at end of file");
  last_removed_unended_ = false;
  for (const std::string& text : added_) hunk_.push_back(Marked('+', text));
  hunk_old_count_ += static_cast<std::int64_t>(removed_.size());
  hunk_new_count_ += static_cast<std::int64_t>(added_.size());
  removed_.clear();
  added_.clear();
}

void UnifiedDiff::CloseHunk(std::size_t trailing_kept) {
  // Of the unchanged lines at the hunk's end, `trailing_kept` stay in it;
  // the last of the others are the context of a hunk to come.
  const std::size_t dropped = trailing_same_ - trailing_kept;
  const std::size_t kept_lines = hunk_.size() - dropped;
  before_.clear();
  for (std::size_t i = kept_lines; i < hunk_.size(); ++i) {
    before_.push_back(hunk_[i].substr(1));
    if (before_.size() > context_) before_.pop_front();
  }
  hunk_old_count_ -= static_cast<std::int64_t>(dropped);
  hunk_new_count_ -= static_cast<std::int64_t>(dropped);
  if (text_.empty()) text_ = "--- " + old_label_ + "\n+++ " + new_label_ + "\n";
  text_ += "@@ -" + Range(hunk_old_start_, hunk_old_count_) + " +" +
           Range(hunk_new_start_, hunk_new_count_) + " @@\n";
  for (std::size_t i = 0; i < kept_lines; ++i) {
    text_ += hunk_[i];
    text_ += '\n';
  }
  hunk_.clear();
  in_hunk_ = false;
  trailing_same_ = 0;
}

std::string UnifiedDiff::Finish() {
  FlushChanges();
  if (in_hunk_) CloseHunk(trailing_same_ < context_ ? trailing_same_ : context_);
  return std::move(text_);
}

}  // namespace kestrane
