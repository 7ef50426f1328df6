// The atomic replace of a file, with its retries.
#ifndef KESTRANE_SUPPORT_FILE_REPLACE_H_
#define KESTRANE_SUPPORT_FILE_REPLACE_H_

#include "support/attempts.h"
#include "support/seam/platform.h"

namespace kestrane {

// Directory::Replace, attempted again while another process's hold
// refuses it, as often as `attempts` allow, one wait before each further
// attempt; any other failure ends it at once. 0 when `target` now names the
// file that was `source`; -1 with the last attempt's failure in *error
// (when not null).
[[nodiscard]] int ReplaceWithRetry(Platform& platform, Directory& directory, const char* source,
                                   File* source_held, const char* target, File* target_held,
                                   Attempts& attempts, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_FILE_REPLACE_H_
