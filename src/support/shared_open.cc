#include "support/shared_open.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "support/text_stream.h"

namespace kestrane {

int OpenWithRetry(Platform& platform, int directory, const char* entry, Access access,
                  Creation creation, ShareMode share, int retries, FileError* error) {
  for (int retries_made = 0;; ++retries_made) {
    FileError failure;
    const int handle = platform.OpenAt(directory, entry, access, creation, share, &failure);
    if (handle >= 0) return handle;
    // Only another process's hold goes away by itself.
    if (failure.failure_class != FailureClass::AccessDenied || retries_made >= retries) {
      if (error != nullptr) *error = failure;
      return -1;
    }
    WaitBeforeRetry(platform);
  }
}

std::unique_ptr<TextStream> FopenWithRetry(Platform& platform, int directory, const char* entry,
                                           const char* mode, ShareMode share, int retries,
                                           FileError* error) {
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
  const int handle =
      OpenWithRetry(platform, directory, entry, access, creation, share, retries, error);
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

namespace kestrane {

namespace {

// The directory of `name`, its link kept, for the name forms below; the
// caller lets go of it.
bool Place(Platform& platform, const char* name, ResolvedName* placed, FileError* error) {
  if (name == nullptr) {
    if (error != nullptr) *error = FileError{FailureClass::Other, EINVAL};
    return false;
  }
  return platform.Resolve(kWorkingDirectory, name, LastLink::Kept, placed, error) == 0;
}

}  // namespace

int OpenWithRetry(Platform& platform, const char* name, Access access, Creation creation,
                  ShareMode share, int retries, FileError* error) {
  ResolvedName placed;
  if (!Place(platform, name, &placed, error)) return -1;
  const int handle = OpenWithRetry(platform, placed.directory, placed.entry.c_str(), access,
                                   creation, share, retries, error);
  platform.Close(placed.directory);
  return handle;
}

std::unique_ptr<TextStream> FopenWithRetry(Platform& platform, const char* name, const char* mode,
                                           ShareMode share, int retries, FileError* error) {
  ResolvedName placed;
  if (!Place(platform, name, &placed, error)) return nullptr;
  auto stream =
      FopenWithRetry(platform, placed.directory, placed.entry.c_str(), mode, share, retries, error);
  platform.Close(placed.directory);
  return stream;
}

}  // namespace kestrane
