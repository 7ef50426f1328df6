// The nodelist index reader on arbitrary index and data files: no read
// outside its block buffers, no crash, no endless descent or walk, and
// results only from the ones its contract names.
//
// Input: a little-endian u16 n, then n bytes of <base>.NDX (fewer when the
// input ends first), then the rest as <base>.DAT. The searched addresses are
// read from the data file's first record heads, so a record and its key can
// meet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nodelist/node_record.h"
#include "nodelist/nodelist_index.h"
#include "nodex/memory_platform.h"
#include "nodex/open_index.h"

namespace {

using Lookup = kestrane::NodelistIndex::Lookup;

using kestrane::NetAddress;
using kestrane::NodelistIndex;
using kestrane::NodeRecord;

constexpr int kFinds = 4;
constexpr int kWalkLimit = 20000;    // more keys than any input can hold
constexpr int kRecordLimit = 20000;  // more heads than any input can hold
constexpr int kFollowing = 8;        // records read after each find
constexpr char kBase[] = "NODEX";

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t index_size = std::min<std::size_t>(U16(data), size - 2);
  const std::uint8_t* index = data + 2;
  const std::uint8_t* records = index + index_size;
  const std::size_t records_size = size - 2 - index_size;
  // The files live in memory: the reader meets the input through the same
  // platform calls as real files, without a system call.
  kestrane::nodex::MemoryPlatform files;
  files.SetFile("NODEX.NDX", index, index_size);
  files.SetFile("NODEX.DAT", records, records_size);

  NodelistIndex reader(files);
  if (kestrane::nodex::OpenIndex(files, reader, kBase) != 0) return 0;

  NodeRecord record;
  bool any_found = false;
  NetAddress walk_from;
  for (int i = 0; i < kFinds && (i + 1) * kestrane::kNodeRecordSize <= records_size; ++i) {
    const std::uint8_t* head = records + i * kestrane::kNodeRecordSize;
    const NetAddress address{U16(head), U16(head + 2), U16(head + 4), U16(head + 6)};
    const Lookup found = reader.Find(address, &record);
    if (found == Lookup::Found && !any_found) {
      walk_from = address;
      any_found = true;
    }
    // Without a record to read, only an unreadable record can change the result.
    const Lookup bare = reader.Find(address, nullptr);
    Check(bare == found || (found == Lookup::Failed && bare == Lookup::Found));
    for (int j = 0; j < kFollowing && reader.ReadNextRecord(&record); ++j) {
    }
  }

  // A walk in key order from the first address found.
  if (any_found) {
    Check(reader.Find(walk_from, nullptr) == Lookup::Found);
    int steps = 0;
    Lookup step = Lookup::Found;
    while ((step = reader.NextKey(steps % 2 == 0 ? &record : nullptr)) == Lookup::Found)
      Check(++steps < kWalkLimit);
    // Past the end there is no current entry. (After a failure there may be
    // one: a key whose record could not be read stays current.)
    if (step == Lookup::NotFound) Check(reader.NextKey(&record) == Lookup::NotFound);
  }

  // Every record head of the data file, in file order.
  if (kestrane::nodex::OpenIndex(files, reader, kBase) != 0) std::abort();
  int heads = 0;
  while (reader.ReadNextRecord(&record)) Check(++heads < kRecordLimit);
  Check(!reader.ReadNextRecord(&record));
  reader.Close();
  Check(reader.Find(NetAddress{}, &record) == Lookup::Failed);
  return 0;
}
