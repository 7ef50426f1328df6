#include "app/pass_names.h"

namespace kestrane {

int PassNames::Resolve(const char* route_name, FileFailure* failure) {
  FileError error;
  if (platform_.Resolve(nullptr, route_name, LastLink::Followed, &placed_, &error) != 0) {
    *failure = FileFailure::Unresolved(placed_, error);
    // An empty name names nothing, not the working directory it would be
    // looked for in.
    if (*route_name == '\0') failure->file.clear();
    return -1;
  }
  route_ = placed_.name();
  // The temporary file lies beside the routing file: ROUTE.CFG gives ROUTE.TMP.
  if (DeriveName(route_.c_str(), ".TMP", ExtensionRule::Replace, temp_) != 0 ||
      DeriveName(placed_.entry.c_str(), ".TMP", ExtensionRule::Replace, temp_entry_) != 0) {
    *failure = FileFailure{route_, FileError{FailureClass::Other, Reason::NameTooLong}};
    return -1;
  }
  if (SameEntryName(placed_.entry.c_str(), temp_entry_)) {
    *failure = FileFailure{route_, FileError{}};
    failure->detail = "named like its own temporary file; rename the routing file";
    return -1;
  }
  return 0;
}

FileFailure PassNames::FailureOf(const char* file, const FileError& error,
                                 const Attempts* attempts) const {
  FileFailure failure =
      attempts != nullptr ? FileFailure::GaveUp(file, error, *attempts) : FileFailure{file, error};
  if (error.reason == Reason::DirectoryHeld) failure.file = placed_.directory_name();
  return failure;
}

}  // namespace kestrane
