#include "nodelist/node_record.h"

#include "nodelist/index_layout.h"

namespace kestrane {

NodeRecord DecodeNodeRecord(const unsigned char* bytes) {
  const ByteSpan head(bytes, kNodeRecordSize);
  NodeRecord record;
  // The head is fixed in size, so none of these loads can fail. Bytes 8 to
  // 11, 14, 17 to 19 and 21 are not interpreted.
  LoadU16(head, 0, &record.zone);
  LoadU16(head, 2, &record.net);
  LoadU16(head, 4, &record.node);
  LoadU16(head, 6, &record.hub_node);
  LoadU16(head, 12, &record.node_flags);
  record.phone_len = head[15];
  record.password_len = head[16];
  record.pack_len = head[20];
  return record;
}

}  // namespace kestrane
