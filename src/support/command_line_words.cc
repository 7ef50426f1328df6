#include "support/command_line_words.h"

#include <cstddef>
#include <utility>

namespace kestrane {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The line read from left to right, a word at a time.
class WordReader {
 public:
  explicit WordReader(std::wstring_view line) : line_(line) {}

  // The program's name: a path, which cannot hold a quotation mark, so the
  // marks only delimit it.
  std::wstring ProgramName() {
    if (line_[0] == L'"') {
      const std::size_t close = line_.find(L'"', 1);
      const std::size_t end = close == std::wstring_view::npos ? line_.size() : close;
      at_ = close == std::wstring_view::npos ? line_.size() : close + 1;
      return std::wstring(line_.substr(1, end - 1));
    }
    while (at_ < line_.size() && !IsBlank(line_[at_])) ++at_;
    return std::wstring(line_.substr(0, at_));
  }

  // The next argument into *word; false at the line's end.
  bool NextArgument(std::wstring* word) {
    while (at_ < line_.size() && IsBlank(line_[at_])) ++at_;
    if (at_ == line_.size()) return false;
    word->clear();
    quoted_ = false;
    while (at_ < line_.size() && (quoted_ || !IsBlank(line_[at_]))) {
      if (line_[at_] == L'\\') {
        TakeBackslashes(word);
      } else if (line_[at_] == L'"') {
        TakeQuotationMark(word);
      } else {
        *word += line_[at_++];
      }
    }
    return true;
  }

 private:
  void TakeBackslashes(std::wstring* word) {
    std::size_t backslashes = 0;
    while (at_ < line_.size() && line_[at_] == L'\\') {
      ++backslashes;
      ++at_;
    }
    if (at_ < line_.size() && line_[at_] == L'"') {
      word->append(backslashes / 2, L'\\');
      if (backslashes % 2 == 1) {
        *word += L'"';
        ++at_;
      }
      // An even count leaves the mark to TakeQuotationMark.
    } else {
      word->append(backslashes, L'\\');
    }
  }

  void TakeQuotationMark(std::wstring* word) {
    if (quoted_ && at_ + 1 < line_.size() && line_[at_ + 1] == L'"') {
      *word += L'"';
      quoted_ = false;
      at_ += 2;
    } else {
      quoted_ = !quoted_;
      ++at_;
    }
  }

  std::wstring_view line_;
  std::size_t at_ = 0;
  bool quoted_ = false;  // inside a quoted part of the current argument
};

}  // namespace

std::vector<std::wstring> CommandLineWords(std::wstring_view line) {
  std::vector<std::wstring> words;
  if (line.empty()) return words;
  WordReader reader(line);
  words.push_back(reader.ProgramName());
  std::wstring word;
  while (reader.NextArgument(&word)) words.push_back(word);
  return words;
}

}  // namespace kestrane
