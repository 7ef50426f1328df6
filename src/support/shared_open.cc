#include "support/shared_open.h"

#include <cerrno>
#include <new>

#include "support/text_input.h"
#include "support/text_output.h"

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

namespace {

// How each stream's file is opened: as the C library's "rt" and "wt" open.
template <class Stream>
struct TextOpen;
template <>
struct TextOpen<TextInput> {
  static constexpr Access kAccess = Access::ReadOnly;
  static constexpr Creation kCreation = Creation::ExistingOnly;
};
template <>
struct TextOpen<TextOutput> {
  static constexpr Access kAccess = Access::WriteOnly;
  static constexpr Creation kCreation = Creation::CreateOrTruncate;
};

}  // namespace

template <class Stream>
std::unique_ptr<Stream> FopenWithRetry(Platform& platform, int directory, const char* entry,
                                       ShareMode share, FileError* error) {
  const int handle = OpenWithRetry(platform, directory, entry, TextOpen<Stream>::kAccess,
                                   TextOpen<Stream>::kCreation, share, /*retries=*/0, error);
  if (handle < 0) return nullptr;
  auto* stream = new (std::nothrow) Stream(platform, handle);
  // Without a stream nobody took the handle: close it here. Like any
  // failure that is not a refusal, this one is not retried.
  if (stream == nullptr) {
    platform.Close(handle);
    if (error != nullptr) *error = FileError{FailureClass::Other, kErrorNoMemory};
  }
  return std::unique_ptr<Stream>(stream);
}

template std::unique_ptr<TextInput> FopenWithRetry(Platform&, int, const char*, ShareMode,
                                                   FileError*);
template std::unique_ptr<TextOutput> FopenWithRetry(Platform&, int, const char*, ShareMode,
                                                    FileError*);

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

template <class Stream>
std::unique_ptr<Stream> FopenWithRetry(Platform& platform, const char* name, ShareMode share,
                                       FileError* error) {
  ResolvedName placed;
  if (!Place(platform, name, &placed, error)) return nullptr;
  auto stream =
      FopenWithRetry<Stream>(platform, placed.directory, placed.entry.c_str(), share, error);
  platform.Close(placed.directory);
  return stream;
}

template std::unique_ptr<TextInput> FopenWithRetry(Platform&, const char*, ShareMode, FileError*);
template std::unique_ptr<TextOutput> FopenWithRetry(Platform&, const char*, ShareMode, FileError*);

}  // namespace kestrane
