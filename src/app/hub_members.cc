#include "app/hub_members.h"

#include <charconv>

namespace kestrane {

namespace {

bool IsMember(const NodeRecord& record, const NetAddress& hub) {
  return record.hub_node == hub.node && record.net == hub.net && record.zone == hub.zone &&
         (record.node_flags & kFlagCoordinator) == 0;
}

}  // namespace

void AppendHubMembers(char* member_position, const NetAddress& hub, NodelistIndex& reader) {
  char* write = member_position;
  int written = 0;
  NodeRecord record;
  while (reader.ReadNextRecord(&record) == 0) {
    // Points are listed under their node, between the hub's members; they
    // neither belong to the list nor end it.
    if (record.node_flags & kFlagPoint) continue;
    if (!IsMember(record, hub)) return;
    *write++ = ' ';
    // Five digits at most: the buffer bound of the header holds.
    write = std::to_chars(write, write + 5, record.node).ptr;
    *write = '\0';
    written = static_cast<int>(write - member_position);
    if (written > kMemberListLimit) return;
  }
}

}  // namespace kestrane
