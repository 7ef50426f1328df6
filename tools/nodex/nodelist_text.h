// The text form of a nodelist and of a point list, read into entries the
// way a version 7 nodelist compiler sees them: for tests that check an index
// against the text it was made from, and for the tool that compiles the
// example nodelist.
//
// Nodelist lines: "keyword,number,name,location,sysop,phone,speed,flags...".
// "Zone,N" starts zone N (net N, node 0); "Region,N" and "Host,N" start net
// N (node 0); "Hub,N", "Pvt,N", "Hold,N", "Down,N" and an empty keyword are
// node N of the current net. A hub's members are the entries after it up to
// the next Hub, Host, Region or Zone line. Lines starting with ";" are
// comments; a line starting with the end-of-file byte 0x1A ends the text.
//
// Point list lines: "Boss,zone:net/node" names the node whose points follow;
// ",N,name,..." (or "Point,N,...") is its point N.
#ifndef KESTRANE_TOOLS_NODEX_NODELIST_TEXT_H_
#define KESTRANE_TOOLS_NODEX_NODELIST_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nodex/index_writer.h"
#include "support/address.h"

namespace kestrane::nodex {

enum class EntryKind { Zone, Region, Host, Hub, Pvt, Hold, Down, Plain, Point };

struct NodelistTextEntry {
  EntryKind kind = EntryKind::Plain;
  NetAddress address;            // point 0 except for a point
  bool has_hub = false;          // listed after a Hub line, as one of its members
  NetAddress hub;                // that hub, when has_hub
  std::uint16_t hub_node = 0;    // as a compiler writes it into the record (see RecordHubNode)
  std::uint16_t node_flags = 0;  // kFlagHub ... kFlagPoint, as a compiler writes them
  int line = 0;                  // 1-based line number in the text
  std::string text;              // the whole line, without its line end

  // Down entries are listed but get no data record.
  bool has_record() const { return kind != EntryKind::Down; }
  // Comma-separated field `index` of the line (0: the keyword, 1: the
  // number, 2: the name, ... 5: the phone); empty past the last.
  std::string field(std::size_t index) const;
};

// Entries in file order. Lines that are not entries (a bad keyword or
// number, a point before any Boss line) are left out; the first of them is
// described in *error when error is not null (else *error is emptied).
std::vector<NodelistTextEntry> ParseNodelistText(const std::string& text,
                                                 std::string* error = nullptr);
std::vector<NodelistTextEntry> ParsePointListText(const std::string& text,
                                                  std::string* error = nullptr);

// The node numbers of the members of `hub` that have a record, in file
// order: what Kestrane writes into the hub's definition lines.
std::vector<std::uint16_t> HubMembers(const std::vector<NodelistTextEntry>& entries,
                                      const NetAddress& hub);

// Every hub (kind Hub) with its members, in file order.
struct HubMemberList {
  NetAddress hub;
  std::vector<std::uint16_t> members;
};
std::vector<HubMemberList> AllHubMembers(const std::vector<NodelistTextEntry>& entries);

// The records a compiler makes of a nodelist and a point list, in data-file
// order: the nodelist's entries with a record (Down entries left out), then
// the points. Points of a boss that the nodelist does not list get a record
// but no key. The phone field becomes the record's phone text.
std::vector<NodelistEntry> CompileEntries(const std::vector<NodelistTextEntry>& nodelist,
                                          const std::vector<NodelistTextEntry>& points = {});

}  // namespace kestrane::nodex

#endif  // KESTRANE_TOOLS_NODEX_NODELIST_TEXT_H_
