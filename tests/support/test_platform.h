// Platforms for tests: one that hands every call to the system's, for a
// test to override what it watches, and one that counts the one-second
// waits instead of spending them.
#ifndef KESTRANE_TESTS_SUPPORT_TEST_PLATFORM_H_
#define KESTRANE_TESTS_SUPPORT_TEST_PLATFORM_H_

#include <functional>

#include "support/platform.h"

namespace kestrane::testing {

class ForwardingPlatform : public Platform {
 public:
  int Open(const char* name, Access access, Creation creation, ShareMode share,
           FileError* error) override {
    return system_.Open(name, access, creation, share, error);
  }
  void Close(int handle) override { system_.Close(handle); }
  std::int64_t Read(int handle, void* buffer, std::size_t count, FileError* error) override {
    return system_.Read(handle, buffer, count, error);
  }
  std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override {
    return system_.ReadAt(handle, buffer, count, offset, error);
  }
  int Write(int handle, const void* data, std::size_t count, FileError* error) override {
    return system_.Write(handle, data, count, error);
  }
  int Sync(int handle, FileError* error) override { return system_.Sync(handle, error); }
  void AdviseSequential(int handle) override { system_.AdviseSequential(handle); }
  void StartWriteback(int handle, std::int64_t offset, std::int64_t length) override {
    system_.StartWriteback(handle, offset, length);
  }
  int GetStatus(int handle, FileStatus* status, FileError* error) override {
    return system_.GetStatus(handle, status, error);
  }
  bool Exists(const char* name) override { return system_.Exists(name); }
  int CopyAccess(int from, int to, FileError* error) override {
    return system_.CopyAccess(from, to, error);
  }
  int ResolveLinks(const char* name, char* buffer, std::size_t size, FileError* error) override {
    return system_.ResolveLinks(name, buffer, size, error);
  }
  int Remove(const char* name, int* held, FileError* error) override {
    return system_.Remove(name, held, error);
  }
  int Rename(const char* old_name, const char* new_name, FileError* error) override {
    return system_.Rename(old_name, new_name, error);
  }
  int Replace(const char* source, int* source_held, const char* target, int* target_held,
              FileError* error) override {
    return system_.Replace(source, source_held, target, target_held, error);
  }
  void Sleep(int milliseconds) override { system_.Sleep(milliseconds); }

 private:
  Platform& system_ = Platform::System();
};

// Counts the waits instead of spending them. `on_wait`, when set, runs at
// each wait with the number of waits so far (1 for the first).
class CountingPlatform : public ForwardingPlatform {
 public:
  void Sleep(int milliseconds) override {
    if (milliseconds != kRetryWaitMilliseconds) other_waits++;
    ++waits;
    if (on_wait) on_wait(waits);
  }

  int waits = 0;
  int other_waits = 0;  // waits of any length but one second: there should be none
  std::function<void(int)> on_wait;
};

}  // namespace kestrane::testing

#endif  // KESTRANE_TESTS_SUPPORT_TEST_PLATFORM_H_
