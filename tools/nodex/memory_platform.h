// A platform whose files live in memory, for the fuzzers and the tests of
// what reads a nodelist: the reader meets the bytes of an index through the
// same calls as real files, without a system call, so an input costs
// microseconds rather than two file writes. One directory holds every file;
// files are read, not written.
#ifndef KESTRANE_TOOLS_NODEX_MEMORY_PLATFORM_H_
#define KESTRANE_TOOLS_NODEX_MEMORY_PLATFORM_H_

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/seam/platform.h"

namespace kestrane::nodex {

class MemoryPlatform final : public Platform {
 public:
  // The contents of `name`, made or replaced.
  void SetFile(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
    files_[name].assign(bytes, bytes + size);
  }

  // The one directory, whatever the name; the whole name is the entry.
  int Resolve(Directory*, const char* name, LastLink, ResolvedName* placed,
              FileError* error) override {
    if (name == nullptr || *name == '\0') return Fail(error, FailureClass::NotFound, ENOENT);
    placed->directory = std::make_unique<MemoryDirectory>(*this);
    placed->entry = name;
    placed->link_owner = -1;
    return 0;
  }
  void Sleep(int) override {}
  void Pause(std::int64_t) override {}
  // Long after every file's times (0): the files have stood still.
  std::int64_t Now() override { return std::int64_t{3600} * 1000000000; }

 private:
  using Bytes = std::vector<std::uint8_t>;

  // `why`: the system's error number, or a Reason of the layer's own.
  template <typename Why>
  static int Fail(FileError* error, FailureClass failure_class, Why why) {
    if (error != nullptr) *error = FileError{failure_class, why};
    return -1;
  }

  class MemoryFile final : public File {
   public:
    explicit MemoryFile(const Bytes& bytes) : bytes_(bytes) {}
    SystemFile* Own() override { return nullptr; }  // no system's

    std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                        FileError* error) override {
      if (offset < 0) return Fail(error, FailureClass::Other, EINVAL);
      if (static_cast<std::uint64_t>(offset) >= bytes_.size()) return 0;
      const auto at = static_cast<std::size_t>(offset);
      const std::size_t got = std::min(count, bytes_.size() - at);
      std::memcpy(buffer, bytes_.data() + at, got);
      return static_cast<std::int64_t>(got);
    }
    int Write(const void*, std::size_t, FileError* error) override {
      return Fail(error, FailureClass::Other, ENOSYS);
    }
    int CopyFrom(File&, std::int64_t, std::size_t, FileError* error) override {
      return Fail(error, FailureClass::Other, Reason::Unsupported);
    }
    int Sync(FileError*) override { return 0; }
    void AdviseSequential() override {}
    void StartWriteback(std::int64_t, std::int64_t) override {}
    int GetStatus(FileStatus* status, FileError*) override {
      *status = FileStatus{};
      status->size = static_cast<std::int64_t>(bytes_.size());
      status->file = reinterpret_cast<std::uintptr_t>(&bytes_);
      return 0;
    }
    int GetStatusAtOpen(FileStatus* status, FileError* error) override {
      return GetStatus(status, error);
    }
    int CopyAccessFrom(File&, AccessLost*, FileError*) override { return 0; }

   private:
    const Bytes& bytes_;  // as the file was when opened; SetFile keeps the same vector
  };

  class MemoryDirectory final : public Directory {
   public:
    explicit MemoryDirectory(MemoryPlatform& platform) : platform_(platform) {}
    SystemDirectory* Own() override { return nullptr; }

    std::unique_ptr<File> Open(const char* entry, Access, Creation creation, ShareMode,
                               FileError* error) override {
      auto found = platform_.files_.find(entry);
      if (found == platform_.files_.end()) {
        if (creation == Creation::ExistingOnly) {
          Fail(error, FailureClass::NotFound, ENOENT);
          return nullptr;
        }
        found = platform_.files_.emplace(entry, Bytes{}).first;
      } else if (creation == Creation::NewInPlace) {
        found->second.clear();
      }
      return std::make_unique<MemoryFile>(found->second);
    }
    bool Exists(const char* entry) override { return platform_.files_.contains(entry); }
    int Create(const char* entry, FileError*) override {
      return platform_.files_.emplace(entry, Bytes{}).second ? 0 : 1;
    }
    int CreateAndHold(const char* entry, ShareMode, std::unique_ptr<File>* held,
                      FileError* error) override {
      held->reset();  // no holds in memory: the caller opens it
      return Create(entry, error);
    }
    int GetStatus(const char* entry, FileStatus* status, FileError* error) override {
      const auto found = platform_.files_.find(entry);
      if (found == platform_.files_.end()) return Fail(error, FailureClass::NotFound, ENOENT);
      return MemoryFile(found->second).GetStatus(status, error);
    }
    int CheckWritable(const char*, FileError*) override { return 0; }
    int Remove(const char* entry, File*, FileError* error) override {
      if (platform_.files_.erase(entry) == 0) return Fail(error, FailureClass::NotFound, ENOENT);
      return 0;
    }
    int Replace(const char*, File*, const char*, File*, FileError* error) override {
      return Fail(error, FailureClass::Other, ENOSYS);
    }

   private:
    MemoryPlatform& platform_;
  };

  std::map<std::string, Bytes> files_;
};

}  // namespace kestrane::nodex

#endif  // KESTRANE_TOOLS_NODEX_MEMORY_PLATFORM_H_
