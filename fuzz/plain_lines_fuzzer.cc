// The block scans of plain lines on arbitrary bytes: SSE2 and AVX2 end each
// run where the scan a byte at a time does, for both line ends, and a run
// is only ever whole lines of the bytes at hand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/hub_line_rewriter.h"
#include "support/text/plain_lines.h"

namespace {

using kestrane::FindPlainLines;
using kestrane::LineEnds;
using kestrane::LineRule;
using kestrane::PlainRun;
using kestrane::ScanWidth;

void Check(const std::uint8_t* data, std::size_t size, const LineRule& rule) {
  const PlainRun bytes = FindPlainLines(data, size, rule, ScanWidth::Bytes);
  if (bytes.bytes > size || (bytes.bytes > 0 && data[bytes.bytes - 1] != '\n')) std::abort();
  std::int64_t lines = 0;
  for (std::size_t i = 0; i < bytes.bytes; ++i) lines += data[i] == '\n' ? 1 : 0;
  if (lines != bytes.lines) std::abort();
  for (const ScanWidth width : {ScanWidth::Sse2, ScanWidth::Avx2, ScanWidth::Widest}) {
    const PlainRun run = FindPlainLines(data, size, rule, width);
    if (run.bytes != bytes.bytes || run.lines != bytes.lines) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(data, size, LineRule{LineEnds::CrLf, kestrane::kHubLineKeyword, kestrane::CanBeHubLine});
  Check(data, size, LineRule{LineEnds::Lf, kestrane::kHubLineKeyword, kestrane::CanBeHubLine});
  return 0;
}
