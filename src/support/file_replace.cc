/*
 * Runs one replace per attempt and turns the outcome into 0 or -1.
 */
#include "support/file_replace.h"

namespace kestrane {

int ReplaceWithRetry(Platform& platform, Directory& directory, const char* source,
                     File* source_held, const char* target, File* target_held, Attempts& attempts,
                     FileError* error) {
  enum class Outcome { Done, Failed, Refused };
  const Outcome outcome = RetryEachSecond(platform, Outcome::Refused, [&] {
    FileError failure;
    if (directory.Replace(source, source_held, target, target_held, &failure) == 0) {
      return Outcome::Done;
    }
    // The class is tested first, so only a refusal asks attempts for another try.
    if (failure.failure_class == FailureClass::AccessDenied && attempts.Another()) {
      return Outcome::Refused;
    }
    // Written only when giving up, so a replace that succeeds after refusals leaves *error
    // untouched.
    if (error != nullptr) *error = failure;
    return Outcome::Failed;
  });
  return outcome == Outcome::Done ? 0 : -1;
}

}  // namespace kestrane
