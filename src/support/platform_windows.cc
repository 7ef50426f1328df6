// The platform on Windows: share modes are the system's own (the share
// access of every open), failure classes come from the system's status
// codes, and every act in a directory goes through the directory's handle.
//
// Names. Kestrane's names are UTF-8; the system's are UTF-16, converted
// here. Resolve makes the name whole as Windows does (GetFullPathNameW:
// "..", "." and dots and blanks at the end of a name go) and holds the
// directory open by its `\\?\` path, so that no length limit applies; the
// acts in it then open their entry relative to that handle (NtCreateFile
// with a root directory), the way openat works on POSIX systems, never by
// the path again. Reserved device names (CON, NUL, COM1, ...) are refused
// before anything is opened. Links are not followed: one at an entry, a
// reparse point, is opened as itself and refused.
//
// Holds. Every open states its share access and never grants delete
// sharing, so nobody renames or deletes a file this process holds. The
// temporary file is opened with delete access of its own and takes the
// routing file's name by handle (a rename of the open file), so it stays
// held through the replace; the routing file is let go of only for that
// one attempt, and taken again and checked after a refused one.
//
// A handle is the HANDLE itself, narrowed to an int: Windows keeps handle
// values within 32 bits so that they pass between 32- and 64-bit processes
// (HandleToLong and LongToHandle are the system's own way to do it).
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/platform.h"
#include "support/windows_names.h"

namespace kestrane {

namespace {

// The status codes the layer tells apart (ntstatus.h, which cannot be
// included beside windows.h without ceremony).
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kStatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033L);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS kStatusFileLockConflict = static_cast<NTSTATUS>(0xC0000054L);
constexpr NTSTATUS kStatusLockNotGranted = static_cast<NTSTATUS>(0xC0000055L);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056L);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121L);

// FILE_OPEN_IF of NtCreateFile (winternl.h has FILE_OPEN and FILE_CREATE).
constexpr ULONG kFileOpenIf = 0x00000003;
// The class of FILE_DISPOSITION_INFO_EX, Windows 10's (MinGW's headers
// hide its name behind a version test that never holds).
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// How often a new file's creation starts again when another program put
// something at its name between the delete and the create.
constexpr int kMaxRecreates = 8;

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE ToHandle(int handle) { return LongToHandle(handle); }
int FromHandle(HANDLE handle) { return HandleToLong(handle); }

int Fail(FileError* error, FailureClass failure_class, int code) {
  if (error != nullptr) *error = FileError{failure_class, code};
  return -1;
}

// Why a call failed, from the system's status. Only another process's hold
// is waited for: a share-mode refusal, a byte-range lock, and a file whose
// delete is pending (it goes when its last holder closes it). A refusal
// whose cause is there to see (the file's or the directory's security, a
// read-only file, a directory where a file belongs) fails at once.
FileError ErrorOf(NTSTATUS status) {
  switch (status) {
    case kStatusSharingViolation:
    case kStatusFileLockConflict:
    case kStatusLockNotGranted:
    case kStatusDeletePending:
      return {FailureClass::AccessDenied, kErrorHeld};
    case kStatusNoSuchFile:
    case kStatusObjectNameNotFound:
    case kStatusObjectPathNotFound:
    case kStatusObjectNameInvalid:
      return {FailureClass::NotFound, static_cast<int>(RtlNtStatusToDosError(status))};
    case kStatusFileIsADirectory:
      return {FailureClass::Other, kErrorNotRegular};
    case kStatusAccessDenied:
    case kStatusCannotDelete:
      return {FailureClass::Other, ERROR_ACCESS_DENIED};
    default:
      return {FailureClass::Other, static_cast<int>(RtlNtStatusToDosError(status))};
  }
}

int FailWithStatus(NTSTATUS status, FileError* error) {
  if (error != nullptr) *error = ErrorOf(status);
  return -1;
}

// The same for a Win32 call that failed, by its last error.
int FailWithLastError(FileError* error) {
  const DWORD code = GetLastError();
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Fail(error, FailureClass::AccessDenied, kErrorHeld);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return Fail(error, FailureClass::NotFound, static_cast<int>(code));
    default:
      return Fail(error, FailureClass::Other, static_cast<int>(code));
  }
}

