#include "support/file_failure.h"

#include "support/message_text.h"
#include "support/seam/platform.h"

namespace kestrane {

std::string DescribeError(const FileError& error) {
  switch (error.reason) {
    case Reason::System:
      return SystemErrorText(error.system_code);
    case Reason::Held:
      return "held by another program";
    case Reason::NotRegular:
      return "not a regular file";
    case Reason::Moved:
      return "replaced by another program during the run";
    case Reason::Link:
      return "a symbolic link, not followed";
    case Reason::NameTooLong:
      return "name too long";
    case Reason::NoMemory:
      return "out of memory";
    case Reason::BadRequest:
      return "not a request this program makes";
    case Reason::Unsupported:
      return "not supported for this file";
    case Reason::DirectoryHeld:
      return "locked by another program";
    case Reason::Tangled:
      return "renamed by other programs at the moment of the replace; nothing of theirs removed";
    case Reason::Device:
      return "a device, not a file";
    case Reason::Uncheckable:
      return "left by another user; this user cannot check it; remove it";
  }
  return SystemErrorText(error.system_code);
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
  const bool uncheckable = failure.detail.empty() && failure.error.reason == Reason::Uncheckable &&
                           failure.error.owner >= 0;
  std::string text = QuoteName(failure.file) + (failure.sentence || uncheckable ? " " : ": ");
  if (!failure.detail.empty()) {
    text += failure.detail;
  } else if (uncheckable) {
    text +=
        "belongs to " + UserText(failure.error.owner) + " and this user cannot check it; remove it";
  } else if (failure.error.reason == Reason::Link && !failure.link_owner_sid.empty()) {
    const std::string& name = failure.link_owner_name;
    const std::string& sid = failure.link_owner_sid;
    text += "a junction or symbolic link owned by " +
            (name.empty() ? sid : QuoteName(name) + " (" + sid + ")") +
            ", not this run's user, the Administrators group or SYSTEM; not followed";
  } else if (failure.error.reason == Reason::Link && failure.link_owner == 0) {
    // Root's links are followed only while they have one name: a hard link
    // of one, made by someone else, could point anywhere root's could.
    text +=
        "a symbolic link of root's with more than one name, not this run's user's; not followed";
  } else if (failure.error.reason == Reason::Link && failure.link_owner >= 0) {
    text += "a symbolic link owned by " + OwnerText(failure.link_owner) +
            ", not this run's user or root; not followed";
  } else {
    text += DescribeError(failure.error);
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
