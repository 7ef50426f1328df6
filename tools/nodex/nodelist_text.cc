/*
 * Reads nodelist and point list text into entries with full addresses, and turns those entries
 * into the records that the index writer takes. Lines carry only part of an address, so each
 * parser walks the text in order and remembers what earlier lines set: zone, net and hub for a
 * nodelist, the boss for a point list. A line that cannot be read is left out and the first such
 * line is reported, while parsing goes on. The hub lists and CompileEntries work on the parsed
 * entries and depend on what the parsers filled in.
 */
#include "nodex/nodelist_text.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "nodelist/node_record.h"

namespace kestrane::nodex {

namespace {

// Both parsers stop at a line that begins with this byte, and whatever follows it is ignored.
constexpr char kEndOfFile = '\x1A';

// Calls line(text, number) for each line, without its line feed and a
// carriage return before it.
template <typename LineFunction>
void ForEachLine(const std::string& text, LineFunction line) {
  // Every line is counted, blank ones too, so the numbers match the text as an editor shows it.
  // "a\r\nb\n" gives "a" as 1 and "b" as 2, with no empty line after the final line feed. The
  // callback ends the walk by returning false.
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    // Takes off one carriage return at most; the test against `start` keeps an empty line from
    // looking at the line before.
    if (stop > start && text[stop - 1] == '\r') --stop;
    if (!line(std::string_view(text).substr(start, stop - start), ++number)) return;
    start = end + 1;
  }
}

// Field `index` of a comma-separated line.
std::string_view Field(std::string_view line, std::size_t index) {
  // Skips `index` commas. In "Hub,100,Name" field 1 starts at 4 and ends before the comma at 7,
  // giving "100". A missing field comes back empty just like an empty one; HasField tells them
  // apart. The result points into the line and lives no longer than it.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  // In the last field find returns npos; the count is then larger than what is left, and substr
  // cuts it to the end of the line.
  return line.substr(start, line.find(',', start) - start);
}

// A line with n commas has n + 1 fields, so field 1 needs one comma.
bool HasField(std::string_view line, std::size_t index) {
  return std::count(line.begin(), line.end(), ',') >= static_cast<std::ptrdiff_t>(index);
}

bool ParseNumber(std::string_view text, std::uint16_t* value) {
  // Five digits reach 99999 at most, so the sum below cannot overflow before the range check:
  // 65535 passes, 65536 does not. On failure *value is left alone.
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (number > 0xFFFF) return false;
  *value = static_cast<std::uint16_t>(number);
  return true;
}

// Folds A to Z only, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty word is valid and means a plain entry, as in a line that starts with a comma. "Point"
// is not in the table, so a nodelist line with it is refused.
bool ParseKeyword(std::string_view word, EntryKind* kind) {
  static const struct {
    const char* word;
    EntryKind kind;
  } kKeywords[] = {{"", EntryKind::Plain},        {"Zone", EntryKind::Zone},
                   {"Region", EntryKind::Region}, {"Host", EntryKind::Host},
                   {"Hub", EntryKind::Hub},       {"Pvt", EntryKind::Pvt},
                   {"Hold", EntryKind::Hold},     {"Down", EntryKind::Down}};
  for (const auto& keyword : kKeywords) {
    if (EqualsIgnoringCase(word, keyword.word)) {
      *kind = keyword.kind;
      return true;
    }
  }
  return false;
}

// These kinds open or close the stretch of a hub in ParseNodelistText; the others are placed
// within it.
bool IsCoordinator(EntryKind kind) {
  return kind == EntryKind::Zone || kind == EntryKind::Region || kind == EntryKind::Host ||
         kind == EntryKind::Hub;
}

// Gives one bit per kind. Plain, Pvt, Hold and Down all give 0, so the flags cannot tell them
// apart.
std::uint16_t FlagsOf(EntryKind kind) {
  switch (kind) {
    case EntryKind::Hub:
      return 0x0001;
    case EntryKind::Host:
      return 0x0002;
    case EntryKind::Region:
      return 0x0004;
    case EntryKind::Zone:
      return 0x0008;
    case EntryKind::Point:
      return kFlagPoint;
    default:
      return 0;
  }
}

void NoteError(std::string* error, int line, const std::string& what) {
  // Keeps only the first message, which works because the parsers clear the string at their start.
  if (error != nullptr && error->empty()) *error = "line " + std::to_string(line) + ": " + what;
}

// Comments, empty lines and the end-of-file byte that ends a DOS text.
bool Skipped(std::string_view line) { return line.empty() || line[0] == ';'; }

// A tuple of references for comparing all four parts at once; it must not outlive the address.
auto Tie(const NetAddress& a) { return std::tie(a.zone, a.net, a.node, a.point); }

}  // namespace

