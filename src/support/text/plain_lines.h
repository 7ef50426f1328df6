// Runs of whole lines that a copy passes on as they stand, found a block of
// the read-ahead at a time rather than line by line.
//
// A line is plain when the byte rules (support/text/bytes.h) deliver its
// bytes unchanged and its line end is the one asked for: it holds no
// Ctrl-Z and no carriage return or line feed but its line end, which is a
// carriage return and a line feed (LineEnds::CrLf) or a line feed alone
// (LineEnds::Lf). A caller that changes some lines says which: a line whose
// first word, after blanks (spaces and tabs), starts with `keyword` in
// either case is shown to `may_change`, and ends the run when that says it
// may change. So every line the caller could change must start so.
#ifndef KESTRANE_SUPPORT_TEXT_PLAIN_LINES_H_
#define KESTRANE_SUPPORT_TEXT_PLAIN_LINES_H_

#include <cstddef>
#include <cstdint>

namespace kestrane {

enum class LineEnds { CrLf, Lf };

// Whether a line (its bytes up to its line end, which is not included) may
// be changed by the copy.
using MayChange = bool (*)(const char* line, std::size_t length);

struct LineRule {
  LineEnds ends;
  const char* keyword;  // 2 to 8 letters, in lower case
  MayChange may_change;
};

// The plain lines at the start of p[0, n), p[0] being the first byte of a
// line: their bytes, line ends included, and how many lines they are. A
// line that p[0, n) does not hold whole is never part of it.
struct PlainRun {
  std::size_t bytes = 0;
  std::int64_t lines = 0;
};

// How the scan goes: a byte at a time, 16 or 32 bytes at a time, or the
// widest this build and processor have (Widest), as the program scans. The
// tests and the fuzzer hold each one against Bytes; one that the build or
// the processor lacks goes as the next narrower.
enum class ScanWidth { Bytes, Sse2, Avx2, Widest };

[[nodiscard]] PlainRun FindPlainLines(const unsigned char* p, std::size_t n, const LineRule& rule,
                                      ScanWidth width = ScanWidth::Widest);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_TEXT_PLAIN_LINES_H_
