#include "support/windows/replace.h"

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

// FILE_RENAME_INFORMATION_EX (FileRenameInformationEx, Windows 10 1709 and
// later), which SetFileInformationByHandle takes as FileRenameInfoEx: flags
// in place of the one switch.
struct RenameInformationEx {
  ULONG flags;
  HANDLE root_directory;
  ULONG name_length;  // in bytes
  WCHAR name[1];
};
constexpr ULONG kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

// FILE_PROCESS_IDS_USING_FILE_INFORMATION: the processes that have a file
// open, as the file system counts its opens.
constexpr auto kFileProcessIdsUsingFile = static_cast<FILE_INFORMATION_CLASS>(47);
constexpr ULONG kListedProcesses = 32;
struct ProcessIdsUsingFile {
  ULONG count;
  ULONG_PTR ids[kListedProcesses];
};

// The answers of a system or file system that does not know an
// information class or its flags: there, the call is not attempted again
// in another form, the older way is taken.
[[nodiscard]] bool Unsupported(NTSTATUS status) {
  return status == kStatusNotImplemented || status == kStatusInvalidInfoClass ||
         status == kStatusNotSupported || status == kStatusInvalidParameter;
}

// A rename of the open file `file` to `entry` in `directory`, by handle: the
// file stays open, and held, through it. The system's status.
[[nodiscard]] NTSTATUS RenameByHandle(HANDLE file, HANDLE directory, const std::wstring& entry,
                                      bool replace) {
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

// The same with POSIX semantics: the file at `entry` is replaced even while
// programs that share deleting have it open (they keep the old file,
// nameless), as a rename replaces a file on POSIX systems.
[[nodiscard]] NTSTATUS RenameByHandlePosix(HANDLE file, HANDLE directory,
                                           const std::wstring& entry) {
  const std::size_t bytes = offsetof(RenameInformationEx, name) + entry.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<RenameInformationEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = directory;
  info->name_length = static_cast<ULONG>(entry.size() * sizeof(wchar_t));
  std::memcpy(info->name, entry.data(), entry.size() * sizeof(wchar_t));
  // The class is past the end of the headers' FILE_INFORMATION_CLASS, so
  // the call is taken from ntdll with the class as the number it is.
  using SetInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  static const auto set_information = reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
  if (set_information == nullptr) return kStatusNotImplemented;
  IO_STATUS_BLOCK io{};
  return set_information(file, &io, info, static_cast<ULONG>(bytes), kFileRenameInformationEx);
}

// Whether `entry` still names the file that `held` describes, as the
// caller read it from its hold of that entry. The hold and the entry,
// opened as itself, are in `directory`, so on its volume: the volume's
// serial number is the hold's, not asked again.
[[nodiscard]] bool StillNames(HANDLE directory, const std::wstring& entry, const FileStatus& held) {
  UniqueHandle look;
  if (OpenIn(directory, entry, 0, kShareAll, FILE_OPEN, 0, &look) < 0) return false;
  FileStatus named;
  return StatusOfHandleOnVolume(look.get(), static_cast<DWORD>(held.device), &named, nullptr) ==
             0 &&
         named.SameFile(held);
}

// Takes back the hold `held` let go of for one act on `entry`: opened again
// with its own access and sharing, and only while the name still names the
// file that `before` describes, unchanged (its size, modification and
// change time). If not, what was held is no longer the file at the name:
// Reason::Moved, and the hold stays empty.
[[nodiscard]] int TakeBack(HANDLE directory, const std::wstring& entry, const FileStatus& before,
                           FileHold* held, FileError* error) {
  UniqueHandle again;
  FileStatus after;
  if (OpenIn(directory, entry, held->access, held->share, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
             &again) < 0 ||
      StatusOfHandle(again.get(), &after, nullptr) != 0 || !after.SameFile(before) ||
      after.size != before.size || after.modified != before.modified ||
      after.changed != before.changed) {
    return Fail(error, FailureClass::Other, Reason::Moved);
  }
  held->handle = std::move(again);
  return 0;
}

enum class OtherHolders { Some, None, Unknown };

// Whether a process other than this one has the file at `entry` open, in
// any way (with no data access at all, or sharing everything), as the file
// system keeps count of its opens. Unknown where the system or the file
// system does not keep that list (Wine, some network file systems).
OtherHolders OthersHolding(HANDLE directory, const std::wstring& entry) {
  UniqueHandle look;
  if (OpenIn(directory, entry, 0, kShareAll, FILE_OPEN, 0, &look) < 0) {
    return OtherHolders::Unknown;
  }
  ProcessIdsUsingFile listed{};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryInformationFile(look.get(), &io, &listed, sizeof listed, kFileProcessIdsUsingFile);
  // More processes than the list holds: others among them.
  if (status == kStatusInfoLengthMismatch || status == kStatusBufferOverflow) {
    return OtherHolders::Some;
  }
  if (status < 0) return OtherHolders::Unknown;
  const ULONG_PTR own = GetCurrentProcessId();
  for (ULONG i = 0; i < listed.count && i < kListedProcesses; ++i) {
    if (listed.ids[i] != own) return OtherHolders::Some;
  }
  return OtherHolders::None;
}

// After a refused replace: why. Windows refuses a replace with the same
// code for every open of the target (whatever its access and sharing) and
// for a cause that lasts. First the system's list of the processes that
// have the file open: another's open is a hold. Without one (or with only
// this process on it), the causes that last show in an open for what the
// replace needs, deleting and writing, sharing nothing: refused for its
// access (the file's security, an immutable file under Wine) or as a
// directory, they fail at once; refused by sharing, another program holds
// the file. Granted, nothing that lasts is in the way (the read-only
// attribute was looked at before the attempt): what refused the replace is
// an open that no share mode shows, waited for like any hold.
FileError WhyRefused(HANDLE directory, const std::wstring& target) {
  if (OthersHolding(directory, target) == OtherHolders::Some) {
    return {FailureClass::AccessDenied, Reason::Held};
  }
  UniqueHandle probe;
  const NTSTATUS probed = OpenIn(directory, target, DELETE | FILE_WRITE_DATA, 0, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE, &probe);
  if (probed >= 0) return {FailureClass::AccessDenied, Reason::Held};
  return ErrorOf(probed);
}

// The replace with POSIX semantics while the routing file stays held, so
// that no writer gets in between the last read and the replace: the hold
// moves, with no moment between, to an open of the same access that shares
// deleting too (it agrees with the hold, which shares reading), and the
// rename replaces the file under it. 0 when done (*held then keeps that
// open, for the caller to let go of). Else *held is back in its own
// sharing, again with no moment between, and: 1 where the system or the
// file system cannot, or the refusal is not plainly another's hold (the
// older way then tells); -1 with *error for another program's hold
// (AccessDenied, Reason::Held), or when the routing file is no longer the one
// that was held (Reason::Moved, the hold empty).
[[nodiscard]] int ReplaceHolding(HANDLE moving, HANDLE directory, const std::wstring& target,
                                 const FileStatus& before, FileHold* held, FileError* error) {
  const ULONG sharing_delete = held->share | FILE_SHARE_DELETE;
  UniqueHandle open_for_it;
  FileStatus now;
  if (OpenIn(directory, target, held->access, sharing_delete, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
             &open_for_it) < 0) {
    return 1;  // refused by another program's open: the older way tells why
  }
  if (StatusOfHandle(open_for_it.get(), &now, nullptr) != 0 || !now.SameFile(before)) {
    return Fail(error, FailureClass::Other, Reason::Moved);
  }
  UniqueHandle own = std::move(held->handle);
  own.Reset();
  const NTSTATUS status = RenameByHandlePosix(moving, directory, target);
  if (status >= 0) {
    held->handle = std::move(open_for_it);
    held->share = sharing_delete;
    return 0;
  }
  // Held again in its own sharing before the open that shares deleting
  // goes: the two agree.
  if (TakeBack(directory, target, before, held, error) != 0) return -1;
  if (Unsupported(status)) return 1;
  // Refused: another program's open that shares no deleting is waited for
  // without letting go of the file at all; anything else the older way
  // tells.
  if (OthersHolding(directory, target) == OtherHolders::Some) {
    return Fail(error, FailureClass::AccessDenied, Reason::Held);
  }
  return 1;
}

// The file that takes the name, opened with delete access: our own hold,
// or an open of ours that shares nothing (refused while anyone holds it),
// kept in *own_open. 0 with *moving its handle, or -1.
int OpenMoving(HANDLE directory, const std::wstring& source, FileHold* source_held,
               UniqueHandle* own_open, HANDLE* moving, FileError* error) {
  if (source_held != nullptr && source_held->handle.valid()) {
    *moving = source_held->handle.get();
    FileStatus held;
    if (StatusOfHandle(*moving, &held, nullptr) != 0 || !StillNames(directory, source, held)) {
      return Fail(error, FailureClass::Other, Reason::Moved);
    }
    return 0;
  }
  const NTSTATUS status =
      OpenIn(directory, source, DELETE, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, own_open);
  if (status < 0) return FailWithStatus(status, error);
  *moving = own_open->get();
  return 0;
}

// The move of `moving` to `target` the older way, without our hold of the
// routing file. A refusal that looks like one that lasts may be a hold that
// has just ended: one more attempt at once tells. true when moved, else
// false with why in *why.
bool RenameTheOlderWay(HANDLE moving, HANDLE directory, const std::wstring& target,
                       FileError* why) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // With POSIX semantics where the system has them (a holder that shares
    // deleting is then no hindrance), else as Windows always replaced.
    NTSTATUS status = RenameByHandlePosix(moving, directory, target);
    if (Unsupported(status)) status = RenameByHandle(moving, directory, target, true);
    if (status >= 0) return true;
    if (status != kStatusAccessDenied && status != kStatusSharingViolation &&
        status != kStatusCannotDelete) {
      *why = ErrorOf(status);
      return false;
    }
    *why = WhyRefused(directory, target);
    if (why->system_code != ERROR_ACCESS_DENIED) return false;
  }
  return false;
}

}  // namespace