std::string NodelistTextEntry::field(std::size_t index) const {
  return std::string(Field(text, index));
}

// Zone sets zone and net, Region and Host set the net, and other lines give a node in both.
// "Zone,2", "Host,280" and ",100" become 2:2/0, 2:280/0 and 2:280/100.
std::vector<NodelistTextEntry> ParseNodelistText(const std::string& text, std::string* error) {
  if (error != nullptr) error->clear();
  std::vector<NodelistTextEntry> entries;
  NetAddress current;  // zone and net of the lines that follow
  bool in_hub = false;
  NetAddress hub;
  ForEachLine(text, [&](std::string_view line, int line_number) {
    if (!line.empty() && line[0] == kEndOfFile) return false;
    if (Skipped(line)) return true;
    NodelistTextEntry entry;
    entry.line = line_number;
    entry.text = std::string(line);
    std::uint16_t number = 0;
    // A refused line changes neither the current zone and net nor the hub, so the lines after it
    // are read as if it were not there.
    if (!HasField(line, 1) || !ParseKeyword(Field(line, 0), &entry.kind) ||
        !ParseNumber(Field(line, 1), &number)) {
      NoteError(error, line_number, "not a nodelist entry");
      return true;
    }
    switch (entry.kind) {
      case EntryKind::Zone:
        current.zone = number;
        current.net = number;
        entry.address = NetAddress{number, number, 0, 0};
        break;
      case EntryKind::Region:
      case EntryKind::Host:
        current.net = number;
        entry.address = NetAddress{current.zone, number, 0, 0};
        break;
      default:
        entry.address = NetAddress{current.zone, current.net, number, 0};
        break;
    }
    if (IsCoordinator(entry.kind)) {
      // Only a Hub opens a stretch; the next Zone, Region or Host closes it, and another Hub
      // replaces it. After "Hub,100" a line ",101" gets hub node 100, while nodes listed between a
      // Host and its first Hub get none.
      in_hub = entry.kind == EntryKind::Hub;
      hub = entry.address;
      // A coordinator's record names itself (node 0 for zone, region, host).
      entry.hub_node = entry.address.node;
    } else if (in_hub) {
      entry.has_hub = true;
      entry.hub = hub;
      entry.hub_node = hub.node;
    }
    entry.node_flags = FlagsOf(entry.kind);
    entries.push_back(std::move(entry));
    return true;
  });
  return entries;
}

