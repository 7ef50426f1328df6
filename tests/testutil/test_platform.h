// Platforms for tests: one that hands every call to the system's, for a
// test to override what it watches, one that counts the one-second waits
// instead of spending them, and one that fails a chosen call.
#ifndef KESTRANE_TESTS_TESTUTIL_TEST_PLATFORM_H_
#define KESTRANE_TESTS_TESTUTIL_TEST_PLATFORM_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/seam/forwarding_platform.h"
#include "support/seam/platform.h"

namespace kestrane::test {

// Hand every call to others (src/support/seam/forwarding_platform.h).
using ForwardingPlatform = ::kestrane::ForwardingPlatform;
using ForwardingDirectory = ::kestrane::ForwardingDirectory;
using ForwardingFile = ::kestrane::ForwardingFile;

// Counts the waits instead of spending them, and the directories and files
// it handed out that are still open. `on_wait`, when set, runs at each wait
// with the number of waits so far (1 for the first).
class CountingPlatform : public ForwardingPlatform {
 public:
  int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    if (ForwardingPlatform::Resolve(from, name, last, placed, error) != 0) return -1;
    placed->directory =
        std::make_unique<CountedDirectory>(std::move(placed->directory), open_files);
    return 0;
  }
  void Sleep(int milliseconds) override {
    if (milliseconds != kRetryWaitMilliseconds) other_waits++;
    ++waits;
    waited_ += std::int64_t{milliseconds} * 1000000;
    if (on_wait) on_wait(waits);
  }
  // The short pauses within an attempt are counted and skipped too.
  void Pause(std::int64_t /*nanoseconds*/) override { ++pauses; }
  // The time as if the waits had been spent, and clock_ahead more.
  std::int64_t Now() override {
    return (frozen_ != 0 ? frozen_ : ForwardingPlatform::Now()) + waited_ + clock_ahead;
  }
  // From now on the clock moves only with the waits, however long the run's
  // own steps take: a test of ages to the second on a slow machine.
  void FreezeClock() { frozen_ = ForwardingPlatform::Now(); }

  int waits = 0;
  // Nanoseconds the clock runs ahead of the system's: an hour's makes every
  // file the test wrote one that has stood still for an hour.
  std::int64_t clock_ahead = 0;
  int other_waits = 0;  // waits of any length but one second: there should be none
  int pauses = 0;       // Platform::Pause calls: a lock polled, a conflict tested again
  int open_files = 0;   // files and directories handed out and not closed yet
  std::function<void(int)> on_wait;

 private:
  std::int64_t waited_ = 0;
  std::int64_t frozen_ = 0;  // the system's time when the clock was frozen, or 0
  class CountedFile final : public ForwardingFile {
   public:
    CountedFile(std::unique_ptr<File> inner, int& open)
        : ForwardingFile(std::move(inner)), open_(open) {
      ++open_;
    }
    ~CountedFile() override { --open_; }

   private:
    int& open_;
  };
  class CountedDirectory final : public ForwardingDirectory {
   public:
    CountedDirectory(std::unique_ptr<Directory> inner, int& open)
        : ForwardingDirectory(std::move(inner)), open_(open) {
      ++open_;
    }
    ~CountedDirectory() override { --open_; }
    std::unique_ptr<File> Open(const char* entry, Access access, Creation creation, ShareMode share,
                               FileError* error) override {
      std::unique_ptr<File> file = ForwardingDirectory::Open(entry, access, creation, share, error);
      if (file == nullptr) return nullptr;
      return std::make_unique<CountedFile>(std::move(file), open_);
    }
    int CreateAndHold(const char* entry, ShareMode share, std::unique_ptr<File>* held,
                      FileError* error) override {
      const int result = ForwardingDirectory::CreateAndHold(entry, share, held, error);
      if (*held != nullptr) *held = std::make_unique<CountedFile>(std::move(*held), open_);
      return result;
    }

   private:
    int& open_;
  };
};

