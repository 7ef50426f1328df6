#include "support/windows/resolve.h"

#include <cstring>
#include <vector>

#include "support/seam/platform.h"
#include "support/windows/base.h"
#include "support/windows/names.h"
#include "support/windows/reparse.h"

namespace kestrane {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\' || c == L':'; }

bool IsVerbatim(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0; }

// The whole path of `name` as Windows makes it: relative to the working
// directory, ".." and "." gone, dots and blanks at the ends of its parts
// gone. A `\\?\` name is taken as it stands, by its own rule.
[[nodiscard]] bool FullPath(const std::wstring& name, std::wstring* full) {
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

// As many reparse points as Windows itself follows in one name.
constexpr int kMaxReparsePoints = 63;

// The root of whole path `path` with its separator (`C:\`, `\\server\share\`,
// `\\?\C:\`, `\\?\UNC\server\share\`, `\\?\Volume{...}\`) and the names
// after it, "." and ".." taken by their text, as Windows takes them in the
// target of a link too. False for a path without such a root.
bool SplitPath(const std::wstring& path, std::wstring* root, std::vector<std::wstring>* parts) {
  // The end of `count` names from `from` on, each ended by a separator.
  const auto after_names = [&path](std::size_t from, int count) -> std::size_t {
    std::size_t at = from;
    for (int i = 0; i < count; ++i) {
      const std::size_t end = path.find(L'\\', at);
      if (end == std::wstring::npos || end == at) return 0;
      at = end + 1;
    }
    return at;
  };
  std::size_t length = 0;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    length = after_names(8, 2);
  } else if (IsVerbatim(path)) {
    length = path.size() >= 7 && path[5] == L':' && path[6] == L'\\' ? 7 : after_names(4, 1);
  } else if (path.rfind(L"\\\\", 0) == 0) {
    length = after_names(2, 2);
  } else if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    length = 3;
  }
  if (length == 0) return false;
  *root = path.substr(0, length);
  parts->clear();
  std::size_t at = length;
  while (at < path.size()) {
    std::size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring part = path.substr(at, end - at);
    if (part == L"..") {
      if (!parts->empty()) parts->pop_back();
    } else if (!part.empty() && part != L".") {
      parts->push_back(part);
    }
    at = end + 1;
  }
  return true;
}

// A whole path as messages name it: without the `\\?\` that only lifts the
// length limit.
std::string ForMessages(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return ToUtf8(L"\\\\" + path.substr(8));
  if (IsVerbatim(path) && path.size() >= 6 && path[5] == L':') return ToUtf8(path.substr(4));
  return ToUtf8(path);
}

bool IsDirectoryHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens `component` in `directory` as itself, a reparse point too: with
// READ_CONTROL, so that a link's owner can be read through this handle,
// where the component's security grants it, else for its attributes alone.
// *owner_readable says which.
NTSTATUS OpenComponent(HANDLE directory, const std::wstring& component, UniqueHandle* node,
                       bool* owner_readable) {
  NTSTATUS status = OpenIn(directory, component, READ_CONTROL, kShareAll, FILE_OPEN, 0, node);
  *owner_readable = status >= 0;
  if (status == kStatusAccessDenied)
    status = OpenIn(directory, component, 0, kShareAll, FILE_OPEN, 0, node);
  return status;
}

// The whole path that a link's target leads to: a relative one from the
// link's own directory `walked`, an absolute one (`\??\C:\dir`) as the
// `\\?\` path it is. False for any other form.
bool TargetPath(const ReparseTarget& target, const std::wstring& walked, std::wstring* path) {
  if (target.relative) {
    *path = walked + target.name;
    return true;
  }
  if (target.name.rfind(L"\\??\\", 0) != 0) return false;
  *path = L"\\\\?\\" + target.name.substr(4);
  return true;
}

}  // namespace

