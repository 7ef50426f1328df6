/*
 * Turns the report of a run into text for standard error, and prints nothing itself. RunMessages
 * builds one line for each thing to say, passing the warnings through a single filter by kind, and
 * puts the failure last. VerboseSummary builds one separate line from the same report, adding the
 * waits and the outcome.
 */
#include "app/run_messages.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "app/warning_kinds.h"
#include "support/message_text.h"

namespace kestrane {

namespace {

// The name returned is both printed in brackets after the warning and compared with the kinds to
// leave out, so what the operator reads is what the filter matches.
std::string_view WarningKind(HubLineWarning::Kind kind) {
  switch (kind) {
    case HubLineWarning::Kind::MembersLeftOut:
      return kMembersCut;
    case HubLineWarning::Kind::NotInNodelist:
      return kNotInNodelist;
    case HubLineWarning::Kind::NotAHub:
      return kNotAHub;
    case HubLineWarning::Kind::LookupFailed:
      return kLookupFailed;
    case HubLineWarning::Kind::NoRoom:
      return kNoRoom;
    case HubLineWarning::Kind::LoneCarriageReturn:
      return kLoneCr;
  }
  // Reached only by a value that is none of the enumerators above.
  return kLookupFailed;
}

// Gives the part after the file name and line number, which RunMessages puts in front. With
// left_out 1 it reads "1 member does not fit", with 3 "3 members do not fit".
std::string WarningText(const HubLineWarning& warning) {
  std::string address = AddressText(warning.address);
  switch (warning.kind) {
    case HubLineWarning::Kind::MembersLeftOut:
      return "hub " + address + ": " + std::to_string(warning.left_out) +
             (warning.left_out == 1 ? " member does" : " members do") +
             " not fit; add another DEFINE HUB line for " + address + " right after this one";
    case HubLineWarning::Kind::NotInNodelist:
      return address + " is not in the nodelist; the line is left as it was";
    case HubLineWarning::Kind::NotAHub:
      return address + " is not a hub in the nodelist; the line is left as it was";
    case HubLineWarning::Kind::LookupFailed:
      return address + " could not be looked up: the nodelist index is unreadable there";
    case HubLineWarning::Kind::NoRoom:
      return "no room for a member list after " + address + "; the line is too long";
    case HubLineWarning::Kind::LoneCarriageReturn:
      return "a carriage return without a line feed, dropped: what follows it stays in this line";
  }
  return address;
}

// Who an id names: "root (uid 0)", or the number alone when the system
// knows no name for it.
std::string IdText(const std::string& name, const char* kind, std::int64_t id) {
  const std::string number = std::string(kind) + " " + std::to_string(id);
  return name.empty() ? number : QuoteName(name) + " (" + number + ")";
}

// A base name given with the extension of an index file (NODEX.NDX for
// NODEX) makes the run look for NODEX.NDX.DAT: when that is what is
// missing, the line says what to give instead.
std::string BaseNameHint(const RunReport& report) {
  const std::string& base = report.nodelist_base;
  const FileFailure& failure = report.failure;
  // Five characters is the least that leaves a name before the extension: ".NDX" alone has four,
  // and the hint would have nothing to offer.
  if (failure.error.failure_class != FailureClass::NotFound || base.size() < 5) return "";
  std::string extension = base.substr(base.size() - 4);
  std::string upper = extension;
  // Only a to z are raised, whatever the locale, so "nodex.ndx" is recognised too; `extension`
  // keeps the typed case for the message.
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper != ".NDX" && upper != ".DAT") return "";
  // The missing file has to be the base name plus four characters. NODEX.NDX has 9 and
  // NODEX.NDX.DAT has 13 and starts with it, so the hint offers NODEX; a missing file of another
  // name, such as the routing file, gets no hint.
  if (failure.file.size() != base.size() + 4 || failure.file.compare(0, base.size(), base) != 0) {
    return "";
  }
  return " (give the nodelist's base name without " + QuoteName(extension) + ": " +
         QuoteName(base.substr(0, base.size() - 4)) + ")";
}

}  // namespace

