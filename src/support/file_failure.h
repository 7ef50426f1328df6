// What a failed operation hands up to the entry point, which alone prints:
// which file, and why.
#ifndef KESTRANE_SUPPORT_FILE_FAILURE_H_
#define KESTRANE_SUPPORT_FILE_FAILURE_H_

#include <cstdint>
#include <string>
#include <utility>

#include "support/attempts.h"
#include "support/file_error.h"
#include "support/seam/directory.h"

namespace kestrane {

struct FileFailure {
  FileFailure() = default;
  FileFailure(std::string file_name, FileError why) : file(std::move(file_name)), error(why) {}

  std::string file;    // the file's name as the run used it
  FileError error;     // the system's or the layer's cause
  int retries = -1;    // retries made before giving up on another's hold, or -1
  int attempts = -1;   // the same, for a wait that counts attempts (the busy flag)
  std::string detail;  // when not empty, says what was wrong in place of error's text
  // The detail goes on from the file's name as one sentence, without a
  // colon: "NODEX.DAT changed while it was read".
  bool sentence = false;
  std::string other_file;        // a second file that ends the detail ("... does not match X")
  std::int64_t link_owner = -1;  // a link refused for its owner: the owner's user id
  std::string link_owner_sid;    // on Windows the owner's security identifier instead
  std::string link_owner_name;   // and its account's name, when the system knows one

  // A name that could not be resolved: where the walk stopped, and the
  // owner of a link that was refused there.
  static FileFailure Unresolved(const ResolvedName& placed, const FileError& error) {
    FileFailure failure{placed.name(), error};
    failure.link_owner = placed.link_owner;
    failure.link_owner_sid = placed.link_owner_sid;
    failure.link_owner_name = placed.link_owner_name;
    return failure;
  }

  // A failure of `file`: a hold that outlasted the attempts when error is a
  // refusal (counted as the attempts count themselves), else the error
  // itself.
  static FileFailure GaveUp(std::string file, const FileError& error, const Attempts& attempts) {
    FileFailure failure{std::move(file), error};
    if (error.failure_class == FailureClass::AccessDenied) {
      (attempts.counts_retries() ? failure.retries : failure.attempts) = attempts.count();
    }
    return failure;
  }
};

// The system's words for its error number, or the layer's own for its
// reason.
std::string DescribeError(const FileError& error);

// "<file>: <why>", as the entry point prints it after the program's name,
// every name in it quoted as QuoteName does.
std::string DescribeFailure(const FileFailure& failure);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_FILE_FAILURE_H_
