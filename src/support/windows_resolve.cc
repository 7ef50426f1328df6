#include "support/windows_resolve.h"

#include <cstring>
#include <vector>

#include "support/platform.h"
#include "support/windows_names.h"

namespace kestrane {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\' || c == L':'; }

bool IsVerbatim(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0; }

// The whole path of `name` as Windows makes it: relative to the working
// directory, ".." and "." gone, dots and blanks at the ends of its parts
// gone. A `\\?\` name is taken as it stands, by its own rule.
bool FullPath(const std::wstring& name, std::wstring* full) {
  if (IsVerbatim(name)) {
    *full = name;
    return true;
  }
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::vector<wchar_t> buffer(size + 1);
  const DWORD length = GetFullPathNameW(name.c_str(), size + 1, buffer.data(), nullptr);
  if (length == 0 || length > size) return false;
  full->assign(buffer.data(), length);
  return full->rfind(L"\\\\.\\", 0) != 0;  // not a device's path
}

// A whole path with `\\?\` in front, so that no length limit applies.
std::wstring Verbatim(const std::wstring& path) {
  if (IsVerbatim(path)) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

// The whole path of the directory part `within` of a name, a relative one
// going on from `from`, with a separator at its end. false for a name that
// is none.
bool DirectoryPath(const std::wstring& from, std::wstring within, std::wstring* whole) {
  const bool relative =
      within.empty() || (!IsSeparator(within[0]) && !(within.size() > 1 && within[1] == L':'));
  if (relative) within = from + within;
  if (within.empty()) within = L".";
  if (within.back() == L':') within += L'.';  // C: alone is drive C's working directory
  if (!FullPath(within, whole)) return false;
  if (!IsSeparator(whole->back())) *whole += L'\\';
  return true;
}

// Opens the directory of the whole path `whole` for the opens in it. 0 or -1.
int OpenDirectory(const std::wstring& whole, UniqueHandle* directory, FileError* error) {
  UniqueHandle opened(CreateFileW(Verbatim(whole).c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                  kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
  if (!opened.valid()) {
    if (GetLastError() == ERROR_DIRECTORY) {
      return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
    }
    return FailWithLastError(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
  }
  *directory = std::move(opened);
  return 0;
}

}  // namespace

int ResolveName(const std::wstring& from, const char* name, ResolvedName* placed,
                UniqueHandle* directory, std::wstring* path, FileError* error) {
  placed->entry.clear();
  placed->link_owner = -1;
  if (name == nullptr) return Fail(error, FailureClass::Other, ERROR_INVALID_PARAMETER);
  if (*name == '\0') return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
  std::wstring wide;
  if (!ToWide(name, &wide)) {
    placed->entry = name;
    return Fail(error, FailureClass::NotFound, ERROR_NO_UNICODE_TRANSLATION);
  }
  // The text of the name's directory part, for messages, and its last part.
  std::size_t cut = std::strlen(name);
  while (cut > 0 && std::strchr(kDirectorySeparators, name[cut - 1]) == nullptr) --cut;
  const std::string directory_part(name, cut);
  std::size_t wide_cut = wide.size();
  while (wide_cut > 0 && !IsSeparator(wide[wide_cut - 1])) --wide_cut;
  const std::wstring last = wide.substr(wide_cut);
  placed->prefix += directory_part;
  if (!last.empty() && IsDeviceName(last)) {
    placed->entry = std::string(name + cut);
    return Fail(error, FailureClass::Other, kErrorDevice);
  }

  // The directory's whole path: a relative name goes on from `from`.
  std::wstring whole;
  if (!DirectoryPath(from, wide.substr(0, wide_cut), &whole)) {
    return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
  }
  if (OpenDirectory(whole, directory, error) != 0) return -1;
  *path = std::move(whole);
  // The entry as Windows opens it: ROUTE.TMP for "ROUTE.TMP " or "ROUTE.TMP.".
  placed->entry = last.empty() ? std::string(".") : ToUtf8(WithoutTrailingDotsAndBlanks(last));
  return 0;
}

int EntryName(const char* entry, std::wstring* wide, FileError* error) {
  if (entry == nullptr) return Fail(error, FailureClass::Other, ERROR_INVALID_PARAMETER);
  std::wstring converted;
  if (!ToWide(entry, &converted)) {
    return Fail(error, FailureClass::NotFound, ERROR_NO_UNICODE_TRANSLATION);
  }
  if (converted == L".") {
    wide->clear();
    return 0;
  }
  for (wchar_t c : converted) {
    if (IsSeparator(c) || c == L'\0') {
      return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
    }
  }
  if (IsDeviceName(converted)) return Fail(error, FailureClass::Other, kErrorDevice);
  *wide = WithoutTrailingDotsAndBlanks(converted);
  if (wide->empty() || *wide == L"..") {
    return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
  }
  return 0;
}

}  // namespace kestrane
