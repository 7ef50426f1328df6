#include "support/file_failure.h"

namespace kestrane {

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
