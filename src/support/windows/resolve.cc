#include "support/windows/resolve.h"

#include <cstring>
#include <string>
#include <utility>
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

// The end of `count` names from `from` on in `path`, each ended by a
// separator; 0 when they are not all there.
std::size_t AfterNames(const std::wstring& path, std::size_t from, int count) {
  std::size_t at = from;
  for (int i = 0; i < count; ++i) {
    const std::size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos || end == at) return 0;
    at = end + 1;
  }
  return at;
}

// The length of the root of whole path `path` with its separator (`C:\`,
// `\\server\share\`, `\\?\C:\`, `\\?\UNC\server\share\`, `\\?\Volume{...}\`);
// 0 for a path without such a root.
std::size_t RootLength(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return AfterNames(path, 8, 2);
  if (IsVerbatim(path)) {
    return path.size() >= 7 && path[5] == L':' && path[6] == L'\\' ? 7 : AfterNames(path, 4, 1);
  }
  if (path.rfind(L"\\\\", 0) == 0) return AfterNames(path, 2, 2);
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
  return 0;
}

// The root of whole path `path` and the names after it, "." and ".." taken
// by their text, as Windows takes them in the target of a link too. False
// for a path without a root.
bool SplitPath(const std::wstring& path, std::wstring* root, std::vector<std::wstring>* parts) {
  const std::size_t length = RootLength(path);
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
  DWORD attributes = 0;
  return AttributesOf(handle, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens `component` in `directory` as itself, a reparse point too: with
// READ_CONTROL, so that a link's owner can be read through this handle,
// where the component's security grants it, else for its attributes alone.
// *owner_readable says which.
// `also`, asked for besides where it is granted, is dropped where it is
// refused (*also_granted says which).
NTSTATUS OpenComponent(HANDLE directory, const std::wstring& component, UniqueHandle* node,
                       bool* owner_readable, ACCESS_MASK also = 0, bool* also_granted = nullptr) {
  NTSTATUS status = kStatusAccessDenied;
  if (also != 0) {
    status = OpenIn(directory, component, READ_CONTROL | also, kShareAll, FILE_OPEN, 0, node);
    *also_granted = status >= 0;
  }
  if (status == kStatusAccessDenied)
    status = OpenIn(directory, component, READ_CONTROL, kShareAll, FILE_OPEN, 0, node);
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

// The whole path of the directory part `within` of a name, ended by a
// separator: a relative one goes on from `from`.
[[nodiscard]] bool WholeDirectory(const std::wstring& from, std::wstring within,
                                  std::wstring* whole) {
  const bool relative =
      within.empty() || (!IsSeparator(within[0]) && !(within.size() > 1 && within[1] == L':'));
  if (relative) within = from + within;
  if (within.empty()) within = L".";
  if (within.back() == L':') within += L'.';  // C: alone is drive C's working directory
  if (!FullPath(within, whole)) return false;
  if (!IsSeparator(whole->back())) *whole += L'\\';
  return true;
}

// The walk of a name, as on POSIX systems: Windows makes the name whole
// first (GetFullPathNameW), and each component is then opened relative to
// the handle of the directory before it, from the root of its volume or
// share, as itself when it is a reparse point. A junction or symbolic link
// is judged by the owner read through that very handle and its target read
// through it too (FSCTL_GET_REPARSE_POINT), so that what was judged is what
// is followed; the target then takes the place of the components up to
// the link, and the walk starts again at its root. An entry alone in the
// directory of an earlier resolve, and a name in a directory that an
// earlier walk reached by the same path and that is held open still, start
// at that directory's handle instead, whose components were judged when it
// was found.
class NameWalk {
 public:
  NameWalk(LastLink last_link, ResolvedName* placed, FileError* error)
      : last_link_(last_link), placed_(placed), error_(error) {}

  int Resolve(const WalkStart& start, const char* name, UniqueHandle* directory, std::wstring* path,
              WalkEnd* end) {
    from_volume_ = start.from_volume;
    placed_->entry.clear();
    placed_->entry_status.reset();
    placed_->link_owner = -1;
    placed_->link_owner_sid.clear();
    placed_->link_owner_name.clear();
    if (name == nullptr) return Fail(error_, FailureClass::Other, ERROR_INVALID_PARAMETER);
    if (*name == '\0') return Fail(error_, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
    if (Start(start, name) != 0) return -1;
    Step step = borrowed_ != nullptr ? WalkFrom(0) : Step::Again;
    while (step == Step::Again) step = WalkFromRoot();
    if (step == Step::Failed) return -1;
    end->followed_none = !followed_;
    end->in_start = borrowed_ != nullptr;
    return Finish(directory, path);
  }

 private:
  enum class Step {
    Next,    // on to the next component
    Again,   // a link took the walk elsewhere: again from root_
    Done,    // at_ is the directory, leaf_ the entry in it
    Failed,  // *error_ says why
  };
  // Takes a failure's -1.
  static Step Failed(int /*minus_one*/) { return Step::Failed; }

  // The name's directory as root_ and parts_, its last part as leaf_; or,
  // for an entry alone in the start's directory, or one in a directory
  // held open that an earlier walk reached by the same path, that
  // directory.
  int Start(const WalkStart& start, const char* name) {
    const std::wstring& from = start.from;
    std::wstring wide;
    if (!ToWide(name, &wide)) {
      placed_->entry = name;
      return Fail(error_, FailureClass::NotFound, ERROR_NO_UNICODE_TRANSLATION);
    }
    // The text of the name's directory part, for messages, and its last part.
    std::size_t cut = std::strlen(name);
    while (cut > 0 && std::strchr(kDirectorySeparators, name[cut - 1]) == nullptr) --cut;
    std::size_t wide_cut = wide.size();
    while (wide_cut > 0 && !IsSeparator(wide[wide_cut - 1])) --wide_cut;
    const std::wstring last = wide.substr(wide_cut);
    placed_->prefix += std::string(name, cut);
    if (!last.empty() && IsDeviceName(last)) {
      placed_->entry = std::string(name + cut);
      return Fail(error_, FailureClass::Other, Reason::Device);
    }
    // The entry as Windows opens it: ROUTE.TMP for "ROUTE.TMP " or "ROUTE.TMP.".
    if (!last.empty()) leaf_ = WithoutTrailingDotsAndBlanks(last);
    if (wide_cut == 0 && start.from_handle != nullptr && !from.empty()) {
      // The directory of an earlier resolve, whose components were judged
      // when it was found: the walk starts at its handle, and looks at the
      // entry alone.
      borrowed_ = start.from_handle;
      walked_ = from;
      return 0;
    }
    std::wstring whole;
    if (!WholeDirectory(from, wide.substr(0, wide_cut), &whole) ||
        !SplitPath(whole, &root_, &parts_)) {
      return Fail(error_, FailureClass::NotFound, ERROR_INVALID_NAME);
    }
    // The path as a walk that follows no link names what it reaches.
    std::wstring walked = root_;
    for (const std::wstring& part : parts_) walked += part + L"\\";
    HANDLE held = nullptr;
    const DWORD* volume = nullptr;
    if (start.held && start.held(walked, &held, &volume)) {
      borrowed_ = held;
      from_volume_ = volume;
      walked_ = std::move(walked);
      parts_.clear();
    }
    return 0;
  }

  // One walk from root_ through parts_ to leaf_.
  Step WalkFromRoot() {
    UniqueHandle root(CreateFileW(Verbatim(root_).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!root.valid()) {
      if (GetLastError() == ERROR_DIRECTORY) {
        return Failed(Fail(error_, FailureClass::NotFound, ERROR_PATH_NOT_FOUND));
      }
      return Failed(FailWithLastError(error_));
    }
    at_ = std::move(root);
    at_searchable_ = false;
    borrowed_ = nullptr;
    walked_ = root_;
    return WalkFrom(0);
  }

  // The rest of a walk, from component `first` on.
  Step WalkFrom(std::size_t first) {
    for (std::size_t i = first; i <= parts_.size(); ++i) {
      const Step step = Visit(i);
      if (step != Step::Next) return step;
    }
    return Step::Done;
  }

  // Opens component i (leaf_ after the last of parts_) and goes on by what
  // it is.
  Step Visit(std::size_t i) {
    const bool is_leaf = i == parts_.size();
    if (is_leaf && (leaf_.empty() || last_link_ == LastLink::Kept)) return Step::Done;
    const std::wstring& component = is_leaf ? leaf_ : parts_[i];
    UniqueHandle node;
    bool owner_readable = false;
    // The directory that holds the entry is opened for searching as well,
    // where that is granted, so that it serves the acts in it as it is.
    const bool holds_entry = i + 1 == parts_.size();
    bool searchable = false;
    const NTSTATUS opened = OpenComponent(At(), component, &node, &owner_readable,
                                          holds_entry ? FILE_TRAVERSE : 0, &searchable);
    if (opened < 0) {
      if (is_leaf) return Step::Done;  // a missing or refused file is for its open to report
      StoppedAt(component);
      if (ErrorOf(opened).failure_class == FailureClass::NotFound) {
        return Failed(Fail(error_, FailureClass::NotFound, ERROR_PATH_NOT_FOUND));
      }
      return Failed(FailWithStatus(opened, error_));
    }
    bool leads = false;
    if (LeadsElsewhere(node.get(), &leads, error_) != 0) {
      StoppedAt(component);
      return Step::Failed;
    }
    if (leads) return Follow(node.get(), owner_readable, i);
    if (is_leaf) {
      // The file itself, for its open; what it is, for a caller that
      // compares files. An entry still in the start's directory, opened as
      // itself, is on that directory's volume.
      FileStatus found;
      const int looked = borrowed_ != nullptr && from_volume_ != nullptr
                             ? StatusOfHandleOnVolume(node.get(), *from_volume_, &found, nullptr)
                             : StatusOfHandle(node.get(), &found, nullptr);
      if (looked == 0) placed_->entry_status = found;
      return Step::Done;
    }
    if (!IsDirectoryHandle(node.get())) {
      StoppedAt(component);
      return Failed(Fail(error_, FailureClass::NotFound, ERROR_PATH_NOT_FOUND));
    }
    at_ = std::move(node);
    at_searchable_ = holds_entry && searchable;
    borrowed_ = nullptr;
    walked_ += component + L"\\";
    return Step::Next;
  }

  // Where the walk stopped, for messages, once a link has been followed.
  void StoppedAt(const std::wstring& component) {
    if (!followed_) return;
    placed_->prefix = ForMessages(walked_);
    placed_->entry = ToUtf8(component);
  }

  // The link `node` at component i, judged by its owner, and its target.
  Step Follow(HANDLE node, bool owner_readable, std::size_t i) {
    // A link names itself in messages, wherever it stands.
    placed_->prefix = ForMessages(walked_);
    placed_->entry = ToUtf8(i == parts_.size() ? leaf_ : parts_[i]);
    if (!owner_readable) return Failed(Fail(error_, FailureClass::Other, ERROR_ACCESS_DENIED));
    bool allowed = false;
    std::wstring sid;
    std::wstring account;
    if (OwnerMayLead(node, &allowed, &sid, &account, error_) != 0) return Step::Failed;
    if (!allowed) {
      placed_->link_owner_sid = ToUtf8(sid);
      placed_->link_owner_name = ToUtf8(account);
      return Failed(Fail(error_, FailureClass::Other, Reason::Link));
    }
    if (++links_ > kMaxReparsePoints) {
      return Failed(Fail(error_, FailureClass::Other, ERROR_CANT_RESOLVE_FILENAME));
    }
    ReparseTarget target;
    if (ReadReparseTarget(node, &target, error_) != 0) return Step::Failed;
    return Retarget(target, i);
  }

  // The link's target in the place of the components up to component i,
  // and what followed it after that.
  Step Retarget(const ReparseTarget& target, std::size_t i) {
    std::wstring next;
    if (!TargetPath(target, walked_, &next)) {
      return Failed(Fail(error_, FailureClass::Other, ERROR_INVALID_REPARSE_DATA));
    }
    for (std::size_t j = i + 1; j < parts_.size(); ++j) next += L"\\" + parts_[j];
    if (i < parts_.size() && !leaf_.empty()) next += L"\\" + leaf_;
    if (!SplitPath(next, &root_, &parts_)) {
      return Failed(Fail(error_, FailureClass::Other, ERROR_INVALID_REPARSE_DATA));
    }
    if (!leaf_.empty()) {
      if (parts_.empty()) return Failed(Fail(error_, FailureClass::NotFound, ERROR_INVALID_NAME));
      leaf_ = parts_.back();
      parts_.pop_back();
    }
    placed_->entry.clear();
    followed_ = true;
    return Step::Again;
  }

  // The directory as the acts in it use it: for traversal, of the very
  // directory walked to.
  int Finish(UniqueHandle* directory, std::wstring* path) {
    if (borrowed_ != nullptr) {
      // Still the start's directory, opened for traversal already: the
      // caller shares its handle.
      *path = std::move(walked_);
      placed_->entry = leaf_.empty() ? std::string(".") : ToUtf8(leaf_);
      return 0;
    }
    UniqueHandle opened;
    if (at_searchable_) {
      opened = std::move(at_);  // opened for searching already, as the walk found it
    } else {
      const NTSTATUS status =
          OpenIn(at_.get(), L"", FILE_TRAVERSE, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, &opened);
      if (status < 0) return FailWithStatus(status, error_);
    }
    if (followed_) placed_->prefix = ForMessages(walked_);
    *directory = std::move(opened);
    *path = std::move(walked_);
    placed_->entry = leaf_.empty() ? std::string(".") : ToUtf8(leaf_);
    return 0;
  }

  const LastLink last_link_;
  ResolvedName* const placed_;
  FileError* const error_;
  std::wstring root_;                   // the root the walk starts from
  std::vector<std::wstring> parts_;     // the directories from root_ on
  std::wstring leaf_;                   // the entry, empty for the directory itself
  UniqueHandle at_;                     // the directory walked to
  bool at_searchable_ = false;          // at_ was opened for searching too (FILE_TRAVERSE)
  HANDLE borrowed_ = nullptr;           // or the start's, while the walk is in it
  const DWORD* from_volume_ = nullptr;  // the start's volume, when known
  std::wstring walked_;                 // the whole path of at_
  bool followed_ = false;               // a link was followed: messages name the path walked
  int links_ = 0;

  HANDLE At() const { return borrowed_ != nullptr ? borrowed_ : at_.get(); }
};

}  // namespace

int ResolveName(const WalkStart& start, const char* name, LastLink last_link, ResolvedName* placed,
                UniqueHandle* directory, std::wstring* path, WalkEnd* end, FileError* error) {
  *end = WalkEnd{};
  return NameWalk(last_link, placed, error).Resolve(start, name, directory, path, end);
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
