#include "support/file_failure.h"

#include "support/message_text.h"
#include "support/platform.h"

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
    case kErrorDirectoryHeld:
      return "locked by another program";
    case kErrorTangled:
      return "renamed by another program at the moment of the replace; both names left as they "
             "stood, nothing removed";
    case kErrorDevice:
      return "a device, not a file";
    default:
      return SystemErrorText(code);
  }
}

namespace {

// Whose link was refused: "mallory (uid 1001)", or the number alone when the
// system knows no name for it.
std::string OwnerText(std::int64_t owner) {
  const std::string name = UserName(owner);
  const std::string id = "uid " + std::to_string(owner);
  return name.empty() ? id : QuoteName(name) + " (" + id + ")";
}

}  // namespace

std::string DescribeFailure(const FileFailure& failure) {
  std::string text = QuoteName(failure.file) + (failure.sentence ? " " : ": ");
  if (!failure.detail.empty()) {
    text += failure.detail;
  } else if (failure.error.code == kErrorLink && !failure.link_owner_sid.empty()) {
    const std::string& name = failure.link_owner_name;
    const std::string& sid = failure.link_owner_sid;
    text += "a junction or symbolic link owned by " +
            (name.empty() ? sid : QuoteName(name) + " (" + sid + ")") +
            ", not this run's user, the Administrators group or SYSTEM; not followed";
  } else if (failure.error.code == kErrorLink && failure.link_owner >= 0) {
    text += "a symbolic link owned by " + OwnerText(failure.link_owner) +
            ", not this run's user or root; not followed";
  } else {
    text += DescribeError(failure.error.code);
  }
  if (!failure.other_file.empty()) text += " " + QuoteName(failure.other_file);
  if (failure.retries >= 0) {
    text += "; gave up after " + std::to_string(failure.retries) + " retries";
  } else if (failure.attempts >= 0) {
    text += "; gave up after " + std::to_string(failure.attempts) + " attempts";
  }
  return text;
}

}  // namespace kestrane
