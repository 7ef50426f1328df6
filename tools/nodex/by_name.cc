/*
 * Acts on single files by name through the Platform seam. The file-local Place turns a null name
 * or a failed resolve into false. Each operation then runs on the resolved directory with the last
 * component as its entry, and the directory object is released when the local ResolvedName goes
 * out of scope.
 */
#include "nodex/by_name.h"

#include <cerrno>

namespace kestrane::nodex {

namespace {

// The directory of `name` and its last component, the link there kept.
bool Place(Platform& platform, const char* name, ResolvedName* placed, FileError* error) {
  if (name == nullptr) {
    if (error != nullptr) *error = FileError{FailureClass::Other, EINVAL};
    return false;
  }
  return platform.Resolve(nullptr, name, LastLink::Kept, placed, error) == 0;
}

}  // namespace

ResolvedName Place(Platform& platform, const char* name, FileError* error) {
  ResolvedName placed;
  // Resolve may fail after filling part of the result, so the directory is cleared here: callers
  // can rely on a null directory as the mark of failure.
  if (!Place(platform, name, &placed, error)) placed.directory.reset();
  return placed;
}

std::unique_ptr<File> OpenByName(Platform& platform, const char* name, Access access,
                                 Creation creation, ShareMode share, FileError* error) {
  ResolvedName placed;
  if (!Place(platform, name, &placed, error)) return nullptr;
  return placed.directory->Open(placed.entry.c_str(), access, creation, share, error);
}

bool ExistsByName(Platform& platform, const char* name) {
  ResolvedName placed;
  // A name that cannot be resolved counts as absent, and the reason is dropped.
  return Place(platform, name, &placed, nullptr) && placed.directory->Exists(placed.entry.c_str());
}

int CreateByName(Platform& platform, const char* name, FileError* error) {
  ResolvedName placed;
  if (!Place(platform, name, &placed, error)) return -1;
  return placed.directory->Create(placed.entry.c_str(), error);
}

int RemoveByName(Platform& platform, const char* name, File* held, FileError* error) {
  ResolvedName placed;
  if (!Place(platform, name, &placed, error)) return -1;
  return placed.directory->Remove(placed.entry.c_str(), held, error);
}

int ReplaceByName(Platform& platform, const char* source, File* source_held, const char* target,
                  File* target_held, FileError* error) {
  ResolvedName from;
  ResolvedName to;
  // The source is resolved first; if that fails the target is not tried, and *error describes the
  // source.
  if (!Place(platform, source, &from, error) || !Place(platform, target, &to, error)) return -1;
  FileStatus a;
  FileStatus b;
  // Two names in one directory still give two Directory objects, so the directories are compared
  // by the status of "." and not by pointer. A status that cannot be read is also reported as
  // EXDEV.
  if (from.directory->GetStatus(".", &a, nullptr) != 0 ||
      to.directory->GetStatus(".", &b, nullptr) != 0 || !a.SameFile(b)) {
    if (error != nullptr) *error = FileError{FailureClass::Other, EXDEV};
    return -1;
  }
  return from.directory->Replace(from.entry.c_str(), source_held, to.entry.c_str(), target_held,
                                 error);
}

}  // namespace kestrane::nodex