DWORD ShareModeOf(ShareMode share) {
  switch (share) {
    case ShareMode::DenyNone:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case ShareMode::DenyWrite:
      return FILE_SHARE_READ;
    case ShareMode::DenyReadWrite:
      return 0;
  }
  return 0;
}

// Whether this program runs under Wine, whose files have a Unix mode where
// Windows keeps an access list (see CopyAccess).
bool UnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// Opens `entry` (UTF-16; empty for the directory itself) in the directory
// of `directory`, relative to that handle. Synchronous, as CreateFileW's
// handles are; `access` gets SYNCHRONIZE and FILE_READ_ATTRIBUTES.
NTSTATUS OpenIn(HANDLE directory, const std::wstring& entry, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options, HANDLE* opened,
                PSECURITY_DESCRIPTOR security = nullptr) {
  UNICODE_STRING name;
  name.Buffer = const_cast<PWSTR>(entry.c_str());
  name.Length = static_cast<USHORT>(entry.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, directory, security);
  IO_STATUS_BLOCK io{};
  *opened = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(opened, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                   FILE_ATTRIBUTE_NORMAL, share, disposition,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) *opened = INVALID_HANDLE_VALUE;
  return status;
}

// A file of a disk or nothing: a device, a directory or a reparse point (a
// link, opened as itself) is refused before anything is read from or
// written to it.
int CheckRegular(HANDLE handle, FileError* error) {
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return Fail(error, FailureClass::Other, kErrorDevice);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return FailWithLastError(error);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Fail(error, FailureClass::Other, kErrorLink);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Fail(error, FailureClass::Other, kErrorNotRegular);
  }
  return 0;
}

FileStatus StatusOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus status;
  status.size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  status.device = info.dwVolumeSerialNumber;
  status.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  // 100-nanosecond steps since 1601, as nanoseconds since 1970.
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  status.modified = (ticks - kFrom1601To1970) * 100;
  status.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return status;
}

int StatusOfHandle(HANDLE handle, FileStatus* status, FileError* error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return FailWithLastError(error);
  *status = StatusOf(info);
  return 0;
}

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

// An entry's name for the system, by the rules of Windows: no separators,
// UTF-8 that converts, dots and blanks at the end gone, no device name.
// "." is the directory itself (the empty name). 0 or -1.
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
    if (IsSeparator(c) || c == L'\0')
      return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
  }
  if (IsDeviceName(converted)) return Fail(error, FailureClass::Other, kErrorDevice);
  *wide = WithoutTrailingDotsAndBlanks(converted);
  if (wide->empty() || *wide == L"..") {
    return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
  }
  return 0;
}

// FILE_RENAME_INFORMATION of NtSetInformationFile, whose root directory
// SetFileInformationByHandle does not take everywhere (Wine refuses it).
struct RenameInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG name_length;  // in bytes
  WCHAR name[1];
};

// A rename of the open file `file` to `entry` in `directory`, by handle: the
// file stays open, and held, through it. The system's status.
NTSTATUS RenameByHandle(HANDLE file, HANDLE directory, const std::wstring& entry, bool replace) {
  const std::size_t bytes = offsetof(RenameInformation, name) + entry.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
  info->replace_if_exists = replace ? TRUE : FALSE;
  info->root_directory = directory;
  info->name_length = static_cast<ULONG>(entry.size() * sizeof(wchar_t));
  std::memcpy(info->name, entry.data(), entry.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, info, static_cast<ULONG>(bytes), FileRenameInformation);
}

// Marks the file of `handle` (opened with delete access) for deletion. With
// the POSIX rule where the file system has it, the name goes at once even
// while a holder that shares delete keeps the file open; else when the
// last handle closes.
bool DeleteByHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                               FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                               FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &now, sizeof now)) return true;
  const DWORD code = GetLastError();
  if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
      code != ERROR_INVALID_FUNCTION) {
    return false;
  }
  FILE_DISPOSITION_INFO on_close{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &on_close, sizeof on_close) != 0;
}

