#include "nodelist/busy_flag.h"

#include <utility>

#include "support/attempts.h"

namespace kestrane {

BusyFlag::BusyFlag(Platform& platform, Directory& directory, const char* base_entry,
                   const char* base_name, Use use)
    : platform_(platform), use_(use), directory_(&directory) {
  // A name that does not fit is left empty, which TryAcquire reports.
  static_cast<void>(DeriveName(base_name, ".BSY", ExtensionRule::Replace, file_name_));
  static_cast<void>(DeriveName(base_entry, ".BSY", ExtensionRule::Replace, entry_));
}

BusyFlag::BusyFlag(Platform& platform, const char* base_name) : platform_(platform) {
  // As above: a name that does not fit is left empty for TryAcquire.
  static_cast<void>(DeriveName(base_name, ".BSY", ExtensionRule::Replace, file_name_));
  entry_[0] = '\0';
  ResolvedName placed;
  if (base_name == nullptr ||
      platform_.Resolve(nullptr, base_name, LastLink::Kept, &placed, &unplaced_) != 0) {
    return;
  }
  own_directory_ = std::move(placed.directory);
  directory_ = own_directory_.get();
  static_cast<void>(DeriveName(placed.entry.c_str(), ".BSY", ExtensionRule::Replace, entry_));
}

BusyFlag::~BusyFlag() { Release(); }

int BusyFlag::Acquire(int attempts, FileError* error) {
  Attempts steps = Attempts::Total(attempts);
  for (;;) {
    switch (TryAcquire(error)) {
      case Step::Held:
        return 0;
      case Step::Failed:
      case Step::GoneWithout:
        return -1;
      case Step::Busy:
        if (!steps.WaitForAnother(platform_)) return -1;
        break;
    }
  }
}

BusyFlag::Step BusyFlag::TryAcquire(FileError* error) {
  if (held()) return Step::Held;
  if (directory_ == nullptr) {
    if (error != nullptr) *error = unplaced_;
    return Step::Failed;
  }
  if (file_name_[0] == '\0' || entry_[0] == '\0') {
    if (error != nullptr) *error = FileError{FailureClass::Other, Reason::NameTooLong};
    return Step::Failed;
  }

  // Creation step. A flag that cannot be made where it would go (no such
  // directory, no permission to write there, a read-only file system, a
  // link or a FIFO at the name) fails at once: no wait changes that. A
  // refusal by another process's hold is for the hold step to wait out.
  const bool reader = use_ == Use::ChangeNothing;
  if (!directory_->Exists(entry_)) {
    FileError failure;
    const bool created = directory_->Open(entry_, Access::WriteOnly, Creation::CreateIfMissing,
                                          ShareMode::DenyNone, &failure) != nullptr;
    if (!created && failure.failure_class != FailureClass::AccessDenied) {
      if (error != nullptr) *error = failure;
      return reader && IsLackOfAccess(failure) ? Step::GoneWithout : Step::Failed;
    }
    created_ = created;
  }

  // Hold step. NotFound is waited out too: a holder that released and
  // deleted the flag between our two steps, so the next creation step
  // makes it again. AccessDenied is a writer holding the index to itself
  // (the layer reports a share-mode refusal that way).
  FileError failure;
  file_ = directory_->Open(entry_, Access::ReadOnly, Creation::ExistingOnly, ShareMode::DenyWrite,
                           &failure);
  if (file_ != nullptr) return Step::Held;
  // A flag whose permissions keep this user out (left by another user) can
  // be neither held nor checked and deleted: its owner is named, for the
  // operator to remove it. A reader that changes nothing goes without it.
  if (reader && IsLackOfAccess(failure)) {
    if (error != nullptr) *error = failure;
    return Step::GoneWithout;
  }
  if (failure.failure_class == FailureClass::Other && failure.owner >= 0) {
    failure.reason = Reason::Uncheckable;
    failure.system_code = 0;
  }
  if (error != nullptr) *error = failure;
  if (failure.failure_class == FailureClass::AccessDenied ||
      failure.failure_class == FailureClass::NotFound) {
    return Step::Busy;
  }
  return Step::Failed;
}

void BusyFlag::Release() {
  if (file_ == nullptr) return;
  file_.reset();
  // A reader that changes nothing leaves a flag that was there before it,
  // a stale one too, for a run to delete.
  if (use_ == Use::ChangeNothing && !created_) return;
  // Best effort: refused while another process still holds the flag, and
  // the last holder to release deletes it.
  static_cast<void>(directory_->Remove(entry_, nullptr, nullptr));
}

}  // namespace kestrane
