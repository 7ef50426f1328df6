#include "app/wait_log.h"

#include <utility>

namespace kestrane {

int WaitLog::Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
                     FileError* error) {
  const int result = ForwardingPlatform::Resolve(from, name, last, placed, error);
  if (result == 0) directories_[placed->directory] = placed->prefix;
  return result;
}

void WaitLog::Close(int handle) {
  directories_.erase(handle);
  ForwardingPlatform::Close(handle);
}

int WaitLog::Note(int result, int directory, const char* entry, const FileError* error) {
  if (result != 0 && error != nullptr && error->failure_class == FailureClass::AccessDenied) {
    const auto found = directories_.find(directory);
    refused_ = (found != directories_.end() ? found->second : std::string()) + entry;
  }
  return result;
}

int WaitLog::OpenAt(int directory, const char* entry, Access access, Creation creation,
                    ShareMode share, FileError* error) {
  FileError own;
  if (error == nullptr) error = &own;
  const int handle = ForwardingPlatform::OpenAt(directory, entry, access, creation, share, error);
  Note(handle < 0 ? -1 : 0, directory, entry, error);
  return handle;
}

int WaitLog::RemoveAt(int directory, const char* entry, int* held, FileError* error) {
  FileError own;
  if (error == nullptr) error = &own;
  return Note(ForwardingPlatform::RemoveAt(directory, entry, held, error), directory, entry, error);
}

int WaitLog::RenameAt(int directory, const char* old_entry, const char* new_entry,
                      FileError* error) {
  FileError own;
  if (error == nullptr) error = &own;
  return Note(ForwardingPlatform::RenameAt(directory, old_entry, new_entry, error), directory,
              old_entry, error);
}

int WaitLog::ReplaceAt(int directory, const char* source, int* source_held, const char* target,
                       int* target_held, FileError* error) {
  FileError own;
  if (error == nullptr) error = &own;
  // The routing file is what a refused replace waits for, whichever of the
  // two files the other program holds.
  return Note(
      ForwardingPlatform::ReplaceAt(directory, source, source_held, target, target_held, error),
      directory, target, error);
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