// Whether the file of `deleted` (marked for deletion) still stands at the
// name, waiting for its last holder to close it: Windows refuses an open of
// such a name (STATUS_DELETE_PENDING, which ErrorOf counts as a hold), Wine
// opens it as it is.
bool DeletePending(HANDLE directory, const std::wstring& entry, const FileStatus& deleted) {
  HANDLE handle;
  const NTSTATUS status = OpenIn(directory, entry, 0, kShareAll, FILE_OPEN, 0, &handle);
  if (status == kStatusDeletePending) return true;
  if (status < 0) return false;
  FileStatus standing;
  const bool same = StatusOfHandle(handle, &standing, nullptr) == 0 && standing.SameFile(deleted);
  CloseHandle(handle);
  return same;
}

// A security descriptor of one allowed entry for this process's user (its
// own files are readable and writable by it alone), or with Wine's form of
// that (see CopyAccess). Owned by the caller (LocalFree).
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
  std::wstring text;
  if (UnderWine()) {
    text = L"O:S-1-0-0D:P(A;;FRFW;;;S-1-0-0)";
  } else {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    std::vector<unsigned char> buffer(256);
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), &size) != 0;
    CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!got ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      return nullptr;
    }
    text = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
    LocalFree(sid);
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  return descriptor;
}

class WindowsPlatform final : public Platform {
 public:
  int Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override;
  int OpenAt(int directory, const char* entry, Access access, Creation creation, ShareMode share,
             FileError* error) override;
  bool ExistsAt(int directory, const char* entry) override;
  int GetStatusAt(int directory, const char* entry, FileStatus* status, FileError* error) override;
  int RemoveAt(int directory, const char* entry, int* held, FileError* error) override;
  int RenameAt(int directory, const char* old_entry, const char* new_entry,
               FileError* error) override;
  int ReplaceAt(int directory, const char* source, int* source_held, const char* target,
                int* target_held, FileError* error) override;
  void Close(int handle) override {
    if (handle == -1) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_.erase(handle);
    }
    CloseHandle(ToHandle(handle));
  }
  std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override;
  int Write(int handle, const void* data, std::size_t count, FileError* error) override;
  int CopyRange(int, std::int64_t, std::size_t, int, FileError* error) override {
    // No copy inside the system between two open files: the caller copies.
    return Fail(error, FailureClass::Other, kErrorUnsupported);
  }
  int Sync(int handle, FileError* error) override {
    if (!FlushFileBuffers(ToHandle(handle))) return FailWithLastError(error);
    return 0;
  }
  void AdviseSequential(int) override {}
  void StartWriteback(int, std::int64_t, std::int64_t) override {}
  int GetStatus(int handle, FileStatus* status, FileError* error) override {
    return StatusOfHandle(ToHandle(handle), status, error);
  }
  int CopyAccess(int from, int to, AccessLost* lost, FileError* error) override;
  int CheckWritableAt(int directory, const char* entry, FileError* error) override;
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
  }

 private:
  // What a handle of this layer is: a directory of Resolve with the path it
  // was opened by (ending in a separator), or a file with the access and
  // sharing it was opened with, so that a hold let go of can be taken again.
  struct Opened {
    bool directory = false;
    std::wstring path;
    ACCESS_MASK access = 0;
    ULONG share = 0;
  };

  // The directory handle of a directory of Resolve, or null.
  HANDLE DirectoryOf(int directory, FileError* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = opened_.find(directory);
    if (found == opened_.end() || !found->second.directory) {
      Fail(error, FailureClass::Other, ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return ToHandle(directory);
  }
  void Remember(HANDLE handle, Opened opened) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_[FromHandle(handle)] = std::move(opened);
  }
  bool Recall(int handle, Opened* opened) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = opened_.find(handle);
    if (found == opened_.end()) return false;
    *opened = found->second;
    return true;
  }

  // Creation::CreateOrTruncate: a new file in place of whatever stood at
  // the name.
  int OpenNew(HANDLE directory, const std::wstring& entry, ACCESS_MASK access, ULONG share,
              FileError* error);
  // Removes what stands at the name as a name, a link as itself: 0 when
  // nothing stands there now or its delete is granted (*deleted then names
  // the file, which may wait for a holder that shares deleting), else -1
  // (held: AccessDenied).
  int RemoveName(HANDLE directory, const std::wstring& entry, FileStatus* deleted,
                 FileError* error);
  // Whether `entry` still names the file of `held`.
  bool StillNames(HANDLE directory, const std::wstring& entry, HANDLE held);
  // After a refused replace: why. A hold of another process (AccessDenied)
  // only when the system says so for the target's name.
  FileError WhyRefused(HANDLE directory, const std::wstring& target);

  std::mutex mutex_;  // guards opened_: tests may use the platform from two threads
  std::map<int, Opened> opened_;
};

