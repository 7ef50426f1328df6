#include "support/file_failure.h"

namespace kestrane {

std::string DescribeError(int code) {
  switch (code) {
    case kErrorHeld:
      return "held by another program";
    case kErrorNotRegular:
      return "not a regular file";
    case kErrorMoved:
      return "replaced by another program during the run";
    case kErrorLink:
      return "a symbolic link, not followed";
    case kErrorNameTooLong:
      return "name too long";
    case kErrorNoMemory:
      return "out of memory";
    case kErrorBadRequest:
      return "not a request this program makes";
    case kErrorUnsupported:
      return "not supported for this file";
    default:
      return SystemErrorText(code);
  }
}

std::string DescribeFailure(const FileFailure& failure) {
  std::string text = failure.file + ": ";
  text += failure.detail.empty() ? DescribeError(failure.error.code) : failure.detail;
  if (failure.retries >= 0) {
    text += "; gave up after " + std::to_string(failure.retries) + " retries";
  } else if (failure.attempts >= 0) {
    text += "; gave up after " + std::to_string(failure.attempts) + " attempts";
  }
  return text;
}

}  // namespace kestrane
