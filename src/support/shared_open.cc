#include "support/shared_open.h"

#include <new>
#include <utility>

#include "support/text/input.h"
#include "support/text/output.h"

namespace kestrane {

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
  static constexpr Creation kCreation = Creation::NewInPlace;
};

}  // namespace

template <class Stream>
std::unique_ptr<Stream> FopenWithRetry(Directory& directory, const char* entry, ShareMode share,
                                       FileError* error) {
  std::unique_ptr<File> file =
      directory.Open(entry, TextOpen<Stream>::kAccess, TextOpen<Stream>::kCreation, share, error);
  if (file == nullptr) return nullptr;
  // Without a stream the file closes with its object. Like any failure
  // that is not a refusal, this one is not retried.
  auto* stream = new (std::nothrow) Stream(std::move(file));
  if (stream == nullptr && error != nullptr)
    *error = FileError{FailureClass::Other, Reason::NoMemory};
  return std::unique_ptr<Stream>(stream);
}

template std::unique_ptr<TextInput> FopenWithRetry(Directory&, const char*, ShareMode, FileError*);
template std::unique_ptr<TextOutput> FopenWithRetry(Directory&, const char*, ShareMode, FileError*);

}  // namespace kestrane
