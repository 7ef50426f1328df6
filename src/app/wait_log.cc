#include "app/wait_log.h"

#include <memory>
#include <utility>

namespace kestrane {

namespace {

// A directory of the run whose refused opens, deletes and replaces go down
// in the log, by the name the run knows the file by.
class WatchedDirectory final : public ForwardingDirectory {
 public:
  WatchedDirectory(std::unique_ptr<Directory> inner, std::string prefix, WaitLog& log)
      : ForwardingDirectory(std::move(inner)), prefix_(std::move(prefix)), log_(log) {}

  std::unique_ptr<File> Open(const char* entry, Access access, Creation creation, ShareMode share,
                             FileError* error) override {
    FileError own;
    if (error == nullptr) error = &own;
    std::unique_ptr<File> file = ForwardingDirectory::Open(entry, access, creation, share, error);
    log_.Note(file == nullptr ? -1 : 0, prefix_ + entry, error);
    return file;
  }
  [[nodiscard]] int Remove(const char* entry, File* held, FileError* error) override {
    FileError own;
    if (error == nullptr) error = &own;
    return log_.Note(ForwardingDirectory::Remove(entry, held, error), prefix_ + entry, error);
  }
  int Replace(const char* source, File* source_held, const char* target, File* target_held,
              FileError* error) override {
    FileError own;
    if (error == nullptr) error = &own;
    // The routing file is what a refused replace waits for, whichever of
    // the two files the other program holds.
    return log_.Note(ForwardingDirectory::Replace(source, source_held, target, target_held, error),
                     prefix_ + target, error);
  }

 private:
  std::string prefix_;  // the directory's part of the names in it
  WaitLog& log_;
};

}  // namespace

int WaitLog::Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
                     FileError* error) {
  if (ForwardingPlatform::Resolve(from, name, last, placed, error) != 0) return -1;
  placed->directory =
      std::make_unique<WatchedDirectory>(std::move(placed->directory), placed->prefix, *this);
  return 0;
}

int WaitLog::Note(int result, const std::string& file, const FileError* error) {
  if (result != 0 && error != nullptr && error->failure_class == FailureClass::AccessDenied) {
    refused_ = file;
  }
  return result;
}

void WaitLog::Sleep(int milliseconds) {
  ForwardingPlatform::Sleep(milliseconds);
  // A wait is for the refusal just before it, and for no later one: a wait
  // with none before it (a nodelist that changed while it was read) names
  // no file.
  const std::string file = std::move(refused_);
  refused_.clear();
  for (Wait& wait : waits_) {
    if (wait.file == file) {
      wait.milliseconds += milliseconds;
      return;
    }
  }
  waits_.push_back(Wait{file, milliseconds});
}

}  // namespace kestrane