// Counts as CountingPlatform does, and tells its hooks (when set) of each
// open and each positioned read of a file, by the file's name as the run
// gives it (the prefix of its directory and its entry).
class WatchingPlatform : public CountingPlatform {
 public:
  int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    if (CountingPlatform::Resolve(from, name, last, placed, error) != 0) return -1;
    placed->directory =
        std::make_unique<WatchedDirectory>(std::move(placed->directory), *this, placed->prefix);
    return 0;
  }

  std::function<void(const std::string&)> on_open;
  std::function<void(const std::string&)> on_read;

 private:
  class WatchedFile final : public ForwardingFile {
   public:
    WatchedFile(std::unique_ptr<File> inner, WatchingPlatform& platform, std::string name)
        : ForwardingFile(std::move(inner)), platform_(platform), name_(std::move(name)) {}
    std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                        FileError* error) override {
      if (platform_.on_read) platform_.on_read(name_);
      return ForwardingFile::ReadAt(buffer, count, offset, error);
    }

   private:
    WatchingPlatform& platform_;
    std::string name_;
  };
  class WatchedDirectory final : public ForwardingDirectory {
   public:
    WatchedDirectory(std::unique_ptr<Directory> inner, WatchingPlatform& platform,
                     std::string prefix)
        : ForwardingDirectory(std::move(inner)), platform_(platform), prefix_(std::move(prefix)) {}
    std::unique_ptr<File> Open(const char* entry, Access access, Creation creation, ShareMode share,
                               FileError* error) override {
      std::unique_ptr<File> file = ForwardingDirectory::Open(entry, access, creation, share, error);
      if (file == nullptr) return nullptr;
      if (platform_.on_open) platform_.on_open(prefix_ + entry);
      return std::make_unique<WatchedFile>(std::move(file), platform_, prefix_ + entry);
    }
    int CreateAndHold(const char* entry, ShareMode share, std::unique_ptr<File>* held,
                      FileError* error) override {
      const int result = ForwardingDirectory::CreateAndHold(entry, share, held, error);
      if (*held == nullptr) return result;
      if (platform_.on_open) platform_.on_open(prefix_ + entry);
      *held = std::make_unique<WatchedFile>(std::move(*held), platform_, prefix_ + entry);
      return result;
    }

   private:
    WatchingPlatform& platform_;
    std::string prefix_;
  };
};

// Fails one call of a run, the `fail_at`-th (from 1) of those that can
// fail, with `failure`; counts the calls, keeps the names of the
// directories and files still open, and spends no time on waits. fail_at 0
// fails nothing: a run to count with.
class FaultyPlatform : public ForwardingPlatform {
 public:
  FaultyPlatform(int fail_at, FileError failure) : fail_at_(fail_at), failure_(failure) {}

  // One call that can fail, and what it was about.
  struct Call {
    std::string what;  // "Open", "ReadAt", ...
    std::string name;  // the file's name, as opened
    Creation creation = Creation::ExistingOnly;
  };

