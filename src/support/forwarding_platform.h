// A platform that hands every call to another one: the base of the
// platforms that watch what a run does (the waits a run made, for
// --verbose; in tests, calls counted or failed on purpose) and override only
// what they watch.
#ifndef KESTRANE_SUPPORT_FORWARDING_PLATFORM_H_
#define KESTRANE_SUPPORT_FORWARDING_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#include "support/platform.h"

namespace kestrane {

// Passes each call with its arguments unchanged to the inner platform and hands back its result,
// so handles and errors are the inner platform's own. The operations by name, such as Open and
// Replace, are not overridden here: Platform builds them from Resolve, the calls on a directory
// and Close, made on this object, so a derived class that overrides one of those sees the calls
// they make too. Calls the inner platform makes on itself do not come back through here.
class ForwardingPlatform : public Platform {
 public:
  // Keeps a reference and takes no ownership, so inner must outlive this object.
  explicit ForwardingPlatform(Platform& inner = Platform::System()) : inner_(inner) {}

  // Platform::Exists passes a null error down to here, so an override must not write through it
  // unchecked.
  int Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    return inner_.Resolve(from, name, last, placed, error);
  }
  int OpenAt(int directory, const char* entry, Access access, Creation creation, ShareMode share,
             FileError* error) override {
    return inner_.OpenAt(directory, entry, access, creation, share, error);
  }
  bool ExistsAt(int directory, const char* entry) override {
    return inner_.ExistsAt(directory, entry);
  }
  int GetStatusAt(int directory, const char* entry, FileStatus* status, FileError* error) override {
    return inner_.GetStatusAt(directory, entry, status, error);
  }
  int RemoveAt(int directory, const char* entry, int* held, FileError* error) override {
    return inner_.RemoveAt(directory, entry, held, error);
  }
  int RenameAt(int directory, const char* old_entry, const char* new_entry,
               FileError* error) override {
    return inner_.RenameAt(directory, old_entry, new_entry, error);
  }
  int ReplaceAt(int directory, const char* source, int* source_held, const char* target,
                int* target_held, FileError* error) override {
    return inner_.ReplaceAt(directory, source, source_held, target, target_held, error);
  }
  // Directories come through here as well as files: Platform::Open closes the directory it
  // resolved once the file is open, so an override that counts closes counts both.
  void Close(int handle) override { inner_.Close(handle); }
  std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override {
    return inner_.ReadAt(handle, buffer, count, offset, error);
  }
  int Write(int handle, const void* data, std::size_t count, FileError* error) override {
    return inner_.Write(handle, data, count, error);
  }
  int CopyRange(int from, std::int64_t offset, std::size_t count, int to,
                FileError* error) override {
    return inner_.CopyRange(from, offset, count, to, error);
  }
  int Sync(int handle, FileError* error) override { return inner_.Sync(handle, error); }
  void AdviseSequential(int handle) override { inner_.AdviseSequential(handle); }
  void StartWriteback(int handle, std::int64_t offset, std::int64_t length) override {
    inner_.StartWriteback(handle, offset, length);
  }
  // Rename and Replace by name call this on both directories, with a null error, to compare them.
  int GetStatus(int handle, FileStatus* status, FileError* error) override {
    return inner_.GetStatus(handle, status, error);
  }
  int CopyAccess(int from, int to, AccessLost* lost, FileError* error) override {
    return inner_.CopyAccess(from, to, lost, error);
  }
  int CheckWritableAt(int directory, const char* entry, FileError* error) override {
    return inner_.CheckWritableAt(directory, entry, error);
  }
  void Sleep(int milliseconds) override { inner_.Sleep(milliseconds); }

 private:
  Platform& inner_;
};

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_FORWARDING_PLATFORM_H_
