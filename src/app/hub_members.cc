#include "app/hub_members.h"

#include <charconv>

namespace kestrane {

namespace {

[[nodiscard]] bool IsMember(const NodeRecord& record, const NetAddress& hub) {
  return record.hub_node == hub.node && record.net == hub.net && record.zone == hub.zone &&
         (record.node_flags & kFlagCoordinator) == 0;
}

// The next record that is no point entry: points are listed under their
// node, between the hub's members; they neither belong to the list nor end
// it. false when no record could be read.
[[nodiscard]] bool NextNonPoint(NodelistIndex& reader, NodeRecord* record) {
  while (reader.ReadNextRecord(record)) {
    if ((record->node_flags & kFlagPoint) == 0) return true;
  }
  return false;
}

}  // namespace

WalkEnd AppendHubMembers(char* member_position, const NetAddress& hub, NodelistIndex& reader) {
  char* write = member_position;
  NodeRecord record;
  while (NextNonPoint(reader, &record) && IsMember(record, hub)) {
    *write++ = ' ';
    // Five digits at most: the buffer bound of the header holds.
    write = std::to_chars(write, write + 5, record.node).ptr;
    *write = '\0';
    if (write - member_position > kMemberListLimit) return WalkEnd::Limit;
  }
  return WalkEnd::Ended;
}

int CountHubMembers(const NetAddress& hub, NodelistIndex& reader) {
  int count = 0;
  NodeRecord record;
  while (NextNonPoint(reader, &record) && IsMember(record, hub)) ++count;
  return count;
}

}  // namespace kestrane
