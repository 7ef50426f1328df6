#include "nodelist/busy_flag.h"

#include <optional>

namespace kestrane {

BusyFlag::BusyFlag(Directory& directory, const char* base_entry, const char* base_name, Use use)
    : use_(use), directory_(directory) {
  static_cast<void>(DeriveName(base_name, ".BSY", ExtensionRule::Replace, file_name_));
  static_cast<void>(DeriveName(base_entry, ".BSY", ExtensionRule::Replace, entry_));
}

BusyFlag::~BusyFlag() { Release(); }

BusyFlag::Step BusyFlag::TryAcquire(FileError* error) {
  if (held()) return Step::Held;
  if (file_name_[0] == '\0' || entry_[0] == '\0') {
    if (error != nullptr) *error = FileError{FailureClass::Other, Reason::NameTooLong};
    return Step::Failed;
  }

  if (const std::optional<Step> ended = Create(error)) return *ended;
  if (file_ != nullptr) return Step::Held;  // made and held in one step

  // Hold step. NotFound is waited out too: a holder that released and
  // deleted the flag between our two steps, so the next creation step
  // makes it again. AccessDenied is a writer holding the index to itself
  // (the layer reports a share-mode refusal that way).
  FileError failure;
  file_ = directory_.Open(entry_, Access::ReadOnly, Creation::ExistingOnly, ShareMode::DenyWrite,
                          &failure);
  if (file_ != nullptr) return Step::Held;
  // A flag whose permissions keep this user out (left by another user) can
  // be neither held nor checked and deleted: its owner is named, for the
  // operator to remove it. A reader that changes nothing goes without it.
  if (use_ == Use::ChangeNothing && IsLackOfAccess(failure)) {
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

std::optional<BusyFlag::Step> BusyFlag::Create(FileError* error) {
  // Creation step. A flag that cannot be made where it would go (no such
  // directory, no permission to write there, a read-only file system, a
  // link or a FIFO at the name) fails at once: no wait changes that. A
  // refusal by another process's hold is for the hold step to wait out.
  // The look whether it exists and the creation are one step: the file is
  // made only where nothing stands, and held at once where the system can
  // (else let go of, for the hold step).
  FileError failure;
  const int made = directory_.CreateAndHold(entry_, ShareMode::DenyWrite, &file_, &failure);
  if (made < 0 && failure.failure_class != FailureClass::AccessDenied) {
    if (error != nullptr) *error = failure;
    return use_ == Use::ChangeNothing && IsLackOfAccess(failure) ? Step::GoneWithout : Step::Failed;
  }
  if (made == 0) created_ = true;
  return std::nullopt;
}

void BusyFlag::Release() {
  if (file_ == nullptr) return;
  // A reader that changes nothing leaves a flag that was there before it,
  // a stale one too, for a run to delete.
  if (use_ == Use::ChangeNothing && !created_) {
    file_.reset();
    return;
  }
  // Deleted through our own hold, which does not count: refused while
  // another process still holds the flag, so that the last holder to
  // release deletes it, and never done to a file that another program put
  // at the name since. The hold ends after.
  static_cast<void>(directory_.Remove(entry_, file_.get(), nullptr));
  file_.reset();
}

}  // namespace kestrane
