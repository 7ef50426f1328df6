// Find on generated nodelist indexes of 30,000 and 500,000 entries: random
// addresses that the index holds, and random addresses that it does not
// (nodes between the listed ones, in listed and unlisted nets, and points of
// listed nodes). Each Find reads one block per tree level and, when found,
// the record head; the files sit in the page cache, so this is the cost of
// those reads and of the key comparisons.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench_files.h"
#include "nodelist/nodelist_index.h"
#include "nodex/open_index.h"
#include "nodex/temp_dir.h"

namespace kestrane::bench {

namespace {

constexpr std::size_t kProbes = 1 << 16;  // addresses cycled through per benchmark

struct Index {
  std::string base;
  int levels = 0;
  std::unique_ptr<NodelistIndex> reader;
  std::vector<NetAddress> found;
  std::vector<NetAddress> missing;
};

using Key = std::tuple<int, int, int>;

struct Indexes {
  nodex::TempDir dir;
  std::map<long, Index> by_entries;

  Index& Get(long entries) {
    auto it = by_entries.find(entries);
    if (it != by_entries.end()) return it->second;
    Index& index = by_entries[entries];
    index.base = dir.File("NODEX" + std::to_string(entries));
    auto values = Generate({"nodelist", index.base, std::to_string(entries)});
    index.levels = std::atoi(values["levels"].c_str());
    index.reader = std::make_unique<NodelistIndex>(kestrane::Platform::System());
    if (nodex::OpenIndex(kestrane::Platform::System(), *index.reader, index.base.c_str()) != 0) {
      std::fprintf(stderr, "benchmark setup: cannot open %s\n", index.base.c_str());
      std::exit(1);
    }
    // The node addresses, from the data file in its order (points carry no
    // point number in their record head, so they stay out of the list).
    std::vector<NetAddress> nodes;
    std::set<Key> listed;
    NodeRecord record;
    while (index.reader->ReadNextRecord(&record)) {
      if (record.node_flags & kFlagPoint) continue;
      nodes.push_back(NetAddress{record.zone, record.net, record.node, 0});
      listed.insert({record.zone, record.net, record.node});
    }

    std::mt19937 random(static_cast<std::uint32_t>(entries));
    const auto below = [&](std::size_t bound) {
      return static_cast<std::size_t>(random() % bound);
    };
    for (std::size_t i = 0; i < kProbes; ++i) index.found.push_back(nodes[below(nodes.size())]);
    while (index.missing.size() < kProbes) {
      NetAddress probe = nodes[below(nodes.size())];
      switch (below(3)) {
        case 0:  // a point that no listed node has
          probe.point = static_cast<std::uint16_t>(100 + below(100));
          break;
        case 1:  // another node number in a listed net
          probe.node = static_cast<std::uint16_t>(probe.node + 1 + below(5));
          break;
        default:  // an unlisted net
          probe.net = static_cast<std::uint16_t>(probe.net + 1 + below(3));
          probe.node = static_cast<std::uint16_t>(1 + below(200));
          break;
      }
      if (probe.point != 0 || listed.count({probe.zone, probe.net, probe.node}) == 0)
        index.missing.push_back(probe);
    }
    return index;
  }
};

Indexes& AllIndexes() {
  static Indexes indexes;
  return indexes;
}

void RunFind(benchmark::State& state, bool want_found) {
  Index& index = AllIndexes().Get(static_cast<long>(state.range(0)));
  const std::vector<NetAddress>& probes = want_found ? index.found : index.missing;
  const auto expected = want_found ? kestrane::NodelistIndex::Lookup::Found
                                   : kestrane::NodelistIndex::Lookup::NotFound;
  std::size_t next = 0;
  NodeRecord record;
  for (auto _ : state) {
    const auto result = index.reader->Find(probes[next], &record);
    if (result != expected) {
      state.SkipWithError(want_found ? "a listed address was not found"
                                     : "an unlisted address was found");
      break;
    }
    benchmark::DoNotOptimize(record);
    next = (next + 1) % probes.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["levels"] = index.levels;
}

void BM_FindFound(benchmark::State& state) { RunFind(state, true); }
void BM_FindMissing(benchmark::State& state) { RunFind(state, false); }

BENCHMARK(BM_FindFound)->Arg(30000)->Arg(500000);
BENCHMARK(BM_FindMissing)->Arg(30000)->Arg(500000);

}  // namespace

}  // namespace kestrane::bench
