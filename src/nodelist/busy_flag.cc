#include "nodelist/busy_flag.h"

namespace kestrane {

BusyFlag::BusyFlag(Platform& platform, int directory, const char* base_entry, const char* base_name)
    : platform_(platform), directory_(directory) {
  DeriveName(base_name, ".BSY", ExtensionRule::Replace, file_name_);
  DeriveName(base_entry, ".BSY", ExtensionRule::Replace, entry_);
}

BusyFlag::BusyFlag(Platform& platform, const char* base_name) : platform_(platform) {
  DeriveName(base_name, ".BSY", ExtensionRule::Replace, file_name_);
  entry_[0] = '\0';
  ResolvedName placed;
  if (base_name == nullptr ||
      platform_.Resolve(kWorkingDirectory, base_name, LastLink::Kept, &placed, &unplaced_) != 0) {
    return;
  }
  directory_ = own_directory_ = placed.directory;
  DeriveName(placed.entry.c_str(), ".BSY", ExtensionRule::Replace, entry_);
}

BusyFlag::~BusyFlag() {
  Release();
  if (own_directory_ != -1) platform_.Close(own_directory_);
}

int BusyFlag::Acquire(int attempts, FileError* error) {
  for (int count = 1;; ++count) {
    switch (TryAcquire(error)) {
      case Step::Held:
        return 0;
      case Step::Failed:
        return -1;
      case Step::Busy:
        if (count >= attempts) return -1;
        WaitBeforeRetry(platform_);
        break;
    }
  }
}

BusyFlag::Step BusyFlag::TryAcquire(FileError* error) {
  if (held()) return Step::Held;
  if (directory_ == -1) {
    if (error != nullptr) *error = unplaced_;
    return Step::Failed;
  }
  if (file_name_[0] == '\0' || entry_[0] == '\0') {
    if (error != nullptr) *error = FileError{FailureClass::Other, kErrorNameTooLong};
    return Step::Failed;
  }

  // Creation step. A flag that cannot be made where it would go (no such
  // directory, no permission to write there, a read-only file system, a
  // link or a FIFO at the name) fails at once: no wait changes that. A
  // refusal by another process's hold is for the hold step to wait out.
  if (!platform_.ExistsAt(directory_, entry_)) {
    FileError failure;
    const int created = platform_.OpenAt(directory_, entry_, Access::WriteOnly,
                                         Creation::CreateIfMissing, ShareMode::DenyNone, &failure);
    if (created != -1) {
      platform_.Close(created);
    } else if (failure.failure_class != FailureClass::AccessDenied) {
      if (error != nullptr) *error = failure;
      return Step::Failed;
    }
  }

  // Hold step. NotFound is waited out too: a holder that released and
  // deleted the flag between our two steps, so the next creation step
  // makes it again. AccessDenied is a writer holding the index to itself
  // (the layer reports a share-mode refusal that way).
  FileError failure;
  const int opened = platform_.OpenAt(directory_, entry_, Access::ReadOnly, Creation::ExistingOnly,
                                      ShareMode::DenyWrite, &failure);
  if (opened != -1) {
    handle_ = opened;
    return Step::Held;
  }
  if (error != nullptr) *error = failure;
  return failure.failure_class == FailureClass::AccessDenied ||
                 failure.failure_class == FailureClass::NotFound
             ? Step::Busy
             : Step::Failed;
}

void BusyFlag::Release() {
  if (handle_ == -1) return;
  platform_.Close(handle_);
  handle_ = -1;
  // Refused while another process still holds the flag; the last holder to
  // release deletes it.
  int no_hold = -1;
  platform_.RemoveAt(directory_, entry_, &no_hold, nullptr);
}

}  // namespace kestrane
