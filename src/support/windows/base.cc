#include "support/windows/base.h"

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string_view>
#include <vector>

namespace kestrane {

void UniqueHandle::Reset(HANDLE handle) {
  if (valid()) CloseHandle(handle_);
  handle_ = handle;
}

int Fail(FileError* error, FailureClass failure_class, int system_code) {
  return Fail(error, FileError{failure_class, system_code});
}

int Fail(FileError* error, FailureClass failure_class, Reason reason) {
  return Fail(error, FileError{failure_class, reason});
}

int Fail(FileError* error, const FileError& why) {
  if (error != nullptr) *error = why;
  return -1;
}

// Only another process's hold is waited for: a share-mode refusal, a
// byte-range lock, and a file whose delete is pending (it goes when its
// last holder closes it). A refusal whose cause is there to see (the file's
// or the directory's security, a read-only file, a directory where a file
// belongs) fails at once.
FileError ErrorOf(NTSTATUS status) {
  switch (status) {
    case kStatusSharingViolation:
    case kStatusFileLockConflict:
    case kStatusLockNotGranted:
    case kStatusDeletePending:
      return {FailureClass::AccessDenied, Reason::Held};
    case kStatusNoSuchFile:
    case kStatusObjectNameNotFound:
    case kStatusObjectPathNotFound:
    case kStatusObjectNameInvalid:
      return {FailureClass::NotFound, static_cast<int>(RtlNtStatusToDosError(status))};
    case kStatusFileIsADirectory:
      return {FailureClass::Other, Reason::NotRegular};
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

// The same rule for a Win32 call that failed, by its last error.
int FailWithLastError(FileError* error) {
  const DWORD code = GetLastError();
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Fail(error, FailureClass::AccessDenied, Reason::Held);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return Fail(error, FailureClass::NotFound, static_cast<int>(code));
    default:
      return Fail(error, FailureClass::Other, static_cast<int>(code));
  }
}

NTSTATUS OpenIn(HANDLE directory, const std::wstring& entry, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options, UniqueHandle* opened,
                PSECURITY_DESCRIPTOR security) {
  UNICODE_STRING name;
  name.Buffer = const_cast<PWSTR>(entry.c_str());
  name.Length = static_cast<USHORT>(entry.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, directory, security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                   FILE_ATTRIBUTE_NORMAL, share, disposition,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  opened->Reset(status < 0 ? INVALID_HANDLE_VALUE : handle);
  return status;
}

std::int64_t UnixNanoseconds(std::int64_t ticks) {
  // 100-nanosecond steps since 1601, as nanoseconds since 1970.
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  return (ticks - kFrom1601To1970) * 100;
}

int StatusOfHandleOnVolume(HANDLE handle, DWORD volume_serial, FileStatus* status,
                           FileError* error) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return FailWithLastError(error);
  }
  // The index as GetFileInformationByHandle gives it, which has it from
  // the same class.
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK io{};
  const NTSTATUS queried =
      NtQueryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation);
  if (queried < 0) return FailWithStatus(queried, error);
  *status = FileStatus{};
  status->size = standard.EndOfFile.QuadPart;
  status->device = volume_serial;
  status->file = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  status->modified = UnixNanoseconds(basic.LastWriteTime.QuadPart);
  status->changed = basic.ChangeTime.QuadPart != 0 ? UnixNanoseconds(basic.ChangeTime.QuadPart)
                                                   : status->modified;
  status->directory = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return 0;
}

int StatusOfHandle(HANDLE handle, FileStatus* status, FileError* error) {
  DWORD volume = 0;
  if (!VolumeOf(handle, &volume)) return FailWithLastError(error);
  return StatusOfHandleOnVolume(handle, volume, status, error);
}

bool UnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

namespace {

// The drive of a file's name as an object under Wine (`\??\Z:\...`, or
// `\??\UNC\server\share\...`): what comes before the path on it.
std::wstring_view DriveOf(std::wstring_view name) {
  constexpr std::wstring_view kDosDevices = L"\\??\\";
  constexpr std::wstring_view kUnc = L"UNC\\";
  if (name.substr(0, kDosDevices.size()) != kDosDevices) return {};
  std::size_t at = kDosDevices.size();
  int parts = 1;
  if (name.substr(at, kUnc.size()) == kUnc) {
    at += kUnc.size();
    parts = 2;  // the server and the share
  }
  for (; parts > 0; --parts) {
    const std::size_t end = name.find(L'\\', at);
    if (end == std::wstring_view::npos) return parts == 1 ? name : std::wstring_view{};
    at = end + 1;
  }
  return name.substr(0, at - 1);
}

// Under Wine: a number for the drive of the file's name, the same for
// every file on it (FNV-1a of its name without regard to case).
[[nodiscard]] bool WineDriveOf(HANDLE handle, DWORD* volume) {
  std::vector<unsigned char> buffer(1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ULONG needed = 0;
    const NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                          static_cast<ULONG>(buffer.size()), &needed);
    if (status == kStatusInfoLengthMismatch || status == kStatusBufferOverflow) {
      buffer.resize(needed + sizeof(wchar_t));
      continue;
    }
    if (status < 0) {
      SetLastError(RtlNtStatusToDosError(status));
      return false;
    }
    UNICODE_STRING name;
    std::memcpy(&name, buffer.data(), sizeof name);
    const std::wstring_view drive = DriveOf(std::wstring_view(name.Buffer, name.Length / 2));
    if (drive.empty()) break;
    std::uint32_t hash = 2166136261U;
    for (wchar_t c : drive) {
      hash = (hash ^ static_cast<std::uint32_t>(towupper(c))) * 16777619U;
    }
    *volume = hash;
    return true;
  }
  SetLastError(ERROR_INVALID_NAME);
  return false;
}

}  // namespace

bool VolumeOf(HANDLE handle, DWORD* volume) {
  if (UnderWine()) return WineDriveOf(handle, volume);
  return GetVolumeInformationByHandleW(handle, nullptr, 0, volume, nullptr, nullptr, nullptr, 0) !=
         0;
}

bool AttributesOf(HANDLE handle, DWORD* attributes) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  *attributes = basic.FileAttributes;
  return true;
}

namespace {

// The class of FILE_DISPOSITION_INFO_EX, Windows 10's (MinGW's headers
// hide its name behind a version test that never holds).
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

}  // namespace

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
  // The older way refuses a read-only file: the attribute goes first.
  DWORD attributes = 0;
  if (AttributesOf(handle, &attributes) && (attributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO basic{};  // times of 0: unchanged
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) == 0
                               ? FILE_ATTRIBUTE_NORMAL
                               : attributes & ~FILE_ATTRIBUTE_READONLY;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO on_close{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &on_close, sizeof on_close) != 0;
}

NTSTATUS LookForReadOnly(HANDLE directory, const std::wstring& entry, bool* read_only) {
  UniqueHandle look;
  const NTSTATUS status = OpenIn(directory, entry, 0, kShareAll, FILE_OPEN, 0, &look);
  if (status < 0) return status;
  DWORD attributes = 0;
  *read_only = AttributesOf(look.get(), &attributes) && (attributes & FILE_ATTRIBUTE_READONLY);
  return status;
}

}  // namespace kestrane
