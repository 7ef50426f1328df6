// Opens with share modes, attempted again once a second while another
// process's hold refuses them.
#ifndef KESTRANE_SUPPORT_SHARED_OPEN_H_
#define KESTRANE_SUPPORT_SHARED_OPEN_H_

#include <memory>

#include "support/platform.h"

namespace kestrane {

class TextStream;

// Platform::OpenAt, attempted again after an AccessDenied up to `retries`
// times, one wait before each retry. Any other failure ends it at once.
// Returns a handle, or -1 with the last attempt's failure in *error (when
// not null): AccessDenied then means the hold outlasted every retry.
int OpenWithRetry(Platform& platform, int directory, const char* entry, Access access,
                  Creation creation, ShareMode share, int retries, FileError* error);

// Opens a text stream on `entry` of `directory`: mode "rt" (read only,
// existing only) or "wt" (write only, a new empty file in place of whatever
// stood at the name), retried like OpenWithRetry. Null when there is no
// stream, for whatever reason (an unknown mode included), with *error set
// when not null.
std::unique_ptr<TextStream> FopenWithRetry(Platform& platform, int directory, const char* entry,
                                           const char* mode, ShareMode share, int retries,
                                           FileError* error);

// The same by name, the name's directory resolved once (Platform::Open).
int OpenWithRetry(Platform& platform, const char* name, Access access, Creation creation,
                  ShareMode share, int retries, FileError* error);
std::unique_ptr<TextStream> FopenWithRetry(Platform& platform, const char* name, const char* mode,
                                           ShareMode share, int retries, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SHARED_OPEN_H_
