// The kinds of warning a run gives. Each warning line ends with its kind in
// brackets ("... [not-a-hub]"), as compilers name theirs, and --no-warn=KIND
// leaves the warnings of that kind out, so that an operator can accept one
// known warning without losing sight of new ones. Failures have no kind and
// are never left out.
#ifndef KESTRANE_APP_WARNING_KINDS_H_
#define KESTRANE_APP_WARNING_KINDS_H_

#include <algorithm>
#include <iterator>
#include <string_view>

namespace kestrane {

inline constexpr std::string_view kMembersCut = "members-cut";  // a hub's members do not fit
inline constexpr std::string_view kNotInNodelist = "not-in-nodelist";
inline constexpr std::string_view kNotAHub = "not-a-hub";
inline constexpr std::string_view kLookupFailed = "lookup-failed";  // the index is unreadable there
inline constexpr std::string_view kNoRoom = "no-room";  // no room for a member list on the line
inline constexpr std::string_view kLoneCr = "lone-cr";  // a carriage return joined two lines
inline constexpr std::string_view kNodelistDamage = "nodelist-damage";
inline constexpr std::string_view kOwnerLost = "owner-lost";  // the rewrite has another owner
inline constexpr std::string_view kGroupLost = "group-lost";  // or another group

inline constexpr std::string_view kWarningKinds[] = {
    kMembersCut, kNotInNodelist,  kNotAHub,   kLookupFailed, kNoRoom,
    kLoneCr,     kNodelistDamage, kOwnerLost, kGroupLost,
};

inline bool IsWarningKind(std::string_view name) {
  return std::find(std::begin(kWarningKinds), std::end(kWarningKinds), name) !=
         std::end(kWarningKinds);
}

}  // namespace kestrane

#endif  // KESTRANE_APP_WARNING_KINDS_H_
