// The names of one pass over the routing file: where the routing file and
// its temporary file are, found once and kept open for the pass.
#ifndef KESTRANE_APP_PASS_NAMES_H_
#define KESTRANE_APP_PASS_NAMES_H_

#include <string>

#include "support/attempts.h"
#include "support/file_failure.h"
#include "support/file_name.h"
#include "support/seam/platform.h"

namespace kestrane {

// The names of one pass: the routing file's directory, held for the pass,
// and the routing file and its temporary file in it.
class PassNames {
 public:
  explicit PassNames(Platform& platform) : platform_(platform) {}

  // Resolves route_name. A routing file that is a symbolic link stays one:
  // its target is rewritten, with the temporary file beside the target.
  // Everything else the pass does happens in the directory found here,
  // never by the name again. 0, or -1 with *failure.
  [[nodiscard]] int Resolve(const char* route_name, FileFailure* failure);

  Directory& directory() const { return *placed_.directory; }
  const char* route_entry() const { return placed_.entry.c_str(); }
  const char* temp_entry() const { return temp_entry_; }
  // The two files as messages name them.
  const char* route() const { return route_.c_str(); }
  const char* temp() const { return temp_; }

  // The failure of an act on `file` in the directory, after `attempts` (or
  // at the first): when another program kept the directory's lock, the
  // directory is what was held, and it is named.
  FileFailure FailureOf(const char* file, const FileError& error,
                        const Attempts* attempts = nullptr) const;

  // The failure of a replace that other programs' renames tangled: what
  // stands at each of the two names now, by the status of the rewrite
  // (`copy`) and of the routing file as it was read (`read`); null when
  // they could not be had.
  [[nodiscard]] FileFailure TangledFailure(const FileStatus* copy, const FileStatus* read) const;

 private:
  Platform& platform_;
  ResolvedName placed_;  // the routing file's directory (held) and name in it
  std::string route_;
  char temp_[kNameBufferSize] = {};
  char temp_entry_[kNameBufferSize] = {};
};

}  // namespace kestrane

#endif  // KESTRANE_APP_PASS_NAMES_H_
