// gen_bench_input: writes the inputs of Kestrane's benchmark, the same bytes
// for the same arguments on every run.
//
//   gen_bench_input [--seed S] nodelist <base> <entries>
//       A version 7 index pair <base>.DAT/.NDX of a nodelist with <entries>
//       entries: zones, regions, nets with their hosts, nodes listed under
//       the host, hubs of 5 to 60 members each, points after some nodes.
//   gen_bench_input [--seed S] route <route-file> <base> <entries> <lines> <hub-lines>
//       The same index pair, and a routing file of <lines> lines of which
//       <hub-lines> are DEFINE HUB lines for hubs of that nodelist, partly
//       several in a row for one hub. Also writes <route-file>.nohub: the same
//       lines with every hub line commented out, for a quick look by hand.
//       (run.sh makes its baselines from Kestrane's rewrite instead, so that
//       a baseline writes as many bytes as the run it is subtracted from.)
//   gen_bench_input [--seed S] route-over <route-file> <data-file> <lines> <hub-lines>
//       A routing file as the route command writes it (and its .nohub twin)
//       for the hubs of a nodelist that is already there, a real one: the
//       hubs are the records of <data-file> (a version 7 <base>.DAT) that
//       are flagged as hubs.
//   gen_bench_input [--seed S] plain <route-file> <bytes>
//       A routing file of at least <bytes> bytes without hub lines: lines of
//       20 to 120 characters, carriage return and line feed after each.
//
// Each command prints what it wrote as key=value lines. The route command
// also replays Kestrane's searches and member walks over the nodelist it
// wrote and prints how many positioned reads the hub lines would cost read
// one block and one record at a time: one block per tree level for each
// index search, one record head for the found record and one for each
// record a member walk reads. Kestrane itself keeps the upper levels and
// reads the data file ahead, so the benchmark sets this beside what it
// measures.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/hub_members.h"
#include "nodelist/node_record.h"
#include "nodex/index_writer.h"
#include "support/address.h"

namespace {

using kestrane::NetAddress;
using kestrane::nodex::IndexShape;
using kestrane::nodex::NodelistEntry;

// Coordinating roles below the hub; Kestrane does not tell bits 1 to 3 apart.
constexpr std::uint16_t kFlagHost = 0x0002;
constexpr std::uint16_t kFlagRegion = 0x0004;
constexpr std::uint16_t kFlagZone = 0x0008;

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // 0 .. bound - 1. The modulo keeps the numbers the same with every
  // standard library, which uniform_int_distribution does not promise.
  std::uint32_t Below(std::uint32_t bound) {
    return bound == 0 ? 0 : static_cast<std::uint32_t>(engine_() % bound);
  }
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    return low + Below(high - low + 1);
  }
  bool Percent(std::uint32_t percent) { return Below(100) < percent; }

 private:
  std::mt19937 engine_;
};

// ---------------------------------------------------------------------------
// The nodelist.

struct Nodelist {
  std::vector<NodelistEntry> entries;  // data-file order
  std::vector<std::size_t> hubs;       // indices of the hub entries
  std::size_t points = 0;
  std::size_t hosts = 0;
};

std::string Digits(Random& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random.Below(10));
  return text;
}

// The variable tail: a phone number (none for an unpublished one), rarely a
// session password, and the packed system name, location, sysop and flags.
void FillTail(Random& random, NodelistEntry* entry) {
  if (!random.Percent(15)) {
    entry->phone = std::to_string(random.Between(1, 99)) + "-" + Digits(random, 3) + "-" +
                   Digits(random, 3) + "-" + Digits(random, static_cast<int>(random.Between(4, 7)));
  }
  if (random.Percent(3)) entry->password = Digits(random, 8);
  const std::uint32_t pack_length = random.Between(28, 96);
  entry->pack.resize(pack_length);
  for (char& c : entry->pack) c = static_cast<char>(random.Below(256));
}

