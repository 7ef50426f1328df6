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
      return "renamed by other programs at the moment of the replace; nothing of theirs removed";
    case kErrorDevice:
      return "a device, not a file";
    case kErrorUncheckable:
      return "left by another user; this user cannot check it; remove it";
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

// Whose a file is: the user's name, or "uid 1001" when the system knows
// none.
std::string UserText(std::int64_t owner) {
  const std::string name = UserName(owner);
  return name.empty() ? "uid " + std::to_string(owner) : QuoteName(name);
}

}  // namespace

std::string DescribeFailure(const FileFailure& failure) {
  // A file in the way that this user may not even open: whose it is, and
  // what to do, as one sentence.
  const bool uncheckable =
      failure.detail.empty() && failure.error.code == kErrorUncheckable && failure.error.owner >= 0;
  std::string text = QuoteName(failure.file) + (failure.sentence || uncheckable ? " " : ": ");
  if (!failure.detail.empty()) {
    text += failure.detail;
  } else if (uncheckable) {
    text +=
        "belongs to " + UserText(failure.error.owner) + " and this user cannot check it; remove it";
  } else if (failure.error.code == kErrorLink && failure.link_owner == 0) {
    // Root's links are followed only while they have one name: a hard link
    // of one, made by someone else, could point anywhere root's could.
    text +=
        "a symbolic link of root's with more than one name, not this run's user's; not followed";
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
