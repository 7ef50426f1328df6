// What every platform shares: names for messages, and the operations by
// name on top of the operations in a directory.
#include "support/platform.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kestrane {

std::string ResolvedName::directory_name() const {
  if (prefix.empty()) return ".";
  std::string text = prefix;
  // The separator that ends the prefix, unless it is all there is ("/").
  if (text.size() > 1 &&
      std::string_view(kDirectorySeparators).find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  return text;
}

namespace {

// The directory of `name` and its last component, the link there kept; the
// caller lets go of the directory. 0 or -1 with *error.
int Place(Platform& platform, const char* name, ResolvedName* placed, FileError* error) {
  if (name == nullptr) {
    if (error != nullptr) *error = FileError{FailureClass::Other, EINVAL};
    return -1;
  }
  return platform.Resolve(kWorkingDirectory, name, LastLink::Kept, placed, error);
}

// Both names in one directory, resolved. 0 or -1 with *error; on 0 the
// caller lets go of first.directory, and second's is let go of here.
int PlacePair(Platform& platform, const char* first_name, const char* second_name,
              ResolvedName* first, ResolvedName* second, FileError* error) {
  if (Place(platform, first_name, first, error) != 0) return -1;
  if (Place(platform, second_name, second, error) != 0) {
    platform.Close(first->directory);
    return -1;
  }
  FileStatus a;
  FileStatus b;
  const bool same = platform.GetStatus(first->directory, &a, nullptr) == 0 &&
                    platform.GetStatus(second->directory, &b, nullptr) == 0 && a.SameFile(b);
  platform.Close(second->directory);
  if (!same) {
    platform.Close(first->directory);
    if (error != nullptr) *error = FileError{FailureClass::Other, EXDEV};
    return -1;
  }
  return 0;
}

}  // namespace

int Platform::Open(const char* name, Access access, Creation creation, ShareMode share,
                   FileError* error) {
  ResolvedName placed;
  if (Place(*this, name, &placed, error) != 0) return -1;
  const int handle = OpenAt(placed.directory, placed.entry.c_str(), access, creation, share, error);
  Close(placed.directory);
  return handle;
}

bool Platform::Exists(const char* name) {
  ResolvedName placed;
  if (Place(*this, name, &placed, nullptr) != 0) return false;
  const bool exists = ExistsAt(placed.directory, placed.entry.c_str());
  Close(placed.directory);
  return exists;
}

int Platform::Remove(const char* name, int* held, FileError* error) {
  ResolvedName placed;
  if (Place(*this, name, &placed, error) != 0) return -1;
  const int result = RemoveAt(placed.directory, placed.entry.c_str(), held, error);
  Close(placed.directory);
  return result;
}

int Platform::Rename(const char* old_name, const char* new_name, FileError* error) {
  ResolvedName from;
  ResolvedName to;
  if (PlacePair(*this, old_name, new_name, &from, &to, error) != 0) return -1;
  const int result = RenameAt(from.directory, from.entry.c_str(), to.entry.c_str(), error);
  Close(from.directory);
  return result;
}

int Platform::Replace(const char* source, int* source_held, const char* target, int* target_held,
                      FileError* error) {
  ResolvedName from;
  ResolvedName to;
  if (PlacePair(*this, source, target, &from, &to, error) != 0) return -1;
  const int result = ReplaceAt(from.directory, from.entry.c_str(), source_held, to.entry.c_str(),
                               target_held, error);
  Close(from.directory);
  return result;
}

#if !defined(_WIN32)
bool SameEntryName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
#endif

}  // namespace kestrane