class NodelistBuilder {
 public:
  NodelistBuilder(Random& random_source, std::size_t entry_count)
      : random_(random_source), target_(entry_count) {}

  Nodelist Build() {
    // Shares of the entries by zone, roughly as in a real network.
    static constexpr struct {
      std::uint16_t zone;
      std::uint32_t percent;
    } kZones[] = {{1, 30}, {2, 55}, {3, 5}, {4, 10}};
    std::size_t planned = 0;
    for (std::size_t z = 0; z < std::size(kZones) && !Full(); ++z) {
      planned += z + 1 == std::size(kZones) ? target_ - planned : target_ * kZones[z].percent / 100;
      AddZone(kZones[z].zone, planned);
    }
    return std::move(list_);
  }

 private:
  bool Full() const { return list_.entries.size() >= target_; }

  void Add(NodelistEntry entry) {
    if (Full()) return;
    FillTail(random_, &entry);
    list_.entries.push_back(std::move(entry));
  }

  static NodelistEntry Entry(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                             std::uint16_t hub_node, std::uint16_t flags) {
    NodelistEntry entry;
    entry.address = NetAddress{zone, net, node, 0};
    entry.hub_node = hub_node;
    entry.node_flags = flags;
    return entry;
  }

  // The zone's entries until the list_ holds `until` entries.
  void AddZone(std::uint16_t zone, std::size_t until) {
    Add(Entry(zone, zone, 0, 0, kFlagZone));
    // Regions are nets 10 to 99; once they are used up, the last region
    // takes every further net.
    std::uint32_t region = 10;
    std::uint32_t net = 100;
    while (list_.entries.size() < until && !Full()) {
      if (region <= 99) Add(Entry(zone, static_cast<std::uint16_t>(region++), 0, 0, kFlagRegion));
      const std::uint32_t nets = random_.Between(3, 25);
      for (std::uint32_t n = 0; n < nets && list_.entries.size() < until; ++n) {
        AddNet(zone, static_cast<std::uint16_t>(net));
        net += random_.Between(1, 12);
        if (net > 65000) return;
      }
    }
  }

  // A node, and now and then its points after it.
  void AddNode(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t hub_node) {
    Add(Entry(zone, net, node, hub_node, 0));
    if (!random_.Percent(8)) return;
    const std::uint32_t points = random_.Between(1, 3);
    for (std::uint32_t p = 1; p <= points; ++p) {
      NodelistEntry point = Entry(zone, net, node, hub_node, kestrane::kFlagPoint);
      point.address.point = static_cast<std::uint16_t>(p);
      Add(std::move(point));
      ++list_.points;
    }
  }

  void AddNet(std::uint16_t zone, std::uint16_t net) {
    Add(Entry(zone, net, 0, 0, kFlagHost));
    ++list_.hosts;
    // Most nets number their nodes from 1; some from the thousands, so
    // that member lists carry 4- and 5-digit numbers too.
    std::uint32_t node = 1;
    if (random_.Percent(20)) node = random_.Between(1000, 9000);
    if (random_.Percent(3)) node = random_.Between(10000, 40000);
    const auto next = [&](std::uint32_t gap) {
      node += random_.Between(1, gap);
      return node <= 65535;
    };

    // Nodes listed under the host directly.
    const std::uint32_t direct = random_.Between(0, 8);
    for (std::uint32_t i = 0; i < direct && next(3); ++i)
      AddNode(zone, net, static_cast<std::uint16_t>(node), 0);

    const std::uint32_t hubs = random_.Between(1, 8);
    for (std::uint32_t h = 0; h < hubs && next(40); ++h) {
      const auto hub = static_cast<std::uint16_t>(node);
      if (Full()) return;
      list_.hubs.push_back(list_.entries.size());
      Add(Entry(zone, net, hub, 0, kestrane::kFlagHub));
      const std::uint32_t members = random_.Between(5, 60);
      for (std::uint32_t m = 0; m < members && next(4); ++m)
        AddNode(zone, net, static_cast<std::uint16_t>(node), hub);
    }
  }