int WindowsPlatform::Resolve(int from, const char* name, LastLink, ResolvedName* placed,
                             FileError* error) {
  placed->directory = -1;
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
  std::wstring directory = wide.substr(0, wide_cut);
  const bool relative = directory.empty() || (!IsSeparator(directory[0]) &&
                                              !(directory.size() > 1 && directory[1] == L':'));
  Opened base;
  if (relative && from != kWorkingDirectory) {
    if (!Recall(from, &base) || !base.directory) {
      return Fail(error, FailureClass::Other, ERROR_INVALID_HANDLE);
    }
    directory = base.path + directory;
  }
  if (directory.empty()) directory = L".";
  if (directory.back() == L':') directory += L'.';  // C: alone is drive C's working directory
  std::wstring path;
  if (!FullPath(directory, &path)) {
    return Fail(error, FailureClass::NotFound, ERROR_INVALID_NAME);
  }
  if (!IsSeparator(path.back())) path += L'\\';

  HANDLE handle =
      CreateFileW(Verbatim(path).c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_DIRECTORY) return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
    return FailWithLastError(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
  }
  placed->directory = FromHandle(handle);
  // The entry as Windows opens it: ROUTE.TMP for "ROUTE.TMP " or "ROUTE.TMP.".
  placed->entry = last.empty() ? std::string(".") : ToUtf8(WithoutTrailingDotsAndBlanks(last));
  Opened held;
  held.directory = true;
  held.path = std::move(path);
  Remember(handle, std::move(held));
  return 0;
}

int WindowsPlatform::OpenAt(int directory, const char* entry, Access access, Creation creation,
                            ShareMode share, FileError* error) {
  HANDLE in = DirectoryOf(directory, error);
  if (in == nullptr) return -1;
  std::wstring name;
  if (EntryName(entry, &name, error) != 0) return -1;
  const ACCESS_MASK wanted = access == Access::ReadOnly ? GENERIC_READ : GENERIC_WRITE;
  const ULONG sharing = ShareModeOf(share);
  if (creation == Creation::CreateOrTruncate) return OpenNew(in, name, wanted, sharing, error);
  HANDLE handle;
  const NTSTATUS status = OpenIn(in, name, wanted, sharing,
                                 creation == Creation::ExistingOnly ? FILE_OPEN : kFileOpenIf,
                                 FILE_NON_DIRECTORY_FILE, &handle);
  if (status < 0) return FailWithStatus(status, error);
  if (CheckRegular(handle, error) != 0) {
    CloseHandle(handle);
    return -1;
  }
  Opened opened;
  opened.access = wanted;
  opened.share = sharing;
  Remember(handle, std::move(opened));
  return FromHandle(handle);
}

int WindowsPlatform::RemoveName(HANDLE directory, const std::wstring& entry, FileStatus* deleted,
                                FileError* error) {
  *deleted = FileStatus{};
  // Delete access, sharing everything: only a holder that does not share
  // delete refuses it. A link is opened as itself and goes as a name.
  HANDLE handle;
  const NTSTATUS status =
      OpenIn(directory, entry, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN, 0, &handle);
  if (status == kStatusObjectNameNotFound || status == kStatusNoSuchFile) return 0;
  if (status < 0) return FailWithStatus(status, error);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(handle);
    return Fail(error, FailureClass::Other, kErrorNotRegular);
  }
  // A read-only leftover at the name is ours to remove all the same: the
  // attribute goes first where the system asks for that.
  if (GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY) == 0
                               ? FILE_ATTRIBUTE_NORMAL
                               : info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  StatusOfHandle(handle, deleted, nullptr);
  const bool gone = DeleteByHandle(handle);
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!gone) {
    SetLastError(code);
    return FailWithLastError(error);
  }
  return 0;
}

