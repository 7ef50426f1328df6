#include "support/shared_open.h"

#include <cstring>
#include <new>

#include "support/text_stream.h"

namespace kestrane {

int OpenWithRetry(Platform& platform, const char* name, Access access, Creation creation,
                  ShareMode share, int retries, FileError* error) {
  for (int retries_made = 0;; ++retries_made) {
    FileError failure;
    const int handle = platform.Open(name, access, creation, share, &failure);
    if (handle >= 0) return handle;
    // Only another process's hold goes away by itself.
    if (failure.failure_class != FailureClass::AccessDenied || retries_made >= retries) {
      if (error != nullptr) *error = failure;
      return -1;
    }
    WaitBeforeRetry(platform);
  }
}

std::unique_ptr<TextStream> FopenWithRetry(Platform& platform, const char* name, const char* mode,
                                           ShareMode share, int retries, FileError* error) {
  Access access;
  Creation creation;
  TextStream::Mode stream_mode;
  if (mode != nullptr && std::strcmp(mode, "rt") == 0) {
    access = Access::ReadOnly;
    creation = Creation::ExistingOnly;
    stream_mode = TextStream::Mode::Read;
  } else if (mode != nullptr && std::strcmp(mode, "wt") == 0) {
    access = Access::WriteOnly;
    creation = Creation::CreateOrTruncate;
    stream_mode = TextStream::Mode::Write;
  } else {
    if (error != nullptr) *error = FileError{FailureClass::Other, kErrorBadRequest};
    return nullptr;
  }
  const int handle = OpenWithRetry(platform, name, access, creation, share, retries, error);
  if (handle < 0) return nullptr;
  auto* stream = new (std::nothrow) TextStream(platform, handle, stream_mode);
  // Without a stream nobody took the handle: close it here. Like any
  // failure that is not a refusal, this one is not retried.
  if (stream == nullptr) {
    platform.Close(handle);
    if (error != nullptr) *error = FileError{FailureClass::Other, kErrorNoMemory};
  }
  return std::unique_ptr<TextStream>(stream);
}

}  // namespace kestrane
