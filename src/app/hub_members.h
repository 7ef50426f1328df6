// Writing a hub's member list into its definition line.
#ifndef KESTRANE_APP_HUB_MEMBERS_H_
#define KESTRANE_APP_HUB_MEMBERS_H_

#include "nodelist/nodelist_index.h"
#include "support/address.h"

namespace kestrane {

// The most characters one call writes: items up to a count of 200, plus the
// one item (of at most 6 characters) that carries the count past it.
inline constexpr int kMemberListLimit = 200;
inline constexpr int kMemberListMaxLength = kMemberListLimit + 6;

// Why a member walk stopped.
enum class [[nodiscard]] WalkEnd{
    Ended,  // a record that is no member of the hub, or no record at all
    Limit,  // more than kMemberListLimit characters were written
};

// Reads the records that follow the reader's data position and writes " N"
// for each member of `hub` (same zone and net, hub_node equal to the hub's
// node, no coordinating role) at member_position, each item followed by a
// terminating zero, until a record ends the walk or more than 200 characters
// are written. Point records are passed over. The record that ends the walk
// is consumed, so a further call goes on behind it. member_position must
// have room for kMemberListMaxLength characters and the terminating zero.
[[nodiscard]] WalkEnd AppendHubMembers(char* member_position, const NetAddress& hub,
                                       NodelistIndex& reader);

// The number of members of `hub` that follow the reader's data position, as
// further calls of AppendHubMembers would list them; moves the position.
[[nodiscard]] int CountHubMembers(const NetAddress& hub, NodelistIndex& reader);

}  // namespace kestrane

#endif  // KESTRANE_APP_HUB_MEMBERS_H_
