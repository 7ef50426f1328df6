#include "support/file_replace.h"

namespace kestrane {

int RemoveWithRetry(Platform& platform, const char* name, int retries) {
  for (int retries_made = 0;; ++retries_made) {
    int no_hold = -1;
    if (platform.Remove(name, &no_hold, nullptr) == 0) return 0;
    // Whatever the failure, a missing file included.
    if (retries_made >= retries) return -1;
    WaitBeforeRetry(platform);
  }
}

int RenameFile(Platform& platform, const char* old_name, const char* new_name) {
  return platform.Rename(old_name, new_name, nullptr);
}

namespace {

// Replaces through `replace` until it succeeds, fails otherwise than by a
// hold, or the retries are spent.
template <typename ReplaceOnce>
int Retry(Platform& platform, int retries, FileError* error, ReplaceOnce replace) {
  for (int retries_made = 0;; ++retries_made) {
    FileError failure;
    if (replace(&failure) == 0) return 0;
    if (failure.failure_class != FailureClass::AccessDenied || retries_made >= retries) {
      if (error != nullptr) *error = failure;
      return -1;
    }
    WaitBeforeRetry(platform);
  }
}

}  // namespace

int ReplaceWithRetry(Platform& platform, int directory, const char* source, int* source_held,
                     const char* target, int* target_held, int retries, FileError* error) {
  return Retry(platform, retries, error, [&](FileError* failure) {
    return platform.ReplaceAt(directory, source, source_held, target, target_held, failure);
  });
}

int ReplaceWithRetry(Platform& platform, const char* source, int* source_held, const char* target,
                     int* target_held, int retries, FileError* error) {
  return Retry(platform, retries, error, [&](FileError* failure) {
    return platform.Replace(source, source_held, target, target_held, failure);
  });
}

}  // namespace kestrane
