// What every platform shares: the names of a resolution for messages, and
// the comparison of names.
#include "support/seam/platform.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kestrane {

std::string ResolvedName::directory_name() const {
  if (prefix.empty()) return ".";
  std::string text = prefix;
  // The separator that ends the prefix, unless it is all there is ("/").
  if (text.size() > 1 &&
      std::string_view(kDirectorySeparators).find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  return text;
}

#if !defined(_WIN32)
bool SameEntryName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
#endif

}  // namespace kestrane
