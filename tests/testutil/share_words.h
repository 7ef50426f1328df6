// The words the helper programs (hold_file, open_racer) take for an access,
// a creation and a share mode on their command lines.
#ifndef KESTRANE_TESTS_TESTUTIL_SHARE_WORDS_H_
#define KESTRANE_TESTS_TESTUTIL_SHARE_WORDS_H_

#include <cstring>

#include "support/seam/platform.h"

namespace kestrane::test {

// "r" or "w".
inline bool ParseAccess(const char* word, Access* access) {
  if (std::strcmp(word, "r") == 0) {
    *access = Access::ReadOnly;
  } else if (std::strcmp(word, "w") == 0) {
    *access = Access::WriteOnly;
  } else {
    return false;
  }
  return true;
}

// "existing", "create" or "truncate".
inline bool ParseCreation(const char* word, Creation* creation) {
  if (std::strcmp(word, "existing") == 0) {
    *creation = Creation::ExistingOnly;
  } else if (std::strcmp(word, "create") == 0) {
    *creation = Creation::CreateIfMissing;
  } else if (std::strcmp(word, "truncate") == 0) {
    *creation = Creation::NewInPlace;
  } else {
    return false;
  }
  return true;
}

// "none", "write" or "readwrite": what the open denies others.
inline bool ParseShare(const char* word, ShareMode* share) {
  if (std::strcmp(word, "none") == 0) {
    *share = ShareMode::DenyNone;
  } else if (std::strcmp(word, "write") == 0) {
    *share = ShareMode::DenyWrite;
  } else if (std::strcmp(word, "readwrite") == 0) {
    *share = ShareMode::DenyReadWrite;
  } else {
    return false;
  }
  return true;
}

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_SHARE_WORDS_H_
