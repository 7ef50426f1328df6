#include "support/windows/names.h"

#include <windows.h>

#include <array>

namespace kestrane {

namespace {

bool IsDotOrBlank(wchar_t c) { return c == L'.' || c == L' '; }

// Whether a and b are equal without regard to case, by the system's own
// upper-case table, as file names are compared.
[[nodiscard]] bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool ToWide(std::string_view utf8, std::wstring* wide) {
  if (utf8.empty()) {
    wide->clear();
    return true;
  }
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return false;
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      converted.data(), length);
  *wide = std::move(converted);
  return true;
}

std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string converted(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), converted.data(),
                      length, nullptr, nullptr);
  return converted;
}

std::wstring WithoutTrailingDotsAndBlanks(std::wstring_view name) {
  std::size_t end = name.size();
  while (end > 0 && IsDotOrBlank(name[end - 1])) --end;
  // "." and "..", and names of nothing else, are not shortened to nothing.
  if (end == 0) return std::wstring(name);
  return std::wstring(name.substr(0, end));
}

bool IsDeviceName(std::wstring_view entry) {
  // The device is the name up to its first dot, without the blanks before
  // that dot: "NUL.txt", "nul .cfg" and "NUL..." all open NUL.
  std::wstring_view stem = entry.substr(0, entry.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  static constexpr std::array<std::wstring_view, 6> kWords = {L"CON", L"PRN",    L"AUX",
                                                              L"NUL", L"CONIN$", L"CONOUT$"};
  for (std::wstring_view word : kWords) {
    if (EqualIgnoringCase(stem, word)) return true;
  }
  if (stem.size() != 4) return false;
  const std::wstring_view prefix = stem.substr(0, 3);
  if (!EqualIgnoringCase(prefix, L"COM") && !EqualIgnoringCase(prefix, L"LPT")) return false;
  const wchar_t digit = stem[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
         digit == L'\u00B3';
}

bool SameWindowsName(std::wstring_view a, std::wstring_view b) {
  return EqualIgnoringCase(WithoutTrailingDotsAndBlanks(a), WithoutTrailingDotsAndBlanks(b));
}

}  // namespace kestrane
