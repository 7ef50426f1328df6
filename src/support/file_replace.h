// Deletes, renames and the atomic replace, with their retries.
#ifndef KESTRANE_SUPPORT_FILE_REPLACE_H_
#define KESTRANE_SUPPORT_FILE_REPLACE_H_

#include "support/platform.h"

namespace kestrane {

// Deletes `name`, attempted again after any failure up to `retries` times,
// one wait before each retry. 0 when the file was deleted, -1 when it was
// not. Kestrane itself deletes only its busy flag, once; this is kept for
// the programs that share the protocol and for its tests.
int RemoveWithRetry(Platform& platform, const char* name, int retries);

// Gives old_name the name new_name, once, without retry; never replaces a
// file there, and is refused while old_name is held. 0 or -1. Kept beside
// the replace for the same reason as RemoveWithRetry.
int RenameFile(Platform& platform, const char* old_name, const char* new_name);

// Platform::ReplaceAt, attempted again while another process's hold
// refuses it, up to `retries` times, one wait before each retry; any other
// failure ends it at once. 0 when `target` now names the file that was
// `source`; -1 with the last attempt's failure in *error (when not null).
int ReplaceWithRetry(Platform& platform, int directory, const char* source, int* source_held,
                     const char* target, int* target_held, int retries, FileError* error);

// The same by name (Platform::Replace), for the tests.
int ReplaceWithRetry(Platform& platform, const char* source, int* source_held, const char* target,
                     int* target_held, int retries, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_FILE_REPLACE_H_
