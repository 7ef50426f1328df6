#include "nodelist/nodelist_file_of.h"

#include <utility>

#include "support/file_name.h"

namespace kestrane {

namespace {

// Whether the file at `entry` in base's directory, by the rule `last` for a
// link there, is the file of `status`.
[[nodiscard]] bool IsFileAt(Platform& platform, const ResolvedName& base, const char* entry,
                            LastLink last, const FileStatus& status) {
  ResolvedName file;
  FileError error;
  if (platform.Resolve(base.directory.get(), entry, last, &file, &error) != 0) return false;
  // The walk's own look at the end answers when it took one.
  if (file.entry_status) return file.entry_status->SameFile(status);
  FileStatus named;
  return file.directory->GetStatus(file.entry.c_str(), &named, nullptr) == 0 &&
         named.SameFile(status);
}

// The extension by which the index file <base><upper> (or <base><lower>,
// by the reader's rule: when only that exists) is the file of `status`;
// null when it is not. *kept, when not null, takes the walk to the
// upper-case name where it ended on another file, for the reader's open.
const char* IndexFileExtension(Platform& platform, const ResolvedName& base, const char* upper,
                               const char* lower, const FileStatus& status, ResolvedName* kept) {
  const std::string upper_entry = base.entry + upper;
  const std::string lower_entry = base.entry + lower;
  // A walk that ends on a file shows that the upper-case name exists, and
  // what it is. Only a walk that found nothing at its end looks for the
  // lower-case name; one that failed finds no file, as the reader's open
  // would fail there.
  ResolvedName file;
  file.prefix = base.prefix;  // as the reader's own walk names it
  FileError error;
  if (platform.Resolve(base.directory.get(), upper_entry.c_str(), LastLink::Followed, &file,
                       &error) != 0) {
    return nullptr;
  }
  if (file.entry_status) {
    if (file.entry_status->SameFile(status)) return upper;
    if (kept != nullptr) *kept = std::move(file);
    return nullptr;
  }
  const bool lower_only =
      !base.directory->Exists(upper_entry.c_str()) && base.directory->Exists(lower_entry.c_str());
  const char* extension = lower_only ? lower : upper;
  return IsFileAt(platform, base, (base.entry + extension).c_str(), LastLink::Followed, status)
             ? extension
             : nullptr;
}

// Whether the file of `status` is one of the nodelist's files in the
// directory `base` was resolved into.
bool FindIn(Platform& platform, const char* base_name, const ResolvedName& base,
            const FileStatus& status, NodelistFile* found, NodelistNames* kept) {
  const struct {
    const char* upper;
    const char* lower;
    const char* role;
    ResolvedName* kept;
  } index_files[] = {{".DAT", ".dat", "data file", kept != nullptr ? &kept->data : nullptr},
                     {".NDX", ".ndx", "index file", kept != nullptr ? &kept->index : nullptr}};
  for (const auto& f : index_files) {
    if (const char* extension =
            IndexFileExtension(platform, base, f.upper, f.lower, status, f.kept)) {
      *found = NodelistFile{std::string(base_name) + extension, f.role};
      return true;
    }
  }

  char flag_entry[kNameBufferSize];
  char flag_name[kNameBufferSize];
  if (DeriveName(base.entry.c_str(), ".BSY", ExtensionRule::Replace, flag_entry) == 0 &&
      DeriveName(base_name, ".BSY", ExtensionRule::Replace, flag_name) == 0 &&
      IsFileAt(platform, base, flag_entry, LastLink::Kept, status)) {
    *found = NodelistFile{flag_name, "busy flag"};
    return true;
  }
  return false;
}

}  // namespace

bool FindNodelistFile(Platform& platform, const char* base_name, const FileStatus& status,
                      NodelistFile* found, NodelistNames* kept) {
  if (kept != nullptr) *kept = NodelistNames{};
  if (base_name == nullptr) return false;
  ResolvedName base;
  FileError error;
  const bool resolved = platform.Resolve(nullptr, base_name, LastLink::Kept, &base, &error) == 0;
  const bool same = resolved && FindIn(platform, base_name, base, status, found, kept);
  if (kept != nullptr && resolved) kept->base = std::move(base);
  return same;
}

}  // namespace kestrane
