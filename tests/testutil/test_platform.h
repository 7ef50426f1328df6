// Platforms for tests: one that hands every call to the system's, for a
// test to override what it watches, and one that counts the one-second
// waits instead of spending them.
#ifndef KESTRANE_TESTS_TESTUTIL_TEST_PLATFORM_H_
#define KESTRANE_TESTS_TESTUTIL_TEST_PLATFORM_H_

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/forwarding_platform.h"
#include "support/platform.h"

namespace kestrane::test {

// Hands every call to the system's (src/support/forwarding_platform.h).
using ForwardingPlatform = ::kestrane::ForwardingPlatform;

// Counts the waits instead of spending them, and the files it has open.
// `on_wait`, when set, runs at each wait with the number of waits so far (1
// for the first).
class CountingPlatform : public ForwardingPlatform {
 public:
  int Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    const int result = ForwardingPlatform::Resolve(from, name, last, placed, error);
    if (result == 0) ++open_files;
    return result;
  }
  int OpenAt(int directory, const char* entry, Access access, Creation creation, ShareMode share,
             FileError* error) override {
    const int handle = ForwardingPlatform::OpenAt(directory, entry, access, creation, share, error);
    if (handle != -1) ++open_files;
    return handle;
  }
  void Close(int handle) override {
    if (handle != -1) --open_files;
    ForwardingPlatform::Close(handle);
  }
  void Sleep(int milliseconds) override {
    if (milliseconds != kRetryWaitMilliseconds) other_waits++;
    ++waits;
    if (on_wait) on_wait(waits);
  }

  int waits = 0;
  int other_waits = 0;  // waits of any length but one second: there should be none
  int open_files = 0;   // files and directories opened through it and not closed yet
  std::function<void(int)> on_wait;
};

// Fails one call of a run, the `fail_at`-th (from 1) of those that can
// fail, with `failure`; counts the calls, keeps the handles still open, and
// spends no time on waits. fail_at 0 fails nothing: a run to count with.
class FaultyPlatform : public ForwardingPlatform {
 public:
  FaultyPlatform(int fail_at, FileError failure) : fail_at_(fail_at), failure_(failure) {}

  // One call that can fail, and what it was about.
  struct Call {
    std::string what;  // "Open", "ReadAt", ...
    std::string name;  // the file's name, as opened
    Creation creation = Creation::ExistingOnly;
  };

  int Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    if (Fails({"Resolve", NameIn(from, name)}, error)) return -1;
    const int result = ForwardingPlatform::Resolve(from, name, last, placed, error);
    if (result == 0) {
      names_[placed->directory] = NameIn(from, name);
      // The caller hands in the prefix of `from`, so this one is whole.
      directories_[placed->directory] = placed->prefix;
    }
    return result;
  }
  int OpenAt(int directory, const char* entry, Access access, Creation creation, ShareMode share,
             FileError* error) override {
    const std::string name = NameIn(directory, entry);
    if (Fails({"Open", name, creation}, error)) return -1;
    const int handle = ForwardingPlatform::OpenAt(directory, entry, access, creation, share, error);
    if (handle >= 0) names_[handle] = name;
    return handle;
  }
  int GetStatusAt(int directory, const char* entry, FileStatus* status, FileError* error) override {
    if (Fails({"GetStatusAt", NameIn(directory, entry)}, error)) return -1;
    return ForwardingPlatform::GetStatusAt(directory, entry, status, error);
  }
  int RemoveAt(int directory, const char* entry, int* held, FileError* error) override {
    if (Fails({"Remove", NameIn(directory, entry)}, error)) return -1;
    const int handle = *held;
    const int result = ForwardingPlatform::RemoveAt(directory, entry, held, error);
    if (handle >= 0 && *held < 0) names_.erase(handle);
    return result;
  }
  int ReplaceAt(int directory, const char* source, int* source_held, const char* target,
                int* target_held, FileError* error) override {
    if (Fails({"Replace", NameIn(directory, target)}, error)) return -1;
    const int source_handle = *source_held;
    const int target_handle = *target_held;
    const int result =
        ForwardingPlatform::ReplaceAt(directory, source, source_held, target, target_held, error);
    if (source_handle >= 0 && *source_held < 0) names_.erase(source_handle);
    if (target_handle >= 0 && *target_held < 0) names_.erase(target_handle);
    return result;
  }
  void Close(int handle) override {
    names_.erase(handle);
    directories_.erase(handle);
    ForwardingPlatform::Close(handle);
  }
  std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override {
    if (Fails({"ReadAt", NameOf(handle)}, error)) return -1;
    return ForwardingPlatform::ReadAt(handle, buffer, count, offset, error);
  }
  int Write(int handle, const void* data, std::size_t count, FileError* error) override {
    if (Fails({"Write", NameOf(handle)}, error)) return -1;
    return ForwardingPlatform::Write(handle, data, count, error);
  }
  int CopyRange(int from, std::int64_t offset, std::size_t count, int to,
                FileError* error) override {
    if (Fails({"CopyRange", NameOf(to)}, error)) return -1;
    return ForwardingPlatform::CopyRange(from, offset, count, to, error);
  }
  int Sync(int handle, FileError* error) override {
    if (Fails({"Sync", NameOf(handle)}, error)) return -1;
    return ForwardingPlatform::Sync(handle, error);
  }
  int GetStatus(int handle, FileStatus* status, FileError* error) override {
    if (Fails({"GetStatus", NameOf(handle)}, error)) return -1;
    return ForwardingPlatform::GetStatus(handle, status, error);
  }
  int CopyAccess(int from, int to, AccessLost* lost, FileError* error) override {
    if (Fails({"CopyAccess", NameOf(to)}, error)) return -1;
    return ForwardingPlatform::CopyAccess(from, to, lost, error);
  }
  int CheckWritableAt(int directory, const char* entry, FileError* error) override {
    if (Fails({"CheckWritableAt", NameIn(directory, entry)}, error)) return -1;
    return ForwardingPlatform::CheckWritableAt(directory, entry, error);
  }
  void Sleep(int) override { ++waits; }

  int calls() const { return calls_; }
  // The call that was failed; empty what when none was.
  const Call& failed() const { return failed_; }
  // Names of the files and directories still open, one per handle.
  std::vector<std::string> still_open() const {
    std::vector<std::string> open;
    for (const auto& [handle, name] : names_) open.push_back(name);
    return open;
  }

  int waits = 0;

 private:
  bool Fails(Call call, FileError* error) {
    if (++calls_ != fail_at_) return false;
    failed_ = std::move(call);
    if (error != nullptr) *error = failure_;
    return true;
  }
  std::string NameOf(int handle) const {
    const auto found = names_.find(handle);
    return found == names_.end() ? std::string() : found->second;
  }
  // The name of `entry` in a directory it resolved, as the run would give it.
  std::string NameIn(int directory, const char* entry) const {
    const auto found = directories_.find(directory);
    return (found == directories_.end() ? std::string() : found->second) + entry;
  }

  const int fail_at_;
  const FileError failure_;
  int calls_ = 0;
  Call failed_;
  std::map<int, std::string> names_;
  std::map<int, std::string> directories_;  // the prefix of each directory it resolved
};

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_TEST_PLATFORM_H_