int RemoveEntry(HANDLE directory, const std::wstring& entry, FileHold* held,
                const FileStatus* held_status, FileError* error) {
  const bool holding = held != nullptr && held->handle.valid();
  FileStatus before;
  if (holding) {
    if (held_status != nullptr) {
      before = *held_status;
    } else if (StatusOfHandle(held->handle.get(), &before, nullptr) != 0) {
      return Fail(error, FailureClass::Other, Reason::Moved);
    }
    if (!StillNames(directory, entry, before)) {
      return Fail(error, FailureClass::Other, Reason::Moved);
    }
    // A hold with delete access of its own (the temporary file's) deletes
    // its file itself: what goes is the very file held, with no open of
    // the name between, and the name goes as the hold ends.
    if ((held->access & DELETE) != 0 && DeleteByHandle(held->handle.get())) {
      held->handle.Reset();
      return 0;
    }
    // Our own hold shares no delete: it ends for the delete, and is taken
    // back should the delete be refused.
    held->handle.Reset();
  }
  FileError why;
  {
    UniqueHandle handle;
    const NTSTATUS status =
        OpenIn(directory, entry, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN, 0, &handle);
    if (status >= 0) {
      // A read-only file goes like any other, as a name goes on POSIX
      // systems whatever the file's mode (a stale busy flag that a program
      // left read-only stays no longer).
      if (DeleteByHandle(handle.get())) return 0;  // the name goes as the handle closes
      FailWithLastError(&why);
    } else {
      why = ErrorOf(status);
    }
  }
  if (holding && TakeBack(directory, entry, before, held, error) != 0) return -1;
  return Fail(error, why);
}

