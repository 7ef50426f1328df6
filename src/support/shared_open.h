// Opens with share modes, attempted again once a second while another
// process's hold refuses them.
#ifndef KESTRANE_SUPPORT_SHARED_OPEN_H_
#define KESTRANE_SUPPORT_SHARED_OPEN_H_

#include <memory>

#include "support/platform.h"

namespace kestrane {

class TextInput;
class TextOutput;

// Platform::OpenAt, attempted again after an AccessDenied up to `retries`
// times, one wait before each retry. Any other failure ends it at once.
// Returns a handle, or -1 with the last attempt's failure in *error (when
// not null): AccessDenied then means the hold outlasted every retry.
int OpenWithRetry(Platform& platform, int directory, const char* entry, Access access,
                  Creation creation, ShareMode share, int retries, FileError* error);

// Opens a text stream on `entry` of `directory`, in one attempt: a
// TextInput reads an existing file (the C library's "rt"), a TextOutput
// writes a new empty file in place of whatever stood at the name ("wt").
// Null when there is no stream, with *error set when not null: AccessDenied
// when another process's hold refused the open. Nothing waits here: the
// caller, which must let go of its other files while it waits, tries again.
template <class Stream>
std::unique_ptr<Stream> FopenWithRetry(Platform& platform, int directory, const char* entry,
                                       ShareMode share, FileError* error);

// The same by name, the name's directory resolved once (Platform::Open).
int OpenWithRetry(Platform& platform, const char* name, Access access, Creation creation,
                  ShareMode share, int retries, FileError* error);
template <class Stream>
std::unique_ptr<Stream> FopenWithRetry(Platform& platform, const char* name, ShareMode share,
                                       FileError* error);
// Stream is TextInput or TextOutput (support/text_input.h, text_output.h).

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SHARED_OPEN_H_
