// The 22-byte head of a version 7 nodelist data record.
#ifndef KESTRANE_NODELIST_NODE_RECORD_H_
#define KESTRANE_NODELIST_NODE_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <span>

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

  // Where the fields stand in the head; bytes 8 to 11, 14, 17 to 19 and 21
  // are not interpreted.
  static constexpr std::size_t kZoneAt = 0;          // u16
  static constexpr std::size_t kNetAt = 2;           // u16
  static constexpr std::size_t kNodeAt = 4;          // u16
  static constexpr std::size_t kHubNodeAt = 6;       // u16
  static constexpr std::size_t kNodeFlagsAt = 12;    // u16
  static constexpr std::size_t kPhoneLenAt = 15;     // u8
  static constexpr std::size_t kPasswordLenAt = 16;  // u8
  static constexpr std::size_t kPackLenAt = 20;      // u8
};

// Decodes the head from the first kNodeRecordSize of `bytes`; false (and
// *record untouched) when there are fewer.
[[nodiscard]] bool DecodeNodeRecord(std::span<const unsigned char> bytes, NodeRecord* record);

// Bytes from the start of this record to the start of the next one.
inline std::uint32_t RecordLength(const NodeRecord& record) {
  return static_cast<std::uint32_t>(kNodeRecordSize) + record.phone_len + record.password_len +
         record.pack_len;
}

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_NODE_RECORD_H_