int ReplaceEntry(HANDLE directory, const std::wstring& source, FileHold* source_held,
                 const std::wstring& target, FileHold* target_held, FileError* error) {
  UniqueHandle own_open;
  HANDLE moving = INVALID_HANDLE_VALUE;
  if (OpenMoving(directory, source, source_held, &own_open, &moving, error) != 0) return -1;

  // The routing file, as it is held: its identity and state, to be checked
  // again when it is taken back after a refused attempt.
  const bool holding = target_held != nullptr && target_held->handle.valid();
  FileStatus before;
  if (holding && (StatusOfHandle(target_held->handle.get(), &before, nullptr) != 0 ||
                  !StillNames(directory, target, before))) {
    return Fail(error, FailureClass::Other, Reason::Moved);
  }
  // A read-only file cannot be replaced, and no wait changes that.
  bool read_only = false;
  if (LookForReadOnly(directory, target, &read_only) >= 0 && read_only) {
    return Fail(error, FailureClass::Other, ERROR_ACCESS_DENIED);
  }

  // Where the system replaces with POSIX semantics, the routing file stays
  // held through the replace, and a holder that shares deleting is no
  // hindrance.
  if (holding) {
    const int held_through = ReplaceHolding(moving, directory, target, before, target_held, error);
    if (held_through <= 0) return held_through;
  }

  // The older way, without our hold of the routing file, which shares no
  // delete and would refuse the move like anyone's: from here to the
  // rename, a writer could get in (docs/share-modes.md measures the
  // moment).
  if (holding) target_held->handle.Reset();
  FileError why;
  if (RenameTheOlderWay(moving, directory, target, &why)) return 0;
  own_open.Reset();

  // The routing file held again before any wait, and only if it is still
  // the file that was read, unchanged. If not, what was read is no longer
  // the routing file.
  if (holding && TakeBack(directory, target, before, target_held, error) != 0) return -1;
  return Fail(error, why);
}

}  // namespace kestrane