  Random& random_;
  std::size_t target_;
  Nodelist list_;
};

struct WrittenNodelist {
  Nodelist list;
  IndexShape shape;
};

bool WriteNodelist(Random& random, const std::string& base, std::size_t entries, std::uint32_t seed,
                   WrittenNodelist* written) {
  written->list = NodelistBuilder(random, entries).Build();
  kestrane::nodex::IndexWriterOptions options;  // default capacities: a real tree's depth
  options.seed = seed;
  if (kestrane::nodex::WriteIndexPair(base, written->list.entries, options, &written->shape) < 0) {
    std::fprintf(stderr, "gen_bench_input: cannot write %s.DAT/.NDX\n", base.c_str());
    return false;
  }
  return true;
}

void PrintNodelist(const WrittenNodelist& written) {
  const Nodelist& list = written.list;
  std::size_t data_bytes = 0;
  for (const NodelistEntry& entry : list.entries)
    data_bytes +=
        kestrane::kNodeRecordSize + entry.phone.size() + entry.password.size() + entry.pack.size();
  std::printf("entries=%zu\n", list.entries.size());
  std::printf("hubs=%zu\n", list.hubs.size());
  std::printf("hosts=%zu\n", list.hosts);
  std::printf("points=%zu\n", list.points);
  std::printf("data_bytes=%zu\n", data_bytes);
  std::printf("levels=%d\n", written.shape.levels);
  std::printf("leaves=%zu\n", written.shape.leaves.size());
  std::printf("index_blocks=%" PRId32 "\n", written.shape.block_count);
}

// ---------------------------------------------------------------------------
// Text files.

// A buffered output file that remembers whether any write failed.
class OutputFile {
 public:
  explicit OutputFile(const std::string& name)
      : file_(std::fopen(name.c_str(), "wb")), path_(name) {
    if (file_ == nullptr)
      std::fprintf(stderr, "gen_bench_input: cannot create %s\n", name.c_str());
    else
      std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool ok() const { return file_ != nullptr && !failed_; }

  // Writes the line and a carriage return and line feed.
  void Line(std::string_view text) {
    if (file_ == nullptr) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
        std::fwrite("\r\n", 1, 2, file_) != 2)
      failed_ = true;
    bytes += text.size() + 2;
  }

  bool Finish() {
    if (file_ == nullptr) return false;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || failed_) {
      std::fprintf(stderr, "gen_bench_input: cannot write %s\n", path_.c_str());
      return false;
    }
    return true;
  }

  std::uint64_t written() const { return bytes; }

 private:
  std::FILE* file_;
  std::string path_;
  bool failed_ = false;
  std::uint64_t bytes = 0;
};

const char* Pick(Random& random, const std::vector<const char*>& words) {
  return words[random.Below(static_cast<std::uint32_t>(words.size()))];
}

std::string RandomAddress(Random& random) {
  NetAddress address;
  address.zone = static_cast<std::uint16_t>(random.Between(1, 4));
  address.net = static_cast<std::uint16_t>(random.Between(100, 6000));
  address.node = static_cast<std::uint16_t>(random.Between(1, 9999));
  if (random.Percent(10)) address.point = static_cast<std::uint16_t>(random.Between(1, 30));
  return AddressText(address);
}

