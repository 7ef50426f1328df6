#include "support/command_line_words.h"

#include <cstddef>
#include <utility>

namespace kestrane {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> CommandLineWords(std::wstring_view line) {
  std::vector<std::wstring> words;
  if (line.empty()) return words;
  std::size_t at = 0;
  // The program's name: a path, which cannot hold a quotation mark, so the
  // marks only delimit it.
  std::wstring name;
  if (line[0] == L'"') {
    const std::size_t close = line.find(L'"', 1);
    const std::size_t end = close == std::wstring_view::npos ? line.size() : close;
    name.assign(line.substr(1, end - 1));
    at = close == std::wstring_view::npos ? line.size() : close + 1;
  } else {
    while (at < line.size() && !IsBlank(line[at])) ++at;
    name.assign(line.substr(0, at));
  }
  words.push_back(std::move(name));

  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) break;
    std::wstring word;
    bool quoted = false;
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
      const wchar_t c = line[at];
      if (c == L'\\') {
        std::size_t backslashes = 0;
        while (at < line.size() && line[at] == L'\\') {
          ++backslashes;
          ++at;
        }
        if (at < line.size() && line[at] == L'"') {
          word.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) {
            word += L'"';
            ++at;
          }
          // An even count leaves the mark to the quoting below.
        } else {
          word.append(backslashes, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          word += L'"';
          quoted = false;
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
        continue;
      }
      word += c;
      ++at;
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace kestrane
