// A platform, directory and file that hand every call to others: the base
// of those that watch what a run does (the waits a run made, for --verbose;
// in tests, calls counted or failed on purpose) and override only what they
// watch. A watcher that wants to see the calls of the directories and files
// a run gets wraps each one as it is handed out (Resolve, Open).
#ifndef KESTRANE_SUPPORT_SEAM_FORWARDING_PLATFORM_H_
#define KESTRANE_SUPPORT_SEAM_FORWARDING_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "support/seam/platform.h"

namespace kestrane {

// Passes calls on files, directories and the platform unchanged to a wrapped object, so a subclass
// changes only the methods it overrides. Control starts at the platform, whose Resolve yields a
// directory, whose Open in turn yields a file. What comes back is the inner object's own result,
// not wrapped here, so later calls on it bypass the watcher unless an override wraps it. The file
// and directory wrappers own what they wrap; the platform wrapper only refers to it.
class ForwardingFile : public File {
 public:
  // `inner` must not be null, since no method tests it: check the result of a failed open before
  // wrapping it.
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                                    FileError* error) override {
    return inner_->ReadAt(buffer, count, offset, error);
  }
  [[nodiscard]] int Write(const void* data, std::size_t count, FileError* error) override {
    return inner_->Write(data, count, error);
  }
  [[nodiscard]] int CopyFrom(File& source, std::int64_t offset, std::size_t count,
                             FileError* error) override {
    // `source` goes on as given and may itself be a wrapper; Own() is how an implementation gets
    // from it to the system's file.
    return inner_->CopyFrom(source, offset, count, error);
  }
  int Sync(FileError* error) override { return inner_->Sync(error); }
  void AdviseSequential() override { inner_->AdviseSequential(); }
  void StartWriteback(std::int64_t offset, std::int64_t length) override {
    inner_->StartWriteback(offset, length);
  }
  [[nodiscard]] int GetStatus(FileStatus* status, FileError* error) override {
    return inner_->GetStatus(status, error);
  }
  [[nodiscard]] int GetStatusAtOpen(FileStatus* status, FileError* error) override {
    // Forwarded apart from GetStatus, so an override of GetStatus alone does not see these calls.
    return inner_->GetStatusAtOpen(status, error);
  }
  [[nodiscard]] int CopyAccessFrom(File& original, AccessLost* lost, FileError* error) override {
    return inner_->CopyAccessFrom(original, lost, error);
  }
  // With wrappers nested, each asks the next, until the innermost file answers with its own open
  // or null.
  SystemFile* Own() override { return inner_->Own(); }

 private:
  // Destroying the wrapper destroys this file too, which ends its hold.
  std::unique_ptr<File> inner_;
};

class ForwardingDirectory : public Directory {
 public:
  explicit ForwardingDirectory(std::unique_ptr<Directory> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] std::unique_ptr<File> Open(const char* entry, Access access, Creation creation,
                                           ShareMode share, FileError* error) override {
    return inner_->Open(entry, access, creation, share, error);
  }
  bool Exists(const char* entry) override { return inner_->Exists(entry); }
  [[nodiscard]] int Create(const char* entry, FileError* error) override {
    return inner_->Create(entry, error);
  }
  [[nodiscard]] int CreateAndHold(const char* entry, ShareMode share, std::unique_ptr<File>* held,
                                  FileError* error) override {
    // A second way files are handed out: a subclass that wraps files in Open must wrap *held here
    // as well, and only when it is not null.
    return inner_->CreateAndHold(entry, share, held, error);
  }
  [[nodiscard]] int GetStatus(const char* entry, FileStatus* status, FileError* error) override {
    return inner_->GetStatus(entry, status, error);
  }
  [[nodiscard]] int CheckWritable(const char* entry, FileError* error) override {
    return inner_->CheckWritable(entry, error);
  }
  [[nodiscard]] int Remove(const char* entry, File* held, FileError* error) override {
    return inner_->Remove(entry, held, error);
  }
  [[nodiscard]] int Replace(const char* source, File* source_held, const char* target,
                            File* target_held, FileError* error) override {
    // Either held file may be null or a wrapper, and both are passed on untouched.
    return inner_->Replace(source, source_held, target, target_held, error);
  }
  SystemDirectory* Own() override { return inner_->Own(); }

 private:
  std::unique_ptr<Directory> inner_;
};

class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& inner = Platform::System()) : inner_(inner) {}

  [[nodiscard]] int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
                            FileError* error) override {
    // On success placed->directory holds the inner platform's directory; a subclass can move it
    // into a wrapper and put that back in its place.
    return inner_.Resolve(from, name, last, placed, error);
  }
  // WaitBeforeRetry comes through here with 1000 ms, while the short pauses go to Pause, so the
  // two can be watched separately.
  void Sleep(int milliseconds) override { inner_.Sleep(milliseconds); }
  void Pause(std::int64_t nanoseconds) override { inner_.Pause(nanoseconds); }
  std::int64_t Now() override { return inner_.Now(); }

 private:
  // Not owned: the inner platform must outlive this one, as the default, Platform::System(), does.
  Platform& inner_;
};

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SEAM_FORWARDING_PLATFORM_H_