// One line of a routing configuration that is not a hub definition, of
// `length` characters: routing, sending, polling and password statements,
// comments, other definitions, with a trailing comment where it is short.
std::string OrdinaryLine(Random& random, std::size_t length) {
  static const std::vector<const char*> kWords = {
      "mail",  "echo",   "netmail", "files",  "route",   "via",   "uplink", "backup",
      "night", "crash",  "hold",    "direct", "session", "poll",  "pack",   "system",
      "local", "points", "boss",    "areas",  "zone",    "region"};
  static const std::vector<const char*> kFlavours = {"normal", "crash", "hold", "direct"};
  std::string line;
  switch (random.Below(10)) {
    case 0:
    case 1:
      line = "; ";
      break;
    case 2:
    case 3:
      line = std::string("Route ") + Pick(random, kFlavours) + " " + RandomAddress(random) + " " +
             std::to_string(random.Between(1, 4)) + ":" +
             std::to_string(random.Between(100, 6000)) + "/*";
      break;
    case 4:
      line = std::string("Send ") + Pick(random, kFlavours) + " " + RandomAddress(random);
      break;
    case 5:
      line = "Poll " + RandomAddress(random);
      break;
    case 6:
      line = "Password " + RandomAddress(random) + " " + Digits(random, 8);
      break;
    case 7:
      // A definition, but of no hub: the rewriter looks at it and lets it pass.
      line = std::string(random.Percent(50) ? "DEFINE" : "Define") + " GROUP" +
             std::to_string(random.Between(1, 99)) + " " + RandomAddress(random) + " " +
             RandomAddress(random);
      break;
    case 8:
      line = std::string("Route ") + Pick(random, kFlavours) + " " + RandomAddress(random) +
             " HUB" + std::to_string(random.Between(100, 6000));
      break;
    default:
      line = std::string("\t") + Pick(random, kWords) + " " + RandomAddress(random);
      break;
  }
  if (line.size() < length) {
    line += line.size() > 2 ? " ; " : "";
    while (line.size() < length) {
      line += Pick(random, kWords);
      line += ' ';
    }
  }
  line.resize(length);
  return line;
}

// ---------------------------------------------------------------------------
// Replaying Kestrane's reads for the hub lines, from the nodelist alone.

struct ReadCount {
  std::uint64_t finds = 0;        // index searches (each: one block per level + the record)
  std::uint64_t walk_reads = 0;   // record heads read by member walks
  std::uint64_t count_reads = 0;  // record heads read to count the members a full line left out
  std::uint64_t continued = 0;    // hub lines that went on with the previous line's walk
};

class ReadReplay {
 public:
  explicit ReadReplay(const Nodelist& nodelist) : list_(nodelist) {}

  // One hub line for the hub at entries[hub]; returns the items written.
  int HubLine(std::size_t hub) {
    const NetAddress& address = list_.entries[hub].address;
    if (have_last_ && SameAddress(address, last_hub_)) {
      ++count_.continued;
    } else {
      ++count_.finds;
      EndWalk();
      position_ = hub + 1;
      last_hub_ = address;
      have_last_ = true;
    }
    return Walk(address);
  }

  // After the last line: the walk under way ends too.
  void Finish() { EndWalk(); }

  const ReadCount& counted() const { return count_; }

 private:
  static bool SameAddress(const NetAddress& a, const NetAddress& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
  }

  // As the member walk: every record is one read, a read past the last
  // record included; the record that ends the walk is consumed.
  int Walk(const NetAddress& hub) {
    int written = 0;
    int items = 0;
    walk_full_ = false;
    for (;;) {
      ++count_.walk_reads;
      if (position_ >= list_.entries.size()) return items;
      const NodelistEntry& entry = list_.entries[position_++];
      if (entry.node_flags & kestrane::kFlagPoint) continue;
      if (!IsMember(entry, hub)) return items;
      written += 1 + static_cast<int>(std::to_string(entry.address.node).size());
      ++items;
      if (written > kestrane::kMemberListLimit) {
        walk_full_ = true;
        return items;
      }
    }
  }

  // A walk whose last line was full reads on, one read a record, to count_
  // the members left out (for Kestrane's warning).
  void EndWalk() {
    if (!walk_full_) return;
    walk_full_ = false;
    for (;;) {
      ++count_.count_reads;
      if (position_ >= list_.entries.size()) return;
      const NodelistEntry& entry = list_.entries[position_++];
      if (entry.node_flags & kestrane::kFlagPoint) continue;
      if (!IsMember(entry, last_hub_)) return;
    }
  }