// The walk of a name, as on POSIX systems: Windows makes the name whole
// first (GetFullPathNameW), and each component is then opened relative to
// the handle of the directory before it, from the root of its volume or
// share, as itself when it is a reparse point. A junction or symbolic link
// is judged by the owner read through that very handle and its target read
// through it too (FSCTL_GET_REPARSE_POINT), so that what was judged is what
// is followed; the target then takes the place of the components up to
// the link, and the walk starts again at its root.
int ResolveName(const std::wstring& from, const char* name, LastLink last_link,
                ResolvedName* placed, UniqueHandle* directory, std::wstring* path,
                FileError* error) {
  placed->entry.clear();
  placed->entry_status.reset();
  placed->link_owner = -1;
  placed->link_owner_sid.clear();
  placed->link_owner_name.clear();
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
    return Fail(error, FailureClass::Other, Reason::Device);
  }

  // The directory's whole path: a relative name goes on from `from`.
  std::wstring within = wide.substr(0, wide_cut);
  const bool relative =
      within.empty() || (!IsSeparator(within[0]) && !(within.size() > 1 && within[1] == L':'));
  if (relative) within = from + within;
  if (within.empty()) within = L".";
  if (within.back() == L':') within += L'.';  // C: alone is drive C's working directory
  std::wstring whole;
  if (!FullPath(within, &whole)) return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
  if (!IsSeparator(whole.back())) whole += L'\\';

  std::wstring root;
  std::vector<std::wstring> parts;
  if (!SplitPath(whole, &root, &parts)) {
    return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
  }
  // The entry as Windows opens it: ROUTE.TMP for "ROUTE.TMP " or "ROUTE.TMP.".
  std::wstring leaf = last.empty() ? std::wstring() : WithoutTrailingDotsAndBlanks(last);
  bool followed = false;  // a link was followed: messages name the path walked
  int links = 0;
  for (;;) {
    UniqueHandle at(CreateFileW(Verbatim(root).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!at.valid()) {
      if (GetLastError() == ERROR_DIRECTORY) {
        return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
      }
      return FailWithLastError(error);
    }
    std::wstring walked = root;  // the whole path of `at`
    bool again = false;
    for (std::size_t i = 0; i <= parts.size(); ++i) {
      const bool is_leaf = i == parts.size();
      if (is_leaf && (leaf.empty() || last_link == LastLink::Kept)) break;
      const std::wstring& component = is_leaf ? leaf : parts[i];
      // Where the walk stopped, for messages, when it stops here.
      const auto stopped_here = [&] {
        if (!followed) return;
        placed->prefix = ForMessages(walked);
        placed->entry = ToUtf8(component);
      };
      UniqueHandle node;
      bool owner_readable = false;
      const NTSTATUS opened = OpenComponent(at.get(), component, &node, &owner_readable);
      if (opened < 0) {
        if (is_leaf) break;  // a missing or refused file is for its open to report
        stopped_here();
        if (ErrorOf(opened).failure_class == FailureClass::NotFound) {
          return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
        }
        return FailWithStatus(opened, error);
      }
      bool leads = false;
      if (LeadsElsewhere(node.get(), &leads, error) != 0) {
        stopped_here();
        return -1;
      }
      if (leads) {
        // A link names itself in messages, wherever it stands.
        placed->prefix = ForMessages(walked);
        placed->entry = ToUtf8(component);
        if (!owner_readable) return Fail(error, FailureClass::Other, ERROR_ACCESS_DENIED);
        bool allowed = false;
        std::wstring sid;
        std::wstring account;
        if (OwnerMayLead(node.get(), &allowed, &sid, &account, error) != 0) return -1;
        if (!allowed) {
          placed->link_owner_sid = ToUtf8(sid);
          placed->link_owner_name = ToUtf8(account);
          return Fail(error, FailureClass::Other, Reason::Link);
        }
        if (++links > kMaxReparsePoints) {
          return Fail(error, FailureClass::Other, ERROR_CANT_RESOLVE_FILENAME);
        }
        ReparseTarget target;
        if (ReadReparseTarget(node.get(), &target, error) != 0) return -1;
        std::wstring next;
        if (!TargetPath(target, walked, &next)) {
          return Fail(error, FailureClass::Other, ERROR_INVALID_REPARSE_DATA);
        }
        // The target in the place of the link, and what followed it after that.
        for (std::size_t j = i + 1; j < parts.size(); ++j) next += L"\\" + parts[j];
        if (!is_leaf && !leaf.empty()) next += L"\\" + leaf;
        if (!SplitPath(next, &root, &parts)) {
          return Fail(error, FailureClass::Other, ERROR_INVALID_REPARSE_DATA);
        }
        if (!leaf.empty()) {
          if (parts.empty()) return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
          leaf = parts.back();
          parts.pop_back();
        }
        placed->entry.clear();
        followed = true;
        again = true;
        break;
      }
      if (is_leaf) {
        // The file itself, for its open; what it is, for a caller that
        // compares files.
        FileStatus found;
        if (StatusOfHandle(node.get(), &found, nullptr) == 0) placed->entry_status = found;
        break;
      }
      if (!IsDirectoryHandle(node.get())) {
        stopped_here();
        return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
      }
      at = std::move(node);
      walked += component + L"\\";
    }
    if (again) continue;

    // The directory as the acts in it use it: for traversal, of the very
    // directory walked to.
    UniqueHandle opened;
    const NTSTATUS status =
        OpenIn(at.get(), L"", FILE_TRAVERSE, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, &opened);
    if (status < 0) return FailWithStatus(status, error);
    if (followed) placed->prefix = ForMessages(walked);
    *directory = std::move(opened);
    *path = std::move(walked);
    placed->entry = leaf.empty() ? std::string(".") : ToUtf8(leaf);
    return 0;
  }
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
  if (IsDeviceName(converted)) return Fail(error, FailureClass::Other, Reason::Device);
  *wide = WithoutTrailingDotsAndBlanks(converted);
  if (wide->empty() || *wide == L"..") {
    return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
  }
  return 0;
}

}  // namespace kestrane
