/*
 * Turns one hub and its member numbers into nodelist records and writes them as the index pair in
 * the fixture's temporary directory.
 */
#include "testutil/route_fixture.h"

#include <cstdlib>

#include "nodelist/node_record.h"

namespace kestrane::test {

using nodex::NodelistEntry;
using nodex::WriteIndexPair;

std::vector<NodelistEntry> HubEntries(std::uint16_t zone, std::uint16_t net, std::uint16_t hub,
                                      const std::vector<std::uint16_t>& members) {
  std::vector<NodelistEntry> entries;
  NodelistEntry head;
  head.address = {zone, net, hub, 0};
  // The hub names itself here, so hub 100 and members 101 and 102 all carry hub_node 100.
  head.hub_node = hub;
  head.node_flags = kFlagHub;
  head.phone = "-Unpublished-";
  entries.push_back(head);
  for (std::uint16_t node : members) {
    NodelistEntry member;
    member.address = {zone, net, node, 0};
    member.hub_node = hub;
    member.phone = "49-30-" + std::to_string(node);
    entries.push_back(member);
  }
  return entries;
}

RouteFixture::RouteFixture() : RouteFixture(HubEntries(2, 280, 100, {101, 102})) {}

RouteFixture::RouteFixture(const std::vector<NodelistEntry>& entries) {
  // The member dir exists before this body runs, so base() is usable; a failed write ends the
  // whole test process.
  if (WriteIndexPair(base(), entries) < 0) std::abort();
}

}  // namespace kestrane::test