  int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    const std::string whole = PrefixOf(from) + name;
    if (Fails({"Resolve", whole}, error)) return -1;
    if (ForwardingPlatform::Resolve(from, name, last, placed, error) != 0) return -1;
    // The caller hands in the prefix of `from`, so this one is whole.
    placed->directory = std::make_unique<FaultyDirectory>(std::move(placed->directory), *this,
                                                          whole, placed->prefix);
    return 0;
  }
  void Sleep(int milliseconds) override {
    ++waits;
    waited_ += std::int64_t{milliseconds} * 1000000;
  }
  // The time as if the waits had been spent.
  std::int64_t Now() override { return ForwardingPlatform::Now() + waited_; }

  int calls() const { return calls_; }
  // The call that was failed; empty what when none was.
  const Call& failed() const { return failed_; }
  // Names of the directories and files still open, one for each.
  std::vector<std::string> still_open() const {
    std::vector<std::string> open;
    for (const auto& [object, name] : open_) open.push_back(name);
    return open;
  }

  int waits = 0;

 private:
  std::int64_t waited_ = 0;
  class FaultyFile final : public ForwardingFile {
   public:
    FaultyFile(std::unique_ptr<File> inner, FaultyPlatform& platform, std::string name)
        : ForwardingFile(std::move(inner)), platform_(platform), name_(std::move(name)) {
      platform_.open_[this] = name_;
    }
    ~FaultyFile() override { platform_.open_.erase(this); }

    std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                        FileError* error) override {
      if (platform_.Fails({"ReadAt", name_}, error)) return -1;
      return ForwardingFile::ReadAt(buffer, count, offset, error);
    }
    int Write(const void* data, std::size_t count, FileError* error) override {
      if (platform_.Fails({"Write", name_}, error)) return -1;
      return ForwardingFile::Write(data, count, error);
    }
    int CopyFrom(File& source, std::int64_t offset, std::size_t count, FileError* error) override {
      if (platform_.Fails({"CopyRange", name_}, error)) return -1;
      return ForwardingFile::CopyFrom(source, offset, count, error);
    }
    int Sync(FileError* error) override {
      if (platform_.Fails({"Sync", name_}, error)) return -1;
      return ForwardingFile::Sync(error);
    }
    int GetStatus(FileStatus* status, FileError* error) override {
      if (platform_.Fails({"GetStatus", name_}, error)) return -1;
      return ForwardingFile::GetStatus(status, error);
    }
    int GetStatusAtOpen(FileStatus* status, FileError* error) override {
      if (platform_.Fails({"GetStatusAtOpen", name_}, error)) return -1;
      return ForwardingFile::GetStatusAtOpen(status, error);
    }
    int CopyAccessFrom(File& original, AccessLost* lost, FileError* error) override {
      if (platform_.Fails({"CopyAccess", name_}, error)) return -1;
      return ForwardingFile::CopyAccessFrom(original, lost, error);
    }

   private:
    FaultyPlatform& platform_;
    std::string name_;
  };

  class FaultyDirectory final : public ForwardingDirectory {
   public:
    FaultyDirectory(std::unique_ptr<Directory> inner, FaultyPlatform& platform, std::string name,
                    std::string prefix)
        : ForwardingDirectory(std::move(inner)), platform_(platform), prefix_(std::move(prefix)) {
      platform_.open_[this] = std::move(name);
    }
    ~FaultyDirectory() override { platform_.open_.erase(this); }

    std::unique_ptr<File> Open(const char* entry, Access access, Creation creation, ShareMode share,
                               FileError* error) override {
      const std::string name = prefix_ + entry;
      if (platform_.Fails({"Open", name, creation}, error)) return nullptr;
      std::unique_ptr<File> file = ForwardingDirectory::Open(entry, access, creation, share, error);
      if (file == nullptr) return nullptr;
      return std::make_unique<FaultyFile>(std::move(file), platform_, name);
    }
    int Create(const char* entry, FileError* error) override {
      if (platform_.Fails({"Create", prefix_ + entry}, error)) return -1;
      return ForwardingDirectory::Create(entry, error);
    }
    int CreateAndHold(const char* entry, ShareMode share, std::unique_ptr<File>* held,
                      FileError* error) override {
      const std::string name = prefix_ + entry;
      if (platform_.Fails({"Create", name}, error)) return -1;
      const int result = ForwardingDirectory::CreateAndHold(entry, share, held, error);
      if (*held != nullptr) *held = std::make_unique<FaultyFile>(std::move(*held), platform_, name);
      return result;
    }
    int GetStatus(const char* entry, FileStatus* status, FileError* error) override {
      if (platform_.Fails({"GetStatusAt", prefix_ + entry}, error)) return -1;
      return ForwardingDirectory::GetStatus(entry, status, error);
    }
    int CheckWritable(const char* entry, FileError* error) override {
      if (platform_.Fails({"CheckWritableAt", prefix_ + entry}, error)) return -1;
      return ForwardingDirectory::CheckWritable(entry, error);
    }
    int Remove(const char* entry, File* held, FileError* error) override {
      if (platform_.Fails({"Remove", prefix_ + entry}, error)) return -1;
      return ForwardingDirectory::Remove(entry, held, error);
    }
    int Replace(const char* source, File* source_held, const char* target, File* target_held,
                FileError* error) override {
      if (platform_.Fails({"Replace", prefix_ + target}, error)) return -1;
      return ForwardingDirectory::Replace(source, source_held, target, target_held, error);
    }

    const std::string& prefix() const { return prefix_; }

   private:
    FaultyPlatform& platform_;
    std::string prefix_;  // of the names in it, as the run gives them
  };

  bool Fails(Call call, FileError* error) {
    if (++calls_ != fail_at_) return false;
    failed_ = std::move(call);
    if (error != nullptr) *error = failure_;
    return true;
  }
  static std::string PrefixOf(Directory* directory) {
    const auto* faulty = dynamic_cast<const FaultyDirectory*>(directory);
    return faulty == nullptr ? std::string() : faulty->prefix();
  }

  const int fail_at_;
  const FileError failure_;
  int calls_ = 0;
  Call failed_;
  std::map<const void*, std::string> open_;  // the directories and files handed out and open
};

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_TEST_PLATFORM_H_