int WindowsPlatform::OpenNew(HANDLE directory, const std::wstring& entry, ACCESS_MASK access,
                             ULONG share, FileError* error) {
  // Delete access of its own: the file takes another name by handle (the
  // replace) without being let go of. The access list is set afterwards
  // (CopyAccess), and the owner under Wine.
  const ACCESS_MASK wanted = access | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
  PSECURITY_DESCRIPTOR own = OwnerOnlyDescriptor();
  for (int attempt = 0;; ++attempt) {
    FileStatus deleted;
    if (RemoveName(directory, entry, &deleted, error) != 0) {
      LocalFree(own);
      return -1;
    }
    HANDLE handle;
    const NTSTATUS status =
        OpenIn(directory, entry, wanted, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &handle, own);
    if (status == kStatusObjectNameCollision) {
      // A file whose delete waits for its holder: waited for like a hold.
      if (deleted.file != 0 && DeletePending(directory, entry, deleted)) {
        LocalFree(own);
        return Fail(error, FailureClass::AccessDenied, kErrorHeld);
      }
      // Another program put something at the name since: start again.
      if (attempt + 1 < kMaxRecreates) continue;
    }
    LocalFree(own);
    if (status < 0) return FailWithStatus(status, error);
    if (CheckRegular(handle, error) != 0) {
      CloseHandle(handle);
      return -1;
    }
    Opened opened;
    opened.access = wanted;
    opened.share = share;
    Remember(handle, std::move(opened));
    return FromHandle(handle);
  }
}

bool WindowsPlatform::ExistsAt(int directory, const char* entry) {
  HANDLE in = DirectoryOf(directory, nullptr);
  std::wstring name;
  if (in == nullptr || EntryName(entry, &name, nullptr) != 0) return false;
  HANDLE handle;
  const NTSTATUS status = OpenIn(in, name, 0, kShareAll, FILE_OPEN, 0, &handle);
  if (status < 0) return status == kStatusDeletePending || status == kStatusSharingViolation;
  CloseHandle(handle);
  return true;
}

int WindowsPlatform::GetStatusAt(int directory, const char* entry, FileStatus* status,
                                 FileError* error) {
  HANDLE in = DirectoryOf(directory, error);
  if (in == nullptr) return -1;
  std::wstring name;
  if (EntryName(entry, &name, error) != 0) return -1;
  // For its attributes only, sharing everything: no hold refuses it.
  HANDLE handle;
  const NTSTATUS opened = OpenIn(in, name, 0, kShareAll, FILE_OPEN, 0, &handle);
  if (opened < 0) return FailWithStatus(opened, error);
  const int result = StatusOfHandle(handle, status, error);
  CloseHandle(handle);
  return result;
}

bool WindowsPlatform::StillNames(HANDLE directory, const std::wstring& entry, HANDLE held) {
  FileStatus named;
  FileStatus own;
  HANDLE handle;
  if (OpenIn(directory, entry, 0, kShareAll, FILE_OPEN, 0, &handle) < 0) return false;
  const bool same = StatusOfHandle(handle, &named, nullptr) == 0 &&
                    StatusOfHandle(held, &own, nullptr) == 0 && named.SameFile(own);
  CloseHandle(handle);
  return same;
}

int WindowsPlatform::RemoveAt(int directory, const char* entry, int* held, FileError* error) {
  HANDLE in = DirectoryOf(directory, error);
  if (in == nullptr) return -1;
  std::wstring name;
  if (EntryName(entry, &name, error) != 0) return -1;
  if (held != nullptr && *held != -1) {
    if (!StillNames(in, name, ToHandle(*held)))
      return Fail(error, FailureClass::Other, kErrorMoved);
    // Our own hold shares no delete: it ends first.
    Close(*held);
    *held = -1;
  }
  HANDLE handle;
  const NTSTATUS status = OpenIn(in, name, DELETE, kShareAll, FILE_OPEN, 0, &handle);
  if (status < 0) return FailWithStatus(status, error);
  FILE_DISPOSITION_INFO on_close{TRUE};
  const bool deleted =
      SetFileInformationByHandle(handle, FileDispositionInfo, &on_close, sizeof on_close) != 0;
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!deleted) {
    SetLastError(code);
    return FailWithLastError(error);
  }
  return 0;
}

