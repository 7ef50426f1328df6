// Writes version 7 nodelist index pairs (<base>.DAT and <base>.NDX) for tests,
// tools and benchmarks: valid multi-level B-trees built from a list of
// entries, with small node capacities on request so that deep trees come out
// of a few hundred entries.
#ifndef KESTRANE_TOOLS_NODEX_INDEX_WRITER_H_
#define KESTRANE_TOOLS_NODEX_INDEX_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/address.h"

namespace kestrane::nodex {

// One nodelist entry, as its data record holds it.
struct NodelistEntry {
  NetAddress address;  // point 0 for a node
  std::uint16_t hub_node = 0;
  std::uint16_t node_flags = 0;  // kFlagHub, kFlagPoint, ... (nodelist/node_record.h)
  std::string phone;             // the variable tail (each at most 255 bytes)
  std::string password;
  std::string pack;
  bool in_index = true;  // false: a record that no key points to
  int key_length = 0;    // 0: 6 for point 0, 8 for a point; else as given
};

struct IndexWriterOptions {
  int leaf_capacity = 0;               // entries per leaf; 0 = as many as fit the block
  int index_capacity = 0;              // entries per index node; 0 = as many as fit
  std::uint32_t seed = 1;              // drives key placement, unused blocks and junk
  bool shuffle_keys = true;            // keys at shuffled offsets in each block
  bool junk = true;                    // random bytes where the format interprets nothing
  int unused_blocks = 0;               // blocks that no pointer reaches, spread through the file
  bool lower_case_extensions = false;  // NODEX.dat / NODEX.ndx
  bool shuffle_blocks = false;  // nodes at random block numbers (else leaves first, root last)
  // Both files dated an hour back, as a nodelist that has stood still
  // (DateBack); else they keep the time they were written, as a
  // compiler's new files have.
  bool stood_still = true;
};

// Where the writer put things, for tests that patch the files.
struct IndexShape {
  int levels = 0;
  std::int32_t root_block = 0;
  std::int32_t first_leaf = 0;
  std::int32_t block_count = 0;            // blocks in the index file, block 0 included
  std::vector<std::int32_t> leaves;        // in key order
  std::vector<std::int32_t> index_nodes;   // root first, then level by level, left to right
  std::vector<std::int32_t> unused;        // blocks that no pointer reaches
  std::vector<std::int32_t> data_offsets;  // of each entry's record, in the order given
};

// Writes the pair; entries are given in data-file order, the index sorts
// them by address (8-byte keys for points, 6-byte keys for point 0).
// Returns the number of levels of the tree, or -1 when a file cannot be written.
int WriteIndexPair(const std::string& base_name, const std::vector<NodelistEntry>& entries,
                   const IndexWriterOptions& options = {});
int WriteIndexPair(const std::string& base_name, const std::vector<NodelistEntry>& entries,
                   const IndexWriterOptions& options, IndexShape* shape);

// The parity word of a control block, as the real compiler writes it at
// offset 24: the XOR of the twelve little-endian words before it.
std::uint16_t ControlBlockParity(const unsigned char* control);

}  // namespace kestrane::nodex

#endif  // KESTRANE_TOOLS_NODEX_INDEX_WRITER_H_
