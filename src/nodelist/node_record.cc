#include "nodelist/node_record.h"

#include "nodelist/index_layout.h"

namespace kestrane {

bool DecodeNodeRecord(ByteSpan bytes, NodeRecord* record) {
  if (bytes.size() < kNodeRecordSize) return false;
  NodeRecord decoded;
  // The head is there whole, so none of these loads fails; each is checked
  // all the same, so that a layout changed later cannot read past it.
  if (!LoadU16(bytes, NodeRecord::kZoneAt, &decoded.zone) ||
      !LoadU16(bytes, NodeRecord::kNetAt, &decoded.net) ||
      !LoadU16(bytes, NodeRecord::kNodeAt, &decoded.node) ||
      !LoadU16(bytes, NodeRecord::kHubNodeAt, &decoded.hub_node) ||
      !LoadU16(bytes, NodeRecord::kNodeFlagsAt, &decoded.node_flags)) {
    return false;
  }
  decoded.phone_len = bytes[NodeRecord::kPhoneLenAt];
  decoded.password_len = bytes[NodeRecord::kPasswordLenAt];
  decoded.pack_len = bytes[NodeRecord::kPackLenAt];
  *record = decoded;
  return true;
}

}  // namespace kestrane
