// The 22-byte head of a version 7 nodelist data record.
#ifndef KESTRANE_NODELIST_NODE_RECORD_H_
#define KESTRANE_NODELIST_NODE_RECORD_H_

#include <cstddef>
#include <cstdint>

namespace kestrane {

inline constexpr std::size_t kNodeRecordSize = 22;

// node_flags bits.
inline constexpr std::uint16_t kFlagHub = 0x0001;
inline constexpr std::uint16_t kFlagCoordinator = 0x000F;  // hub, host, region or zone
inline constexpr std::uint16_t kFlagPoint = 0x1000;

struct NodeRecord {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t hub_node = 0;  // node number of the hub the entry is listed under
  std::uint16_t node_flags = 0;
  std::uint8_t phone_len = 0;  // the three lengths of the record's variable tail
  std::uint8_t password_len = 0;
  std::uint8_t pack_len = 0;
};

// Decodes the head from exactly kNodeRecordSize little-endian bytes.
NodeRecord DecodeNodeRecord(const unsigned char* bytes);

// Bytes from the start of this record to the start of the next one.
inline std::uint32_t RecordLength(const NodeRecord& record) {
  return static_cast<std::uint32_t>(kNodeRecordSize) + record.phone_len + record.password_len +
         record.pack_len;
}

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_NODE_RECORD_H_
