#include "support/windows/open.h"

#include <utility>

#include "support/windows/access.h"

namespace kestrane {

namespace {

// FILE_OPEN_IF of NtCreateFile (winternl.h has FILE_OPEN and FILE_CREATE).
constexpr ULONG kFileOpenIf = 0x00000003;

// How often a new file's creation starts again when another program put
// something at its name between the delete and the create.
constexpr int kMaxRecreates = 8;

ULONG ShareAccessOf(ShareMode share) {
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

// A file of a disk or nothing: a device, a directory or a reparse point (a
// link, opened as itself) is refused before anything is read from or
// written to it.
[[nodiscard]] int CheckRegular(HANDLE handle, FileError* error) {
  if (GetFileType(handle) != FILE_TYPE_DISK)
    return Fail(error, FailureClass::Other, Reason::Device);
  DWORD attributes = 0;
  if (!AttributesOf(handle, &attributes)) return FailWithLastError(error);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Fail(error, FailureClass::Other, Reason::Link);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Fail(error, FailureClass::Other, Reason::NotRegular);
  }
  return 0;
}

// Whether the file of `deleted` (marked for deletion) still stands at the
// name, waiting for its last holder to close it: Windows refuses an open of
// such a name (STATUS_DELETE_PENDING, which ErrorOf counts as a hold), Wine
// opens it as it is.
[[nodiscard]] bool DeletePending(HANDLE directory, const std::wstring& entry,
                                 const FileStatus& deleted) {
  UniqueHandle look;
  const NTSTATUS status = OpenIn(directory, entry, 0, kShareAll, FILE_OPEN, 0, &look);
  if (status == kStatusDeletePending) return true;
  if (status < 0) return false;
  FileStatus standing;
  return StatusOfHandle(look.get(), &standing, nullptr) == 0 && standing.SameFile(deleted);
}

// Removes what stands at the name as a name, a link as itself: 0 when
// nothing stands there now or its delete is granted (*deleted then names
// the file, which may wait for a holder that shares deleting), else -1
// (held: AccessDenied).
[[nodiscard]] int RemoveName(HANDLE directory, const std::wstring& entry, FileStatus* deleted,
                             FileError* error) {
  *deleted = FileStatus{};
  // Delete access, sharing everything: only a holder that does not share
  // delete refuses it. A link is opened as itself and goes as a name.
  UniqueHandle handle;
  const NTSTATUS status =
      OpenIn(directory, entry, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN, 0, &handle);
  if (status == kStatusObjectNameNotFound || status == kStatusNoSuchFile) return 0;
  if (status < 0) return FailWithStatus(status, error);
  DWORD attributes = 0;
  if (AttributesOf(handle.get(), &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Fail(error, FailureClass::Other, Reason::NotRegular);
  }
  // Best effort: a file whose identity cannot be read leaves *deleted
  // empty, and a pending delete of it is then not told from another
  // program's new file (the caller makes the file again, a few times).
  static_cast<void>(StatusOfHandle(handle.get(), deleted, nullptr));
  // Why it failed is read before the handle closes.
  if (!DeleteByHandle(handle.get())) return FailWithLastError(error);
  return 0;
}

// Creation::NewInPlace. The access list is set afterwards (CopyAccess),
// and the owner under Wine. Mostly nothing stands at the name: the file is
// made at once, and only a name that stands already is removed first.
[[nodiscard]] int OpenNew(HANDLE directory, const std::wstring& entry, ACCESS_MASK access,
                          ULONG share, FileHold* opened, FileError* error) {
  const ACCESS_MASK wanted = access | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
  const std::unique_ptr<BuiltDescriptor> own = OwnerOnlyDescriptor();
  FileStatus deleted;  // what the last removal deleted, once one did
  for (int attempt = 0;; ++attempt) {
    UniqueHandle handle;
    const NTSTATUS status =
        OpenIn(directory, entry, wanted, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &handle,
               own != nullptr ? own->get() : nullptr);
    if (status == kStatusObjectNameCollision) {
      // A file whose delete waits for its holder: waited for like a hold.
      if (deleted.file != 0 && DeletePending(directory, entry, deleted)) {
        return Fail(error, FailureClass::AccessDenied, Reason::Held);
      }
      // Something stands at the name (a killed run's file, or another
      // program's put there since the last removal): it goes, and the file
      // is made again.
      if (attempt + 1 < kMaxRecreates) {
        if (RemoveName(directory, entry, &deleted, error) != 0) return -1;
        continue;
      }
    }
    if (status < 0) return FailWithStatus(status, error);
    if (CheckRegular(handle.get(), error) != 0) return -1;
    opened->handle = std::move(handle);
    opened->access = wanted;
    opened->share = share;
    return 0;
  }
}

}  // namespace

int OpenEntry(HANDLE directory, const std::wstring& entry, Access access, Creation creation,
              ShareMode share, FileHold* opened, FileError* error) {
  const ACCESS_MASK wanted = access == Access::ReadOnly ? GENERIC_READ : GENERIC_WRITE;
  const ULONG sharing = ShareAccessOf(share);
  if (creation == Creation::NewInPlace) {
    return OpenNew(directory, entry, wanted, sharing, opened, error);
  }
  UniqueHandle handle;
  const NTSTATUS status = OpenIn(directory, entry, wanted, sharing,
                                 creation == Creation::ExistingOnly ? FILE_OPEN : kFileOpenIf,
                                 FILE_NON_DIRECTORY_FILE, &handle);
  if (status < 0) return FailWithStatus(status, error);
  if (CheckRegular(handle.get(), error) != 0) return -1;
  opened->handle = std::move(handle);
  opened->access = wanted;
  opened->share = sharing;
  return 0;
}

int CreateEntry(HANDLE directory, const std::wstring& entry, FileError* error) {
  // Shares reading and writing, as any open that denies nothing; deleting
  // stays unshared, as for every open, for the moment it lasts.
  UniqueHandle made;
  const NTSTATUS status =
      OpenIn(directory, entry, GENERIC_WRITE, ShareAccessOf(ShareMode::DenyNone), FILE_CREATE,
             FILE_NON_DIRECTORY_FILE, &made);
  if (status >= 0) return 0;
  if (status == kStatusObjectNameCollision) return 1;
  return FailWithStatus(status, error);
}

}  // namespace kestrane