  static bool IsMember(const NodelistEntry& entry, const NetAddress& hub) {
    return entry.hub_node == hub.node && entry.address.net == hub.net &&
           entry.address.zone == hub.zone && (entry.node_flags & kestrane::kFlagCoordinator) == 0;
  }

  const Nodelist& list_;
  ReadCount count_;
  NetAddress last_hub_;
  bool have_last_ = false;
  bool walk_full_ = false;  // the walk under way stopped at the limit
  std::size_t position_ = 0;
};

// ---------------------------------------------------------------------------
// Commands.

bool ParseCount(const char* text, std::uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    std::fprintf(stderr, "gen_bench_input: not a number: %s\n", text);
    return false;
  }
  *value = parsed;
  return true;
}

int NodelistCommand(std::uint32_t seed, const std::string& base, std::uint64_t entries) {
  Random random(seed);
  WrittenNodelist written;
  if (!WriteNodelist(random, base, entries, seed, &written)) return 1;
  PrintNodelist(written);
  return 0;
}

// A hub definition line as an operator keeps it: the hub's name, its
// address, and an old member list or a comment that Kestrane replaces.
std::string MakeHubLine(Random& random, const NodelistEntry& hub, int group_index) {
  static const char* const kKeywords[] = {"DEFINE", "DEFINE", "DEFINE", "Define", "define"};
  std::string line = kKeywords[random.Below(5)];
  line += " HUB";
  line += std::to_string(hub.address.net);
  line += static_cast<char>('A' + group_index % 26);
  line += ' ';
  line += AddressText(hub.address);
  if (random.Percent(20)) {
    line += " ; members follow";
  } else {
    const std::uint32_t old_items = random.Between(0, 30);
    for (std::uint32_t i = 0; i < old_items; ++i) {
      line += ' ';
      line += std::to_string(random.Between(1, 999));
    }
  }
  return line;
}

// The hub lines of a routing file: groups of one to three lines for one hub
// (a hub with a long list needs several lines, and operators keep a spare
// one), each put before one of the ordinary lines (or after the last).
struct HubGroups {
  std::vector<std::pair<std::size_t, std::uint32_t>> groups;  // hub's index, lines
  std::vector<std::vector<std::size_t>> before;               // groups before each line
};

HubGroups DrawHubGroups(Random& random, std::size_t hub_count, std::uint64_t hub_lines,
                        std::uint64_t lines) {
  HubGroups drawn;
  for (std::uint64_t left = hub_lines; left > 0;) {
    const std::size_t hub = random.Below(static_cast<std::uint32_t>(hub_count));
    const std::uint32_t roll = random.Below(10);
    std::uint32_t size = roll < 6 ? 1 : roll < 9 ? 2 : 3;
    if (size > left) size = static_cast<std::uint32_t>(left);
    drawn.groups.emplace_back(hub, size);
    left -= size;
  }
  drawn.before.resize(lines - hub_lines + 1);
  for (std::size_t g = 0; g < drawn.groups.size(); ++g)
    drawn.before[random.Below(static_cast<std::uint32_t>(lines - hub_lines + 1))].push_back(g);
  return drawn;
}

