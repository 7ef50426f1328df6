// Writes the seed inputs of index_fuzzer into a directory: index pairs from
// the test index writer, in the fuzzer's input form (a u16 length, the index
// file, the data file). The committed seeds in corpus/index are this
// program's output:
//   make_index_seeds fuzz/corpus/index
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nodelist/node_record.h"
#include "nodex/index_writer.h"

namespace {

using kestrane::NetAddress;
using kestrane::nodex::IndexWriterOptions;
using kestrane::nodex::NodelistEntry;

// One output file: name becomes its file name, count and points_every shape the list from Entries,
// options go to the index writer, and data_cut is applied only after the pair has been written and
// read back.
struct Seed {
  const char* name;
  int count;
  IndexWriterOptions options;
  int points_every;      // every n-th entry a point (0: none)
  std::size_t data_cut;  // data file cut to this many bytes (0: whole)
};

// Builds the entries from the index alone, so each run gives the same list. With points_every 5,
// entry 4 is a point: its node is 3 and its point number 1 + 4 % 3 = 2, giving 2:280/3.2 right
// behind its node 2:280/3.0. A points_every of 2 or more keeps i - 1 from going below zero.
std::vector<NodelistEntry> Entries(int count, int points_every) {
  std::vector<NodelistEntry> entries;
  for (int i = 0; i < count; ++i) {
    NodelistEntry entry;
    const bool point = points_every > 0 && i % points_every == points_every - 1;
    entry.address = NetAddress{2, static_cast<std::uint16_t>(280 + i / 50),
                               static_cast<std::uint16_t>(point ? i - 1 : i),
                               static_cast<std::uint16_t>(point ? 1 + i % 3 : 0)};
    // Ten entries in a row share a hub, the first of them: entry 37 gets hub node 30.
    entry.hub_node = static_cast<std::uint16_t>(i / 10 * 10);
    entry.node_flags = point ? kestrane::kFlagPoint : (i % 10 == 0 ? kestrane::kFlagHub : 0);
    entry.phone = std::string(static_cast<std::size_t>(i % 7), 'p');
    // Entries 12, 25, 38 and so on are marked as outside the index; a seed of 12 entries or fewer
    // has none.
    entry.in_index = i % 13 != 12;
    entries.push_back(entry);
  }
  return entries;
}

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_index_seeds <directory>\n");
    return 2;
  }
  const std::string directory = argv[1];
  const Seed seeds[] = {
      {"empty", 0, {}, 0, 0},
      {"root-leaf", 1, {}, 0, 0},
      {"deep", 12, {.leaf_capacity = 2, .index_capacity = 1, .seed = 2}, 0, 0},
      {"points-shuffled",
       40,
       {.leaf_capacity = 3,
        .index_capacity = 2,
        .seed = 3,
        .unused_blocks = 2,
        .shuffle_blocks = true},
       5,
       0},
      {"real-layout", 100, {.seed = 4, .shuffle_keys = false, .junk = false}, 0, 0},
      {"data-cut", 30, {.leaf_capacity = 4, .index_capacity = 3, .seed = 5}, 0, 500},
  };
  for (const Seed& seed : seeds) {
    // Every seed reuses this scratch pair, which is read back and removed before the seed itself
    // is written, so a finished run leaves only the seeds.
    const std::string base = directory + "/.seed";
    if (kestrane::nodex::WriteIndexPair(base, Entries(seed.count, seed.points_every),
                                        seed.options) < 0)
      return 1;
    const std::string index = ReadAll(base + ".NDX");
    std::string data = ReadAll(base + ".DAT");
    std::remove((base + ".NDX").c_str());
    std::remove((base + ".DAT").c_str());
    // The length prefix has two bytes, so a longer index stops the run rather than being written
    // with a wrong length.
    if (index.size() > 0xFFFF) return 1;
    // The size test matters because resize would pad a shorter file with zeros up to the cut.
    if (seed.data_cut != 0 && seed.data_cut < data.size()) data.resize(seed.data_cut);
    std::ofstream out(directory + "/" + seed.name, std::ios::binary | std::ios::trunc);
    // Low byte first, as the fuzzer reads it: 1042 bytes (0x0412) are written as 0x12, 0x04.
    out.put(static_cast<char>(index.size() & 0xFF));
    out.put(static_cast<char>(index.size() >> 8));
    out << index << data;
    if (!out) return 1;
  }
  return 0;
}
