// The platform on Windows: share modes are the system's own (CreateFileA's
// dwShareMode), failure classes come from GetLastError, deletes and renames
// are DeleteFileA and MoveFileA, the replace MoveFileExA.
//
// A directory of Resolve is held open (so that it is known to exist and to
// be a directory) and remembers the path it was opened by; the operations
// in it use that path with the entry's name. Links are not followed: one
// at a name is refused at the open, as a reparse point.
//
// A handle is the HANDLE itself, narrowed to an int: Windows keeps handle
// values within 32 bits so that they pass between 32- and 64-bit processes
// (HandleToLong and LongToHandle are the system's own way to do it).
#include <aclapi.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "support/platform.h"

namespace kestrane {

namespace {

// How often a new file's creation starts again when another program put
// something at its name between the delete and the create.
constexpr int kMaxRecreates = 8;

HANDLE ToHandle(int handle) { return LongToHandle(handle); }
int FromHandle(HANDLE handle) { return HandleToLong(handle); }

// The failure classes of the system's error codes. A refusal by another
// process's share mode is AccessDenied, so the callers' one-second waits
// outlast another program's hold.
FailureClass FailureClassFromCode(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_INVALID_NAME:
      return FailureClass::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SHARING_VIOLATION:
      return FailureClass::AccessDenied;
    default:
      return FailureClass::Other;
  }
}

int Fail(FileError* error, FailureClass failure_class, int code) {
  if (error != nullptr) *error = FileError{failure_class, code};
  return -1;
}

int FailWithCode(DWORD code, FileError* error) {
  // Another process holds the file: the layer's own words for it.
  const int reported = code == ERROR_SHARING_VIOLATION ? kErrorHeld : static_cast<int>(code);
  return Fail(error, FailureClassFromCode(code), reported);
}

int FailWithLastError(FileError* error) { return FailWithCode(GetLastError(), error); }

// Why an open failed. A directory answers ERROR_ACCESS_DENIED, which would
// be waited for; what is no file says so, at once.
int FailOpen(const char* name, FileError* error) {
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Fail(error, FailureClass::Other, kErrorNotRegular);
    }
  }
  return FailWithCode(code, error);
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