std::vector<std::string> RunMessages(const RunReport& report, bool failed, bool warnings,
                                     const std::vector<std::string>& left_out) {
  std::vector<std::string> lines;
  const std::string prefix = std::string(kProgramName) + ": ";
  // Every warning goes through here: none is kept when `warnings` is false, and otherwise those
  // whose kind is in left_out are dropped.
  const auto warn = [&](std::string_view kind, const std::string& line) {
    if (!warnings || std::find(left_out.begin(), left_out.end(), kind) != left_out.end()) return;
    lines.push_back(line + " [" + std::string(kind) + "]");
  };
  const std::string route = prefix + QuoteName(report.route_name) + ": ";
  const AccessLost& lost = report.access_lost;
  // Owner and group are tested apart, so one run can warn of both.
  if (lost.owner) {
    warn(kOwnerLost, route + "its owner " + IdText(UserName(lost.owner_id), "uid", lost.owner_id) +
                         " could not be kept: the rewrite belongs to this run's user, and has no "
                         "set-user-ID, set-group-ID or sticky bit");
  }
  if (lost.group) {
    warn(kGroupLost, route + "its group " + IdText(GroupName(lost.group_id), "gid", lost.group_id) +
                         " could not be kept: the rewrite's own group has no access to it");
  }
  // An empty file name stands for no damage noted.
  if (!report.nodelist_damage.file.empty()) {
    warn(kNodelistDamage, prefix + DescribeFailure(report.nodelist_damage));
  }
  for (const HubLineWarning& warning : report.warnings) {
    warn(WarningKind(warning.kind), prefix + QuoteName(report.route_name) + ":" +
                                        std::to_string(warning.line) + ": " + WarningText(warning));
  }
  // Not a warning: another program's file is at stake, so it is said
  // even with --quiet.
  if (report.other_at_temp) {
    // Pushed directly, without a kind in brackets, so left_out cannot drop it either.
    lines.push_back(prefix + QuoteName(report.temp_name) +
                    ": another program renamed a file to this name at the moment of the replace; "
                    "it stands there, and the next run removes it");
  }
  // Has to stay the last line added: PrintRunLines in main.cc takes the last line of a failed run
  // for the failure and prints the others as warnings.
  if (failed) lines.push_back(prefix + DescribeFailure(report.failure) + BaseNameHint(report));
  return lines;
}

// The warning count is the size of report.warnings, so it includes lines that the filter in
// RunMessages held back, but not a lost owner or group or nodelist damage, which are kept
// elsewhere in the report.
std::string VerboseSummary(const RunReport& report, const std::vector<Wait>& waits, RunMode mode,
                           bool failed) {
  const HubLineCounts& hub = report.hub_lines;
  std::string line =
      std::string(kProgramName) + ": " + QuoteName(report.route_name) + ": " +
      std::to_string(hub.rewritten) + (hub.rewritten == 1 ? " hub line" : " hub lines") +
      " rewritten, " + std::to_string(hub.unchanged) + " unchanged, " +
      std::to_string(hub.left_alone) + " left alone; " + std::to_string(report.warnings.size()) +
      (report.warnings.size() == 1 ? " warning; " : " warnings; ");
  if (waits.empty()) {
    line += "no waits";
  } else {
    line += "waited";
    for (std::size_t i = 0; i < waits.size(); ++i) {
      // Whole seconds, rounded down: 2500 milliseconds are shown as 2 s, and anything under 1000
      // as 0 s.
      line += (i == 0 ? " " : ", ") + std::to_string(waits[i].milliseconds / 1000) + " s";
      // A wait with no file refused before it waited for the nodelist to be
      // written to its end.
      line += waits[i].file.empty() ? " for the nodelist to stand still"
                                    : " for " + QuoteName(waits[i].file);
    }
  }
  if (!report.without_busy_flag.file.empty()) {
    line += "; read without the busy flag (" + DescribeFailure(report.without_busy_flag) + ")";
  }
  // Failure is tested before the mode, so a failed preview ends with the same words as a failed
  // rewrite, and preview.changed is read only after a preview that succeeded.
  if (failed) {
    line += "; unchanged: the run failed";
  } else if (mode == RunMode::Preview) {
    line += report.preview.changed ? "; a run would replace it" : "; up to date";
  } else {
    line += report.replaced ? "; replaced" : "; up to date, left as it was";
  }
  return line;
}

}  // namespace kestrane
