// The opens of the routing file and of its temporary file as text streams,
// with their share modes.
#ifndef KESTRANE_SUPPORT_SHARED_OPEN_H_
#define KESTRANE_SUPPORT_SHARED_OPEN_H_

#include <memory>

#include "support/seam/platform.h"

namespace kestrane {

class TextInput;
class TextOutput;

// Opens a text stream on `entry` of `directory`, in one attempt: a
// TextInput reads an existing file (the C library's "rt"), a TextOutput
// writes a new empty file in place of whatever stood at the name ("wt").
// Null when there is no stream, with *error set when not null:
// AccessDenied when another process's hold refused the open. Despite the
// name, this makes no retry and never sleeps: the pass does the waiting,
// through RetryEachSecond (support/attempts.h), because it must let go of
// its other files before it waits.
template <class Stream>
[[nodiscard]] std::unique_ptr<Stream> FopenWithRetry(Directory& directory, const char* entry,
                                                     ShareMode share, FileError* error);
// Stream is TextInput or TextOutput (support/text/input.h, output.h).

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SHARED_OPEN_H_