int RouteCommand(std::uint32_t seed, const std::string& route_name, const std::string& base,
                 std::uint64_t entries, std::uint64_t lines, std::uint64_t hub_lines) {
  if (hub_lines > lines) {
    std::fprintf(stderr, "gen_bench_input: more hub lines than lines\n");
    return 1;
  }
  Random random(seed);
  WrittenNodelist written;
  if (!WriteNodelist(random, base, entries, seed, &written)) return 1;
  const Nodelist& list = written.list;
  if (list.hubs.empty() && hub_lines > 0) {
    std::fprintf(stderr, "gen_bench_input: the nodelist has no hub\n");
    return 1;
  }

  HubGroups drawn = DrawHubGroups(random, list.hubs.size(), hub_lines, lines);
  for (auto& group : drawn.groups) group.first = list.hubs[group.first];  // the hub's entry
  const auto& groups = drawn.groups;
  const auto& before = drawn.before;
  const std::uint64_t ordinary = lines - hub_lines;

  OutputFile route(route_name);
  OutputFile baseline(route_name + ".nohub");
  ReadReplay replay(list);
  std::uint64_t items = 0;
  std::uint64_t group_number = 0;
  for (std::uint64_t i = 0; i <= ordinary; ++i) {
    for (std::size_t g : before[i]) {
      const auto& [hub, size] = groups[g];
      for (std::uint32_t k = 0; k < size; ++k) {
        const std::string line =
            MakeHubLine(random, list.entries[hub], static_cast<int>(group_number));
        route.Line(line);
        baseline.Line("; " + line);
        items += static_cast<std::uint64_t>(replay.HubLine(hub));
      }
      ++group_number;
    }
    if (i == ordinary) break;
    // Blank lines and lines of every length up to 120 characters.
    const std::size_t length = random.Percent(4) ? 0 : random.Between(12, 120);
    const std::string line = OrdinaryLine(random, length);
    route.Line(line);
    baseline.Line(line);
  }
  if (!route.Finish() || !baseline.Finish()) return 1;
  replay.Finish();

  PrintNodelist(written);
  const ReadCount& count = replay.counted();
  const auto levels = static_cast<std::uint64_t>(written.shape.levels);
  const std::uint64_t expected = count.finds * (levels + 1) + count.walk_reads + count.count_reads;
  std::printf("route_lines=%" PRIu64 "\n", lines);
  std::printf("route_bytes=%" PRIu64 "\n", route.written());
  std::printf("hub_lines=%" PRIu64 "\n", hub_lines);
  std::printf("hub_groups=%zu\n", groups.size());
  std::printf("finds=%" PRIu64 "\n", count.finds);
  std::printf("continued_lines=%" PRIu64 "\n", count.continued);
  std::printf("records_walked=%" PRIu64 "\n", count.walk_reads);
  std::printf("records_counted=%" PRIu64 "\n", count.count_reads);
  std::printf("items_written=%" PRIu64 "\n", items);
  std::printf("expected_reads=%" PRIu64 "\n", expected);
  std::printf("expected_reads_per_hub_line=%.4f\n",
              hub_lines > 0 ? static_cast<double>(expected) / static_cast<double>(hub_lines) : 0.0);
  return 0;
}

// The hubs of an existing data file, in the file's order: every record
// whose flags mark a hub.
bool ReadHubs(const std::string& data_name, std::vector<NetAddress>* hubs) {
  std::FILE* file = std::fopen(data_name.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "gen_bench_input: cannot open %s\n", data_name.c_str());
    return false;
  }
  std::vector<unsigned char> data;
  unsigned char chunk[1 << 16];
  for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    data.insert(data.end(), chunk, chunk + got);
  }
  std::fclose(file);
  kestrane::NodeRecord record;
  for (std::size_t at = 0; at + kestrane::kNodeRecordSize <= data.size() &&
                           kestrane::DecodeNodeRecord(std::span(data).subspan(at), &record);
       at += kestrane::RecordLength(record)) {
    if ((record.node_flags & kestrane::kFlagHub) != 0) {
      hubs->push_back(NetAddress{record.zone, record.net, record.node, 0});
    }
  }
  return true;
}

