// A platform whose files live in memory, for the fuzzers and the tests of
// what reads a nodelist: the reader meets the bytes of an index through the
// same calls as real files, without a system call, so an input costs
// microseconds rather than two file writes.
#ifndef KESTRANE_TOOLS_NODEX_MEMORY_PLATFORM_H_
#define KESTRANE_TOOLS_NODEX_MEMORY_PLATFORM_H_

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/platform.h"

namespace kestrane::nodex {

class MemoryPlatform final : public Platform {
 public:
  // The contents of `name`, made or replaced.
  void SetFile(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
    File& file = files_[Place(name.c_str())];
    file.bytes.assign(bytes, bytes + size);
    file.exists = true;
  }

  // One directory holds every file: a resolution gives its handle and the
  // whole name as the entry.
  int Resolve(int, const char* name, LastLink, ResolvedName* placed, FileError* error) override {
    if (name == nullptr || *name == '\0') return Fail(error, FailureClass::NotFound, ENOENT);
    placed->directory = kDirectory;
    placed->entry = name;
    placed->link_owner = -1;
    return 0;
  }
  int OpenAt(int, const char* name, Access, Creation creation, ShareMode,
             FileError* error) override {
    const std::size_t at = Place(name);
    File& file = files_[at];
    if (!file.exists) {
      if (creation == Creation::ExistingOnly) return Fail(error, FailureClass::NotFound, ENOENT);
      file.exists = true;
      file.bytes.clear();
    } else if (creation == Creation::CreateOrTruncate) {
      file.bytes.clear();
    }
    return static_cast<int>(at) + kFirstHandle;
  }
  void Close(int) override {}
  std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override {
    const File* file = FileOf(handle);
    if (file == nullptr || offset < 0) return Fail(error, FailureClass::Other, EBADF);
    if (static_cast<std::uint64_t>(offset) >= file->bytes.size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t got = std::min(count, file->bytes.size() - at);
    std::memcpy(buffer, file->bytes.data() + at, got);
    return static_cast<std::int64_t>(got);
  }
  int Write(int, const void*, std::size_t, FileError* error) override {
    return Fail(error, FailureClass::Other, ENOSYS);
  }
  int CopyRange(int, std::int64_t, std::size_t, int, FileError* error) override {
    return Fail(error, FailureClass::Other, kErrorUnsupported);
  }
  int Sync(int, FileError*) override { return 0; }
  void AdviseSequential(int) override {}
  void StartWriteback(int, std::int64_t, std::int64_t) override {}
  int GetStatus(int handle, FileStatus* status, FileError* error) override {
    const File* file = FileOf(handle);
    if (file == nullptr) return Fail(error, FailureClass::Other, EBADF);
    *status = FileStatus{};
    status->size = static_cast<std::int64_t>(file->bytes.size());
    status->file = static_cast<std::uint64_t>(handle);
    return 0;
  }
  bool ExistsAt(int, const char* name) override { return files_[Place(name)].exists; }
  int GetStatusAt(int, const char* name, FileStatus* status, FileError* error) override {
    const std::size_t at = Place(name);
    if (!files_[at].exists) return Fail(error, FailureClass::NotFound, ENOENT);
    return GetStatus(static_cast<int>(at) + kFirstHandle, status, error);
  }
  int CopyAccess(int, int, AccessLost*, FileError*) override { return 0; }
  int CheckWritableAt(int, const char*, FileError*) override { return 0; }
  int RemoveAt(int, const char* name, int* held, FileError* error) override {
    File& file = files_[Place(name)];
    if (!file.exists) return Fail(error, FailureClass::NotFound, ENOENT);
    file.exists = false;
    if (held != nullptr) *held = -1;
    return 0;
  }
  int RenameAt(int, const char*, const char*, FileError* error) override {
    return Fail(error, FailureClass::Other, ENOSYS);
  }
  int ReplaceAt(int, const char*, int*, const char*, int*, FileError* error) override {
    return Fail(error, FailureClass::Other, ENOSYS);
  }
  void Sleep(int) override {}

 private:
  struct File {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool exists = false;
  };
  // A handle is a file's place among files_, which only grows, plus this;
  // below it, the handle of the one directory.
  static constexpr int kFirstHandle = 3;
  static constexpr int kDirectory = 1;

  static int Fail(FileError* error, FailureClass failure_class, int code) {
    if (error != nullptr) *error = FileError{failure_class, code};
    return -1;
  }
  // The place of the file of this name, made (not existing) when new.
  std::size_t Place(const char* name) {
    for (std::size_t at = 0; at < files_.size(); ++at) {
      if (files_[at].name == name) return at;
    }
    files_.push_back(File{name, {}, false});
    return files_.size() - 1;
  }
  const File* FileOf(int handle) const {
    const auto at = static_cast<std::size_t>(handle - kFirstHandle);
    if (handle < kFirstHandle || at >= files_.size() || !files_[at].exists) return nullptr;
    return &files_[at];
  }

  std::vector<File> files_;
};

}  // namespace kestrane::nodex

#endif  // KESTRANE_TOOLS_NODEX_MEMORY_PLATFORM_H_
