#include "support/windows_replace.h"

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace kestrane {

namespace {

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

// Whether `entry` still names the file of `held`.
bool StillNames(HANDLE directory, const std::wstring& entry, HANDLE held) {
  UniqueHandle look;
  if (OpenIn(directory, entry, 0, kShareAll, FILE_OPEN, 0, &look) < 0) return false;
  FileStatus named;
  FileStatus own;
  return StatusOfHandle(look.get(), &named, nullptr) == 0 &&
         StatusOfHandle(held, &own, nullptr) == 0 && named.SameFile(own);
}

// Takes back the hold `held` let go of for one act on `entry`: opened again
// with its own access and sharing, and only while the name still names the
// file that `before` describes, unchanged (its size, modification and
// change time). If not, what was held is no longer the file at the name:
// kErrorMoved, and the hold stays empty.
int TakeBack(HANDLE directory, const std::wstring& entry, const FileStatus& before, FileHold* held,
             FileError* error) {
  UniqueHandle again;
  FileStatus after;
  if (OpenIn(directory, entry, held->access, held->share, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
             &again) < 0 ||
      StatusOfHandle(again.get(), &after, nullptr) != 0 || !after.SameFile(before) ||
      after.size != before.size || after.modified != before.modified ||
      after.changed != before.changed) {
    return Fail(error, FailureClass::Other, kErrorMoved);
  }
  held->handle = std::move(again);
  return 0;
}

// After a refused replace: why. The same refusal comes for a hold and for
// a lasting cause; the target's name tells them apart. Opened for deleting
// and sharing everything, it is refused by the share mode of a holder that
// does not share delete, and by nothing else that goes away by itself.
FileError WhyRefused(HANDLE directory, const std::wstring& target) {
  UniqueHandle probe;
  const NTSTATUS probed = OpenIn(directory, target, DELETE, kShareAll, FILE_OPEN, 0, &probe);
  if (probed >= 0) return {FailureClass::Other, ERROR_ACCESS_DENIED};
  if (probed == kStatusSharingViolation || probed == kStatusDeletePending) {
    return {FailureClass::AccessDenied, kErrorHeld};
  }
  return ErrorOf(probed);
}

}  // namespace

int RemoveEntry(HANDLE directory, const std::wstring& entry, FileHold* held, FileError* error) {
  const bool holding = held != nullptr && held->handle.valid();
  FileStatus before;
  if (holding) {
    if (StatusOfHandle(held->handle.get(), &before, nullptr) != 0 ||
        !StillNames(directory, entry, held->handle.get())) {
      return Fail(error, FailureClass::Other, kErrorMoved);
    }
    // Our own hold shares no delete: it ends for the delete, and is taken
    // back should the delete be refused.
    held->handle.Reset();
  }
  FileError why;
  {
    UniqueHandle handle;
    const NTSTATUS status = OpenIn(directory, entry, DELETE, kShareAll, FILE_OPEN, 0, &handle);
    if (status >= 0) {
      FILE_DISPOSITION_INFO on_close{TRUE};
      if (SetFileInformationByHandle(handle.get(), FileDispositionInfo, &on_close,
                                     sizeof on_close)) {
        return 0;  // the name goes as the handle closes
      }
      FailWithLastError(&why);
    } else {
      why = ErrorOf(status);
    }
  }
  if (holding && TakeBack(directory, entry, before, held, error) != 0) return -1;
  return Fail(error, why.failure_class, why.code);
}

int ReplaceEntry(HANDLE directory, const std::wstring& source, FileHold* source_held,
                 const std::wstring& target, FileHold* target_held, FileError* error) {
  // The file that takes the name, opened with delete access: our own hold,
  // or an open of ours that shares nothing (refused while anyone holds it).
  UniqueHandle own_open;
  HANDLE moving = INVALID_HANDLE_VALUE;
  if (source_held != nullptr && source_held->handle.valid()) {
    moving = source_held->handle.get();
    if (!StillNames(directory, source, moving)) {
      return Fail(error, FailureClass::Other, kErrorMoved);
    }
  } else {
    const NTSTATUS status =
        OpenIn(directory, source, DELETE, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &own_open);
    if (status < 0) return FailWithStatus(status, error);
    moving = own_open.get();
  }

  // The routing file, as it is held: its identity and state, to be checked
  // again when it is taken back after a refused attempt.
  const bool holding = target_held != nullptr && target_held->handle.valid();
  FileStatus before;
  if (holding && (StatusOfHandle(target_held->handle.get(), &before, nullptr) != 0 ||
                  !StillNames(directory, target, target_held->handle.get()))) {
    return Fail(error, FailureClass::Other, kErrorMoved);
  }
  // A read-only file cannot be replaced, and no wait changes that.
  bool read_only = false;
  if (LookForReadOnly(directory, target, &read_only) >= 0 && read_only) {
    return Fail(error, FailureClass::Other, ERROR_ACCESS_DENIED);
  }

  // The attempt without our hold of the routing file, which shares no
  // delete and would refuse the move like anyone's. A refusal that the
  // target's name does not show as another's hold may be one that has just
  // ended: one more attempt at once tells.
  if (holding) target_held->handle.Reset();
  FileError why;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const NTSTATUS status = RenameByHandle(moving, directory, target, true);
    if (status >= 0) return 0;
    if (status != kStatusAccessDenied && status != kStatusSharingViolation &&
        status != kStatusCannotDelete) {
      why = ErrorOf(status);
      break;
    }
    why = WhyRefused(directory, target);
    if (why.code != ERROR_ACCESS_DENIED) break;
  }
  own_open.Reset();

  // The routing file held again before any wait, and only if it is still
  // the file that was read, unchanged. If not, what was read is no longer
  // the routing file.
  if (holding && TakeBack(directory, target, before, target_held, error) != 0) return -1;
  return Fail(error, why.failure_class, why.code);
}

}  // namespace kestrane