int WindowsPlatform::RenameAt(int directory, const char* old_entry, const char* new_entry,
                              FileError* error) {
  HANDLE in = DirectoryOf(directory, error);
  if (in == nullptr) return -1;
  std::wstring from;
  std::wstring to;
  if (EntryName(old_entry, &from, error) != 0 || EntryName(new_entry, &to, error) != 0) return -1;
  HANDLE handle;
  const NTSTATUS status = OpenIn(in, from, DELETE, kShareAll, FILE_OPEN, 0, &handle);
  if (status < 0) return FailWithStatus(status, error);
  const NTSTATUS renamed = RenameByHandle(handle, in, to, false);
  CloseHandle(handle);
  if (renamed < 0) return FailWithStatus(renamed, error);
  return 0;
}

FileError WindowsPlatform::WhyRefused(HANDLE directory, const std::wstring& target) {
  // The same refusal for a hold and for a lasting cause: the target's name
  // tells them apart. Opened for deleting and sharing everything, it is
  // refused by the share mode of a holder that does not share delete, and
  // by nothing else that goes away by itself.
  HANDLE probe;
  const NTSTATUS probed = OpenIn(directory, target, DELETE, kShareAll, FILE_OPEN, 0, &probe);
  if (probed >= 0) {
    CloseHandle(probe);
    return {FailureClass::Other, ERROR_ACCESS_DENIED};
  }
  if (probed == kStatusSharingViolation || probed == kStatusDeletePending) {
    return {FailureClass::AccessDenied, kErrorHeld};
  }
  return ErrorOf(probed);
}

int WindowsPlatform::ReplaceAt(int directory, const char* source, int* source_held,
                               const char* target, int* target_held, FileError* error) {
  HANDLE in = DirectoryOf(directory, error);
  if (in == nullptr) return -1;
  std::wstring from;
  std::wstring to;
  if (EntryName(source, &from, error) != 0 || EntryName(target, &to, error) != 0) return -1;

  // The file that takes the name, opened with delete access: our own hold,
  // or an open of ours that shares nothing (refused while anyone holds it).
  HANDLE moving;
  bool own_open = false;
  if (source_held != nullptr && *source_held != -1) {
    moving = ToHandle(*source_held);
    if (!StillNames(in, from, moving)) return Fail(error, FailureClass::Other, kErrorMoved);
  } else {
    const NTSTATUS status =
        OpenIn(in, from, DELETE, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &moving);
    if (status < 0) return FailWithStatus(status, error);
    own_open = true;
  }

  // The routing file, as it is held: its identity and state, to be checked
  // again when it is taken back after a refused attempt.
  Opened kept;
  FileStatus before;
  const bool holding = target_held != nullptr && *target_held != -1;
  if (holding) {
    if (!Recall(*target_held, &kept) ||
        StatusOfHandle(ToHandle(*target_held), &before, error) != 0 ||
        !StillNames(in, to, ToHandle(*target_held))) {
      if (own_open) CloseHandle(moving);
      return Fail(error, FailureClass::Other, kErrorMoved);
    }
  }
  // A read-only file cannot be replaced, and no wait changes that.
  {
    HANDLE look;
    if (OpenIn(in, to, 0, kShareAll, FILE_OPEN, 0, &look) >= 0) {
      BY_HANDLE_FILE_INFORMATION info;
      const bool read_only = GetFileInformationByHandle(look, &info) &&
                             (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
      CloseHandle(look);
      if (read_only) {
        if (own_open) CloseHandle(moving);
        return Fail(error, FailureClass::Other, ERROR_ACCESS_DENIED);
      }
    }
  }

  // The attempt without our hold of the routing file, which shares no
  // delete and would refuse the move like anyone's. A refusal that the
  // target's name does not show as another's hold may be one that has just
  // ended: one more attempt at once tells.
  if (holding) {
    Close(*target_held);
    *target_held = -1;
  }
  FileError why;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const NTSTATUS status = RenameByHandle(moving, in, to, true);
    if (status >= 0) {
      if (own_open) {
        CloseHandle(moving);
      } else {
        Close(*source_held);
        *source_held = -1;
      }
      return 0;
    }
    if (status != kStatusAccessDenied && status != kStatusSharingViolation &&
        status != kStatusCannotDelete) {
      why = ErrorOf(status);
      break;
    }
    why = WhyRefused(in, to);
    if (why.code != ERROR_ACCESS_DENIED) break;
  }
  if (own_open) CloseHandle(moving);

  // Both files held again before any wait: the routing file with its own
  // access and sharing, and only if it is still the file that was read,
  // unchanged. If not, what was read is no longer the routing file.
  if (holding) {
    HANDLE again;
    const NTSTATUS status =
        OpenIn(in, to, kept.access, kept.share, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &again);
    FileStatus after;
    if (status < 0 || StatusOfHandle(again, &after, nullptr) != 0 || !after.SameFile(before) ||
        after.size != before.size || after.modified != before.modified) {
      if (status >= 0) CloseHandle(again);
      return Fail(error, FailureClass::Other, kErrorMoved);
    }
    Remember(again, kept);
    *target_held = FromHandle(again);
  }
  if (error != nullptr) *error = why;
  return -1;
}