// A routing file over a nodelist that is already there (a real one): as
// the route command writes, the hubs picked among the data file's.
int RouteOverCommand(std::uint32_t seed, const std::string& route_name,
                     const std::string& data_name, std::uint64_t lines, std::uint64_t hub_lines) {
  if (hub_lines > lines) {
    std::fprintf(stderr, "gen_bench_input: more hub lines than lines\n");
    return 1;
  }
  std::vector<NetAddress> hubs;
  if (!ReadHubs(data_name, &hubs)) return 1;
  if (hubs.empty() && hub_lines > 0) {
    std::fprintf(stderr, "gen_bench_input: %s has no hub\n", data_name.c_str());
    return 1;
  }
  Random random(seed);
  const HubGroups drawn = DrawHubGroups(random, hubs.size(), hub_lines, lines);
  const auto& groups = drawn.groups;
  const auto& before = drawn.before;
  const std::uint64_t ordinary = lines - hub_lines;

  OutputFile route(route_name);
  OutputFile baseline(route_name + ".nohub");
  std::uint64_t group_number = 0;
  for (std::uint64_t i = 0; i <= ordinary; ++i) {
    for (std::size_t g : before[i]) {
      const auto& [hub, size] = groups[g];
      NodelistEntry entry;
      entry.address = hubs[hub];
      for (std::uint32_t k = 0; k < size; ++k) {
        const std::string line = MakeHubLine(random, entry, static_cast<int>(group_number));
        route.Line(line);
        baseline.Line("; " + line);
      }
      ++group_number;
    }
    if (i == ordinary) break;
    const std::size_t length = random.Percent(4) ? 0 : random.Between(12, 120);
    const std::string line = OrdinaryLine(random, length);
    route.Line(line);
    baseline.Line(line);
  }
  if (!route.Finish() || !baseline.Finish()) return 1;
  std::printf("hubs=%zu\n", hubs.size());
  std::printf("route_lines=%" PRIu64 "\n", lines);
  std::printf("route_bytes=%" PRIu64 "\n", route.written());
  std::printf("hub_lines=%" PRIu64 "\n", hub_lines);
  std::printf("hub_groups=%zu\n", groups.size());
  return 0;
}

int PlainCommand(std::uint32_t seed, const std::string& route_name, std::uint64_t bytes) {
  Random random(seed);
  OutputFile route(route_name);
  std::uint64_t lines = 0;
  while (route.ok() && route.written() < bytes) {
    route.Line(OrdinaryLine(random, random.Between(20, 120)));
    ++lines;
  }
  if (!route.Finish()) return 1;
  std::printf("route_lines=%" PRIu64 "\n", lines);
  std::printf("route_bytes=%" PRIu64 "\n", route.written());
  std::printf("hub_lines=0\n");
  return 0;
}

int Usage() {
  std::fputs(
      "usage: gen_bench_input [--seed S] nodelist <base> <entries>\n"
      "       gen_bench_input [--seed S] route <route-file> <base> <entries> <lines> <hub-lines>\n"
      "       gen_bench_input [--seed S] route-over <route-file> <data-file> <lines> <hub-lines>\n"
      "       gen_bench_input [--seed S] plain <route-file> <bytes>\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::uint64_t seed = 7;
  if (args.size() >= 2 && args[0] == "--seed") {
    if (!ParseCount(args[1].c_str(), &seed)) return 2;
    args.erase(args.begin(), args.begin() + 2);
  }
  const auto seed32 = static_cast<std::uint32_t>(seed);
  if (args.empty()) return Usage();
  std::vector<std::uint64_t> numbers;
  const auto numbers_from = [&](std::size_t first) {
    for (std::size_t i = first; i < args.size(); ++i) {
      std::uint64_t value = 0;
      if (!ParseCount(args[i].c_str(), &value)) return false;
      numbers.push_back(value);
    }
    return true;
  };
  if (args[0] == "nodelist" && args.size() == 3) {
    if (!numbers_from(2)) return 2;
    return NodelistCommand(seed32, args[1], numbers[0]);
  }
  if (args[0] == "route" && args.size() == 6) {
    if (!numbers_from(3)) return 2;
    return RouteCommand(seed32, args[1], args[2], numbers[0], numbers[1], numbers[2]);
  }
  if (args[0] == "route-over" && args.size() == 5) {
    if (!numbers_from(3)) return 2;
    return RouteOverCommand(seed32, args[1], args[2], numbers[0], numbers[1]);
  }
  if (args[0] == "plain" && args.size() == 3) {
    if (!numbers_from(2)) return 2;
    return PlainCommand(seed32, args[1], numbers[0]);
  }
  return Usage();
}