// Points take their zone, net and node from the last Boss line. After a boss of 2:280/100,
// "Point,1" and ",2" become 2:280/100.1 and 2:280/100.2.
std::vector<NodelistTextEntry> ParsePointListText(const std::string& text, std::string* error) {
  if (error != nullptr) error->clear();
  std::vector<NodelistTextEntry> entries;
  bool have_boss = false;
  NetAddress boss;
  ForEachLine(text, [&](std::string_view line, int line_number) {
    if (!line.empty() && line[0] == kEndOfFile) return false;
    if (Skipped(line)) return true;
    if (HasField(line, 1) && EqualsIgnoringCase(Field(line, 0), "Boss")) {
      // Copied because ParseAddress walks a C string, and a field within the line has no
      // terminator.
      const std::string address(Field(line, 1));
      const char* cursor = address.c_str();
      // A boss that cannot be read also ends the previous one, so the points below it are refused
      // and not given to the wrong node.
      have_boss = ParseAddress(&cursor, &boss, 0) > 0;
      boss.point = 0;
      if (!have_boss) NoteError(error, line_number, "not a boss address");
      return true;
    }
    std::uint16_t number = 0;
    const std::string_view keyword = Field(line, 0);
    if (!have_boss || !HasField(line, 1) ||
        !(keyword.empty() || EqualsIgnoringCase(keyword, "Point")) ||
        !ParseNumber(Field(line, 1), &number)) {
      NoteError(error, line_number, "not a point entry");
      return true;
    }
    NodelistTextEntry entry;
    entry.kind = EntryKind::Point;
    entry.address = boss;
    entry.address.point = number;
    // The compiler keeps the point number where a node's record has its hub.
    entry.hub_node = number;
    entry.node_flags = kFlagPoint;
    entry.line = line_number;
    entry.text = std::string(line);
    entries.push_back(std::move(entry));
    return true;
  });
  return entries;
}

// Scans all entries and returns node numbers in list order. If the same hub address is listed
// twice, the members of both stretches come back together.
std::vector<std::uint16_t> HubMembers(const std::vector<NodelistTextEntry>& entries,
                                      const NetAddress& hub) {
  std::vector<std::uint16_t> members;
  for (const NodelistTextEntry& entry : entries) {
    if (entry.has_hub && entry.has_record() && Tie(entry.hub) == Tie(hub))
      members.push_back(entry.address.node);
  }
  return members;
}

// Does in one pass what HubMembers does for a single hub, but needs the entries in the order of
// the text, as a member is added only to the hub seen last. A hub without members keeps an empty
// list, and a repeated hub gets a list of its own.
std::vector<HubMemberList> AllHubMembers(const std::vector<NodelistTextEntry>& entries) {
  std::vector<HubMemberList> hubs;
  for (const NodelistTextEntry& entry : entries) {
    if (entry.kind == EntryKind::Hub) {
      hubs.push_back({entry.address, {}});
    } else if (entry.has_hub && entry.has_record() && !hubs.empty() &&
               Tie(hubs.back().hub) == Tie(entry.hub)) {
      hubs.back().members.push_back(entry.address.node);
    }
  }
  return hubs;
}

// Puts nodes first, then points, and WriteIndexPair keeps this order in the data file. Password
// and pack stay empty and the key length 0, so the writer picks 6 or 8 bytes by the point number.
std::vector<NodelistEntry> CompileEntries(const std::vector<NodelistTextEntry>& nodelist,
                                          const std::vector<NodelistTextEntry>& points) {
  std::vector<NodelistEntry> compiled;
  // Holds zone, net and node without the point, so that a point can look up its boss: 2:280/100.3
  // asks for 2, 280, 100. It must be complete before the points are gone through.
  std::set<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> listed;
  auto add = [&compiled](const NodelistTextEntry& entry, bool in_index) {
    NodelistEntry record;
    record.address = entry.address;
    record.hub_node = entry.hub_node;
    record.node_flags = entry.node_flags;
    // Counted from the keyword as 0. A line with fewer fields gives an empty phone.
    record.phone = entry.field(5).substr(0, 255);
    record.in_index = in_index;
    compiled.push_back(record);
  };
  for (const NodelistTextEntry& entry : nodelist) {
    if (!entry.has_record()) continue;
    listed.insert({entry.address.zone, entry.address.net, entry.address.node});
    add(entry, true);
  }
  for (const NodelistTextEntry& entry : points) {
    const bool boss_listed =
        listed.count({entry.address.zone, entry.address.net, entry.address.node}) != 0;
    // A point whose boss has no record still gets one itself, but no key leads to it.
    add(entry, boss_listed);
  }
  return compiled;
}

}  // namespace kestrane::nodex