std::int64_t WindowsPlatform::ReadAt(int handle, void* buffer, std::size_t count,
                                     std::int64_t offset, FileError* error) {
  // ReadFile with an OVERLAPPED offset on a handle opened for synchronous
  // use also moves the handle's file position; no reader relies on it.
  if (offset < 0) return Fail(error, FailureClass::Other, ERROR_NEGATIVE_SEEK);
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = count - done;
    const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(ToHandle(handle), bytes + done, want, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return FailWithLastError(error);
    }
    if (got == 0) break;  // the end of the file
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

int WindowsPlatform::Write(int handle, const void* data, std::size_t count, FileError* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t left = count - done;
    const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteFile(ToHandle(handle), bytes + done, want, &put, nullptr)) {
      return FailWithLastError(error);
    }
    if (put == 0) return Fail(error, FailureClass::Other, ERROR_DISK_FULL);
    done += put;
  }
  return 0;
}

// The rights an allowed entry of `acl` gives `sid` (0 when none does).
ACCESS_MASK AllowedFor(PACL acl, PSID sid) {
  ACCESS_MASK rights = 0;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid)) rights |= allowed->Mask;
  }
  return rights;
}

// Wine keeps a Unix mode for each file and shows it as an access list:
// the owner's entry for the owner's bits, Everyone's for the others' bits
// (the group's are not shown), and it turns an access list that is set
// back into a mode. An entry for a user of this process's own sets the
// owner's and the group's bits alike, so the routing file's own list would
// come back with the owner's bits for the group (0600 became 0770); one
// for a user that is none of this process's sets the owner's bits alone.
// So the copy gets that form: the owner's reading and writing as the
// routing file shows them, for the user nobody is (S-1-0-0, named owner
// too), and Everyone's for the group and the others. It never grants more
// than Everyone may on the routing file, and execution not at all.
int CopyModeUnderWine(HANDLE from, HANDLE to, FileError* error) {
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(from, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return 0;
  }
  SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
  PSID world = nullptr;
  AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world);
  const ACCESS_MASK owner_rights = AllowedFor(dacl, owner);
  const ACCESS_MASK world_rights = world != nullptr ? AllowedFor(dacl, world) : 0;
  if (world != nullptr) FreeSid(world);
  LocalFree(descriptor);
  const auto rights = [](ACCESS_MASK mask) -> std::wstring {
    std::wstring text;
    if (mask & FILE_READ_DATA) text += L"FR";
    if (mask & FILE_WRITE_DATA) text += L"FW";
    return text;
  };
  std::wstring text = L"O:S-1-0-0D:P";
  if (!rights(owner_rights).empty()) text += L"(A;;" + rights(owner_rights) + L";;;S-1-0-0)";
  if (!rights(world_rights).empty()) text += L"(A;;" + rights(world_rights) + L";;;WD)";
  PSECURITY_DESCRIPTOR mode = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &mode,
                                                            nullptr)) {
    return FailWithLastError(error);
  }
  const bool set = SetKernelObjectSecurity(
                       to, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, mode) != 0;
  LocalFree(mode);
  if (!set) return FailWithLastError(error);
  return 0;
}

// Whether two access lists hold the same entries in the same order.
bool SameAcl(PACL a, PACL b) {
  if (a == nullptr || b == nullptr) return a == b;
  ACL_SIZE_INFORMATION size_a{};
  ACL_SIZE_INFORMATION size_b{};
  if (!GetAclInformation(a, &size_a, sizeof size_a, AclSizeInformation) ||
      !GetAclInformation(b, &size_b, sizeof size_b, AclSizeInformation)) {
    return false;
  }
  return size_a.AclBytesInUse == size_b.AclBytesInUse &&
         std::memcmp(a, b, size_a.AclBytesInUse) == 0;
}

