/*
 * Finds the routing file once, derives the name of its temporary file, and words the failures that
 * concern either. Resolve has to succeed before the other methods are used, because it fills the
 * directory and the names they read. The failure builders only describe: FailureOf chooses which
 * name to blame, and TangledFailure asks the directory again what stands at both names now.
 */
#include "app/pass_names.h"

#include "support/message_text.h"

namespace kestrane {

namespace {

// What stands at a name (its status `at`, when `named`), as the report of a
// tangled replace says it.
std::string Holding(bool named, const FileStatus& at, const FileStatus* copy,
                    const FileStatus* read) {
  if (!named) return "nothing";
  // Identity is told only when both statuses are there; with either one null, the answer stays at
  // what is certain.
  if (copy == nullptr || read == nullptr) return "a file";
  if (at.SameFile(*copy)) return "the rewrite";
  if (at.SameFile(*read)) return "the routing file as it was read";
  return "another program's file";
}

}  // namespace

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
  // ROUTE.TMP given as the routing file derives ROUTE.TMP again: source and rewrite would be one
  // file, so the pass stops before anything is written.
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
  // Only the name changes here; the error, and the attempts when given, stay as set above.
  if (error.reason == Reason::DirectoryHeld) failure.file = placed_.directory_name();
  return failure;
}

FileFailure PassNames::TangledFailure(const FileStatus* copy, const FileStatus* read) const {
  FileStatus at_route;
  FileStatus at_temp;
  // A status that cannot be had, for whatever reason, counts as no file at that name.
  const bool route_named = directory().GetStatus(route_entry(), &at_route, nullptr) == 0;
  const bool temp_named = directory().GetStatus(temp_entry(), &at_temp, nullptr) == 0;
  FileFailure failure{route_, FileError{FailureClass::Other, Reason::Tangled}};
  failure.detail = "renamed by other programs at the moment of the replace; it now holds " +
                   Holding(route_named, at_route, copy, read) + ", and " + QuoteName(temp_) + " " +
                   Holding(temp_named, at_temp, copy, read);
  if (temp_named) failure.detail += ", which the next run removes";
  return failure;
}

}  // namespace kestrane
