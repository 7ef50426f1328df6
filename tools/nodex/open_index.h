// The nodelist reader opened as a run opens it: one attempt at a time, a
// second apart while another program holds or writes the files, with the
// attempts counted afresh. For the tests, the fuzzers and the benchmark,
// which read an index without a pass around it.
#ifndef KESTRANE_TOOLS_NODEX_OPEN_INDEX_H_
#define KESTRANE_TOOLS_NODEX_OPEN_INDEX_H_

#include "nodelist/nodelist_index.h"
#include "support/attempts.h"
#include "support/seam/platform.h"

namespace kestrane::nodex {

// 0 when `reader` is open on `base_name`; -1 with reader.failure() saying why.
// `platform` is the reader's, whose Sleep the waits go through.
inline int OpenIndex(Platform& platform, NodelistIndex& reader, const char* base_name) {
  reader.ResetAttempts();
  const NodelistIndex::Attempt opened = RetryEachSecond(platform, NodelistIndex::Attempt::Busy,
                                                        [&] { return reader.TryOpen(base_name); });
  return opened == NodelistIndex::Attempt::Done ? 0 : -1;
}

}  // namespace kestrane::nodex

#endif  // KESTRANE_TOOLS_NODEX_OPEN_INDEX_H_
