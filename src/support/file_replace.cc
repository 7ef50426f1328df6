/*
 * Repeats Directory::Replace until it succeeds, fails for good or runs out of attempts.
 */
#include "support/file_replace.h"

namespace kestrane {

int ReplaceWithRetry(Platform& platform, Directory& directory, const char* source,
                     File* source_held, const char* target, File* target_held, Attempts& attempts,
                     FileError* error) {
  for (;;) {
    FileError failure;
    if (directory.Replace(source, source_held, target, target_held, &failure) == 0) return 0;
    // The class is tested first, so a failure that waiting cannot cure never reaches
    // WaitForAnother.
    if (failure.failure_class != FailureClass::AccessDenied || !attempts.WaitForAnother(platform)) {
      if (error != nullptr) *error = failure;
      return -1;
    }
  }
}

}  // namespace kestrane