// A new open is a file on a disk or nothing: a device (CON, NUL, a pipe), a
// directory or a reparse point (a symbolic link, opened as itself) is
// refused before anything is read from or written to it.
int CheckRegular(HANDLE handle, FileError* error) {
  if (GetFileType(handle) != FILE_TYPE_DISK)
    return Fail(error, FailureClass::Other, kErrorNotRegular);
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

bool IsSeparator(char c) { return std::strchr(kDirectorySeparators, c) != nullptr; }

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

class WindowsPlatform final : public Platform {
 public:
  int Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override;
  int OpenAt(int directory, const char* entry, Access access, Creation creation, ShareMode share,
             FileError* error) override {
    return OpenPath(PathOf(directory, entry).c_str(), access, creation, share, error);
  }
  bool ExistsAt(int directory, const char* entry) override {
    return entry != nullptr &&
           GetFileAttributesA(PathOf(directory, entry).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  int GetStatusAt(int directory, const char* entry, FileStatus* status, FileError* error) override;
  int RemoveAt(int directory, const char* entry, int* held, FileError* error) override {
    // The system refuses to delete a file that is open without delete
    // sharing, our own hold included: that one ends first.
    if (held != nullptr && *held != -1) {
      Close(*held);
      *held = -1;
    }
    if (!DeleteFileA(PathOf(directory, entry).c_str())) return FailWithLastError(error);
    return 0;
  }
  int RenameAt(int directory, const char* old_entry, const char* new_entry,
               FileError* error) override {
    if (!MoveFileA(PathOf(directory, old_entry).c_str(), PathOf(directory, new_entry).c_str())) {
      return FailWithLastError(error);
    }
    return 0;
  }
  int ReplaceAt(int directory, const char* source, int* source_held, const char* target,
                int* target_held, FileError* error) override {
    // Our own holds would refuse the move like anyone's: they end here, and
    // a refused move is tried again without them.
    for (int* held : {source_held, target_held}) {
      if (held != nullptr && *held != -1) {
        Close(*held);
        *held = -1;
      }
    }
    if (!MoveFileExA(PathOf(directory, source).c_str(), PathOf(directory, target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return FailWithLastError(error);
    }
    return 0;
  }
  void Close(int handle) override {
    if (handle == -1) return;
    directories_.erase(handle);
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
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(ToHandle(handle), &info)) return FailWithLastError(error);
    *status = StatusOf(info);
    return 0;
  }
  int CopyAccess(int from, int to, AccessLost* lost, FileError* error) override;
  // The read-only attribute is for the Windows side's own check; here the
  // replace finds out.
  int CheckWritableAt(int, const char*, FileError*) override { return 0; }
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
  }

 private:
  // The path of `entry` in a directory of Resolve.
  std::string PathOf(int directory, const char* entry) const {
    const auto found = directories_.find(directory);
    std::string path = found == directories_.end() ? std::string() : found->second;
    return path + (entry == nullptr ? "" : entry);
  }
  int OpenPath(const char* name, Access access, Creation creation, ShareMode share,
               FileError* error);
  // Open of Creation::CreateOrTruncate: a new file in place of the name.
  int OpenNew(const char* name, DWORD desired, DWORD share_mode, FileError* error);

  // The directories of Resolve still held, with the paths they were opened
  // by: empty for the working directory, else ending in a separator.
  std::map<int, std::string> directories_;
};

int WindowsPlatform::Resolve(int from, const char* name, LastLink, ResolvedName* placed,
                             FileError* error) {
  placed->directory = -1;
  placed->entry.clear();
  placed->link_owner = -1;
  if (name == nullptr) return Fail(error, FailureClass::Other, ERROR_INVALID_PARAMETER);
  if (*name == '\0') return Fail(error, FailureClass::NotFound, ERROR_PATH_NOT_FOUND);
  std::size_t cut = std::strlen(name);
  while (cut > 0 && !IsSeparator(name[cut - 1])) --cut;
  const std::string directory_part(name, cut);
  // A name ending in a separator names the directory itself.
  const std::string entry = name[cut] == '\0' ? std::string(".") : std::string(name + cut);
  // A relative directory part goes on from `from`'s path.
  const bool absolute =
      !directory_part.empty() &&
      (IsSeparator(directory_part[0]) || (directory_part.size() > 1 && directory_part[1] == ':'));
  std::string path = directory_part;
  if (!absolute && from != kWorkingDirectory) path = PathOf(from, "") + directory_part;
  // "C:" alone is the working directory of drive C: ".", there.
  std::string opened = path.empty() ? std::string(".") : path;
  if (opened.back() == ':') opened += '.';
  HANDLE handle = CreateFileA(opened.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    placed->prefix += directory_part;
    return FailWithLastError(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    placed->prefix += directory_part;
    return Fail(error, FailureClass::NotFound, ERROR_DIRECTORY);
  }
  placed->directory = FromHandle(handle);
  placed->prefix += directory_part;
  placed->entry = entry;
  directories_[placed->directory] = path;
  return 0;
}

int WindowsPlatform::GetStatusAt(int directory, const char* entry, FileStatus* status,
                                 FileError* error) {
  // Opened for its attributes only, sharing everything: no hold of anyone
  // refuses it, and a link is looked at as itself.
  HANDLE handle =
      CreateFileA(PathOf(directory, entry).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailWithLastError(error);
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(handle, &info) != 0;
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!got) return FailWithCode(code, error);
  *status = StatusOf(info);
  return 0;
}

int WindowsPlatform::OpenPath(const char* name, Access access, Creation creation, ShareMode share,
                              FileError* error) {
  if (name == nullptr) return Fail(error, FailureClass::Other, ERROR_INVALID_PARAMETER);
  const DWORD desired = access == Access::ReadOnly ? GENERIC_READ : GENERIC_WRITE;
  if (creation == Creation::CreateOrTruncate) {
    return OpenNew(name, desired, ShareModeOf(share), error);
  }
  const DWORD disposition = creation == Creation::ExistingOnly ? OPEN_EXISTING : OPEN_ALWAYS;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is opened as itself,
  // never followed, and then refused.
  HANDLE handle = CreateFileA(name, desired, ShareModeOf(share), nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailOpen(name, error);
  if (CheckRegular(handle, error) != 0) {
    CloseHandle(handle);
    return -1;
  }
  return FromHandle(handle);
}

int WindowsPlatform::OpenNew(const char* name, DWORD desired, DWORD share_mode, FileError* error) {
  for (int attempt = 0;; ++attempt) {
    // Whatever stands at the name goes as a name: a link is deleted, not
    // followed; a file that another process holds refuses the delete, and
    // that refusal is waited out by the caller.
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return Fail(error, FailureClass::Other, ERROR_DIRECTORY);
      }
      if (!DeleteFileA(name) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return FailWithLastError(error);
      }
    }
    // The copy takes the routing file's access control list (CopyAccess),
    // so it may set one.
    HANDLE handle = CreateFileA(name, desired | WRITE_DAC, share_mode, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) &&
          attempt + 1 < kMaxRecreates) {
        continue;
      }
      SetLastError(code);
      return FailOpen(name, error);
    }
    if (CheckRegular(handle, error) != 0) {
      CloseHandle(handle);
      return -1;
    }
    return FromHandle(handle);
  }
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

int WindowsPlatform::CopyAccess(int from, int to, AccessLost*, FileError* error) {
  // The new file inherited its directory's access control list; it takes
  // the routing file's instead, protected from inheritance when that one is.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(ToHandle(from), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return 0;  // a file system without access control lists
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    what |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION;
  }
  const DWORD result =
      SetSecurityInfo(ToHandle(to), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) {
    return Fail(error, FailureClassFromCode(result), static_cast<int>(result));
  }
  return 0;
}

}  // namespace

Platform& Platform::System() {
  static WindowsPlatform platform;
  return platform;
}

// Windows names accounts by security identifiers, not numbers: there is no
// owner to name for the layer's link refusals, which never happen here.
std::string UserName(std::int64_t) { return {}; }
std::string GroupName(std::int64_t) { return {}; }

std::string SystemErrorText(int code) {
  char text[512];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // The system's texts end with a period and a line end; ours do not.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(code);
  return message;
}

}  // namespace kestrane