int CopyAccessList(HANDLE from, HANDLE to, FileError* error) {
  // The new file has an access list for this process's user alone; it takes
  // the routing file's instead, protected from inheritance when that one is
  // (an inherited one is inherited again, from the same directory), unless
  // it already has the same.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return 0;  // a file system without access control lists
  }
  PACL own = nullptr;
  PSECURITY_DESCRIPTOR own_descriptor = nullptr;
  const bool same = GetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &own, nullptr, &own_descriptor) == ERROR_SUCCESS &&
                    SameAcl(dacl, own);
  LocalFree(own_descriptor);
  DWORD result = ERROR_SUCCESS;
  if (!same) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
      what |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION;
    }
    result = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  }
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) return Fail(error, FailureClass::Other, static_cast<int>(result));
  return 0;
}

int WindowsPlatform::CheckWritableAt(int directory, const char* entry, FileError* error) {
  // A read-only file cannot be replaced on Windows, by anyone; no wait
  // changes that. (Whether the security of the file or its directory lets
  // the replace through, the replace itself finds out, at once.)
  HANDLE in = DirectoryOf(directory, error);
  if (in == nullptr) return -1;
  std::wstring name;
  if (EntryName(entry, &name, error) != 0) return -1;
  HANDLE handle;
  const NTSTATUS opened = OpenIn(in, name, 0, kShareAll, FILE_OPEN, 0, &handle);
  if (opened < 0) return FailWithStatus(opened, error);
  BY_HANDLE_FILE_INFORMATION info;
  const bool read_only = GetFileInformationByHandle(handle, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  CloseHandle(handle);
  if (read_only) return Fail(error, FailureClass::Other, ERROR_ACCESS_DENIED);
  return 0;
}

int WindowsPlatform::CopyAccess(int from, int to, AccessLost*, FileError* error) {
  // Windows gives a new file's owner to its creator and has no group of
  // that kind: nothing is said in *lost, and no bits go for another owner.
  HANDLE source = ToHandle(from);
  HANDLE copy = ToHandle(to);
  const int copied =
      UnderWine() ? CopyModeUnderWine(source, copy, error) : CopyAccessList(source, copy, error);
  if (copied != 0) return -1;
  // The hidden and system attributes go with the file; read-only never
  // reaches here (the replace refuses such a routing file), and archive is
  // the new file's own: its contents are new.
  FILE_BASIC_INFO old_info{};
  FILE_BASIC_INFO new_info{};
  if (!GetFileInformationByHandleEx(source, FileBasicInfo, &old_info, sizeof old_info) ||
      !GetFileInformationByHandleEx(copy, FileBasicInfo, &new_info, sizeof new_info)) {
    return 0;
  }
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = (new_info.FileAttributes & ~kKept) | (old_info.FileAttributes & kKept);
  if (attributes == new_info.FileAttributes) return 0;
  FILE_BASIC_INFO set{};  // times of 0: unchanged
  set.FileAttributes = attributes;
  if (!SetFileInformationByHandle(copy, FileBasicInfo, &set, sizeof set)) {
    return FailWithLastError(error);
  }
  return 0;
}

}  // namespace

Platform& Platform::System() {
  static WindowsPlatform platform;
  return platform;
}

bool SameEntryName(const char* a, const char* b) {
  std::wstring wide_a;
  std::wstring wide_b;
  if (!ToWide(a, &wide_a) || !ToWide(b, &wide_b)) return std::strcmp(a, b) == 0;
  return SameWindowsName(wide_a, wide_b);
}

// Windows names accounts by security identifiers, not numbers: there is no
// owner to name for the layer's link refusals, which never happen here.
std::string UserName(std::int64_t) { return {}; }
std::string GroupName(std::int64_t) { return {}; }

std::string SystemErrorText(int code) {
  // A refusal that no wait changes, in the words of the other build.
  if (code == ERROR_ACCESS_DENIED) return "Permission denied";
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text / sizeof text[0], nullptr);
  std::string message = ToUtf8(std::wstring_view(text, length));
  // The system's texts end with a period and a line end; ours do not.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(code);
  return message;
}

}  // namespace kestrane
