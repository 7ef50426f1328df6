// The run of plain lines. Most blocks of a routing file hold nothing that
// stops a run, so the scan asks of 64 bytes at a time only whether any of
// them does, with SSE2 (always there on x86-64); only a block that holds
// such a byte, or a line start the caller must see, is looked at again bit
// by bit. Elsewhere, and for the last bytes of p, the same rules go a byte
// at a time.
#include "support/text/plain_lines.h"

#include <cstring>

#include "support/text/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kestrane {

namespace {

constexpr unsigned char kCaseBit = 0x20;

[[nodiscard]] bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// A line start the scan must look at more closely: a blank, or the
// keyword's first letter.
[[nodiscard]] bool StartsLikeACandidate(unsigned char c, unsigned char initial) {
  return IsBlank(c) || (c | kCaseBit) == initial;
}

// The keyword as a word of eight bytes to hold the next eight bytes
// against, and which of them count.
struct Keyword {
  std::uint64_t letters = 0;
  std::uint64_t mask = 0;
  unsigned char initial = 0;
  unsigned char second = 0;

  explicit Keyword(const char* keyword) {
    initial = static_cast<unsigned char>(keyword[0]);
    second = static_cast<unsigned char>(keyword[1]);
    for (int i = 0; i < 8 && keyword[i] != '\0'; ++i) {
      letters |= std::uint64_t{static_cast<unsigned char>(keyword[i])} << (8 * i);
      mask |= std::uint64_t{0xFF} << (8 * i);
    }
  }
};

// Whether the eight bytes at q start with the keyword in either case (its
// letters, and only they, match once their case bit is set).
[[nodiscard]] bool StartsWithKeyword(const unsigned char* q, const Keyword& keyword) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | q[i];  // little-endian, on any machine
  return ((word | 0x2020202020202020) & keyword.mask) == keyword.letters;
}

// Whether the line that starts at p[at] ends the run: p[0, n) does not hold
// it whole, or the caller may change it.
[[nodiscard]] bool LineEndingAtStops(const unsigned char* p, std::size_t at, std::size_t end,
                                     const LineRule& rule) {
  std::size_t length = end - at;
  if (length > 0 && p[end - 1] == kCarriageReturn) --length;
  return rule.may_change(reinterpret_cast<const char*>(p + at), length);
}

[[nodiscard]] bool LineStops(const unsigned char* p, std::size_t n, std::size_t at,
                             const LineRule& rule) {
  const void* found = std::memchr(p + at, kLineFeed, n - at);
  if (found == nullptr) return true;
  return LineEndingAtStops(
      p, at, static_cast<std::size_t>(static_cast<const unsigned char*>(found) - p), rule);
}

// Whether a line start that looks like a candidate (p[at]) ends the run.
// Only a line whose first word starts with the keyword goes to the caller;
// `line_feeds` has a bit for each line feed from p[at] on, when known (0
// when not), which saves looking for its line end.
[[nodiscard]] bool CandidateStops(const unsigned char* p, std::size_t n, std::size_t at,
                                  const LineRule& rule, const Keyword& keyword,
                                  std::uint64_t line_feeds = 0) {
  std::size_t word = at;
  while (word < n && IsBlank(p[word])) ++word;
  if (n - word >= 8) {
    if (!StartsWithKeyword(p + word, keyword)) return false;
  } else {
    // Near the end, a byte at a time. A line cut off by the end is never
    // part of the run anyway.
    for (std::size_t i = 0; rule.keyword[i] != '\0' && word + i < n; ++i) {
      if ((p[word + i] | kCaseBit) != static_cast<unsigned char>(rule.keyword[i])) return false;
    }
  }
  if (line_feeds != 0) {
    return LineEndingAtStops(p, at, at + static_cast<std::size_t>(__builtin_ctzll(line_feeds)),
                             rule);
  }
  return LineStops(p, n, at, rule);
}
// The first position in [from, to) where the run must stop: a Ctrl-Z, a
// line end other than the rule's (for CR LF: a line feed without a carriage
// return before it, or a byte other than a line feed after a carriage
// return; for LF: any carriage return), or the start of a line the caller
// may change. `to` when there is none. p[0] starts a line.
[[nodiscard]] std::size_t StopByByte(const unsigned char* p, std::size_t n, std::size_t from,
                                     std::size_t to, const LineRule& rule, const Keyword& keyword) {
  for (std::size_t i = from; i < to; ++i) {
    const unsigned char c = p[i];
    const unsigned char before = i == 0 ? kLineFeed : p[i - 1];
    if (c == kCtrlZ) return i;
    if (rule.ends == LineEnds::CrLf ? (c == kLineFeed) != (before == kCarriageReturn)
                                    : c == kCarriageReturn) {
      return i;
    }
    if (before == kLineFeed && StartsLikeACandidate(c, keyword.initial) &&
        CandidateStops(p, n, i, rule, keyword)) {
      return i;
    }
  }
  return to;
}

std::int64_t LineFeedsIn(const unsigned char* p, std::size_t from, std::size_t to) {
  std::int64_t count = 0;
  for (std::size_t i = from; i < to; ++i) count += p[i] == kLineFeed ? 1 : 0;
  return count;
}

// The run of the lines before `stop`: up to the last line feed before it.
// The line feeds before `counted` are `lines` already.
PlainRun RunBefore(const unsigned char* p, std::size_t stop, std::size_t counted,
                   std::int64_t lines) {
  std::size_t end = stop;
  while (end > 0 && p[end - 1] != kLineFeed) --end;
  PlainRun run;
  run.bytes = end;
  run.lines = lines + (end > counted ? LineFeedsIn(p, counted, end) : 0);
  return run;
}

#if defined(__SSE2__)

constexpr std::size_t kBlock = 64;

// A block of 64 bytes at p + at that holds something: whether the run stops
// in it, and where (*stop). `stops` and `candidates` have a bit for each
// byte, `line_feeds` too, which saves looking for a candidate's line end.
[[nodiscard]] bool StopsInBlock(const unsigned char* p, std::size_t n, std::size_t at,
                                std::uint64_t stops, std::uint64_t candidates,
                                std::uint64_t line_feeds, const LineRule& rule,
                                const Keyword& keyword, std::size_t* stop) {
  const int first_stop = stops != 0 ? __builtin_ctzll(stops) : static_cast<int>(kBlock);
  while (candidates != 0) {
    const int bit = __builtin_ctzll(candidates);
    if (bit >= first_stop) break;
    const std::size_t start = at + static_cast<std::size_t>(bit);
    if (CandidateStops(p, n, start, rule, keyword, line_feeds >> bit)) {
      *stop = start;
      return true;
    }
    candidates &= candidates - 1;
  }
  if (stops == 0) return false;
  *stop = at + static_cast<std::size_t>(first_stop);
  return true;
}

// The line feeds of this many blocks are summed in bytes of one register
// (at most four a block in each byte) before they are added up.
constexpr int kBlocksPerSum = 60;

// One 16-byte piece of a block, at q (q[-1] readable).
struct Piece {
  __m128i line_feeds;  // 0xFF at each line feed
  __m128i stops;       // where the run stops for certain
  __m128i candidates;  // line starts that the caller must see
};

template <LineEnds kEnds>
Piece Classify(const unsigned char* q, const Keyword& keyword) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
  const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  Piece piece;
  piece.line_feeds = _mm_cmpeq_epi8(v, lf);
  // For CR LF, a line feed must stand exactly where a carriage return stands
  // before it.
  const __m128i ends = kEnds == LineEnds::CrLf
                           ? _mm_xor_si128(piece.line_feeds, _mm_cmpeq_epi8(before, cr))
                           : _mm_cmpeq_epi8(v, cr);
  piece.stops = _mm_or_si128(ends, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kCtrlZ))));
  // A line start is a candidate when it is the keyword's first two letters,
  // or a blank before a blank or the first letter: every line whose first
  // word starts with the keyword starts so.
  const __m128i case_bit = _mm_set1_epi8(static_cast<char>(kCaseBit));
  const __m128i first = _mm_set1_epi8(static_cast<char>(keyword.initial));
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i letters =
      _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(v, case_bit), first),
                    _mm_cmpeq_epi8(_mm_or_si128(after, case_bit),
                                   _mm_set1_epi8(static_cast<char>(keyword.second))));
  const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab));
  const __m128i then =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(after, space), _mm_cmpeq_epi8(after, tab)),
                   _mm_cmpeq_epi8(_mm_or_si128(after, case_bit), first));
  piece.candidates =
      _mm_and_si128(_mm_cmpeq_epi8(before, lf), _mm_or_si128(letters, _mm_and_si128(blank, then)));
  return piece;
}

std::uint64_t Bits(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
}

std::int64_t SumOf(__m128i counts) {
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

template <LineEnds kEnds>
PlainRun FindWithSse2(const unsigned char* p, std::size_t n, const LineRule& rule,
                      const Keyword& keyword) {
  // Byte 0 has no byte before it to load; it goes by itself.
  if (StopByByte(p, n, 0, 1, rule, keyword) == 0) return PlainRun{};
  std::int64_t lines = p[0] == kLineFeed ? 1 : 0;
  __m128i counts = _mm_setzero_si128();
  int blocks = 0;
  std::size_t i = 1;
  for (; i + kBlock < n; i += kBlock) {  // p[i + kBlock] is read too
    const Piece a = Classify<kEnds>(p + i, keyword);
    const Piece b = Classify<kEnds>(p + i + 16, keyword);
    const Piece c = Classify<kEnds>(p + i + 32, keyword);
    const Piece d = Classify<kEnds>(p + i + 48, keyword);
    const __m128i any = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(a.stops, a.candidates), _mm_or_si128(b.stops, b.candidates)),
        _mm_or_si128(_mm_or_si128(c.stops, c.candidates), _mm_or_si128(d.stops, d.candidates)));
    std::size_t stop = 0;
    if (_mm_movemask_epi8(any) != 0 &&
        StopsInBlock(p, n, i, Bits(a.stops, b.stops, c.stops, d.stops),
                     Bits(a.candidates, b.candidates, c.candidates, d.candidates),
                     Bits(a.line_feeds, b.line_feeds, c.line_feeds, d.line_feeds), rule, keyword,
                     &stop)) {
      return RunBefore(p, stop, i, lines + SumOf(counts));
    }
    counts = _mm_sub_epi8(counts, _mm_add_epi8(_mm_add_epi8(a.line_feeds, b.line_feeds),
                                               _mm_add_epi8(c.line_feeds, d.line_feeds)));
    if (++blocks == kBlocksPerSum) {
      lines += SumOf(counts);
      counts = _mm_setzero_si128();
      blocks = 0;
    }
  }
  lines += SumOf(counts);
  return RunBefore(p, StopByByte(p, n, i, n, rule, keyword), i, lines);
}

#endif  // __SSE2__

#if defined(__x86_64__) && defined(__GNUC__)
#define KESTRANE_HAVE_AVX2_SCAN 1

// The same with AVX2, 32 bytes a piece, where the processor has it (asked
// once, at the first scan).
struct WidePiece {
  __m256i line_feeds;
  __m256i stops;
  __m256i candidates;
};

template <LineEnds kEnds>
__attribute__((target("avx2"), always_inline)) inline WidePiece ClassifyWide(
    const unsigned char* q, const Keyword& keyword) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
  const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(kLineFeed));
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCarriageReturn));
  WidePiece piece;
  piece.line_feeds = _mm256_cmpeq_epi8(v, lf);
  const __m256i ends = kEnds == LineEnds::CrLf
                           ? _mm256_xor_si256(piece.line_feeds, _mm256_cmpeq_epi8(before, cr))
                           : _mm256_cmpeq_epi8(v, cr);
  piece.stops =
      _mm256_or_si256(ends, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kCtrlZ))));
  const __m256i case_bit = _mm256_set1_epi8(static_cast<char>(kCaseBit));
  const __m256i first = _mm256_set1_epi8(static_cast<char>(keyword.initial));
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i letters =
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(v, case_bit), first),
                       _mm256_cmpeq_epi8(_mm256_or_si256(after, case_bit),
                                         _mm256_set1_epi8(static_cast<char>(keyword.second))));
  const __m256i blank = _mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab));
  const __m256i then = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(after, space), _mm256_cmpeq_epi8(after, tab)),
      _mm256_cmpeq_epi8(_mm256_or_si256(after, case_bit), first));
  piece.candidates = _mm256_and_si256(_mm256_cmpeq_epi8(before, lf),
                                      _mm256_or_si256(letters, _mm256_and_si256(blank, then)));
  return piece;
}

__attribute__((target("avx2"), always_inline)) inline std::uint64_t WideBits(__m256i low,
                                                                             __m256i high) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32;
}

__attribute__((target("avx2"), always_inline)) inline std::int64_t WideSumOf(__m256i counts) {
  const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  return _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
         _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
}

// At most two line feeds a block in each byte of the sums.
constexpr int kWideBlocksPerSum = 120;

template <LineEnds kEnds>
__attribute__((target("avx2"))) PlainRun FindWithAvx2(const unsigned char* p, std::size_t n,
                                                      const LineRule& rule,
                                                      const Keyword& keyword) {
  if (StopByByte(p, n, 0, 1, rule, keyword) == 0) return PlainRun{};
  std::int64_t lines = p[0] == kLineFeed ? 1 : 0;
  __m256i counts = _mm256_setzero_si256();
  int blocks = 0;
  std::size_t i = 1;
  for (; i + kBlock < n; i += kBlock) {  // p[i + kBlock] is read too
    const WidePiece a = ClassifyWide<kEnds>(p + i, keyword);
    const WidePiece b = ClassifyWide<kEnds>(p + i + 32, keyword);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a.stops, a.candidates),
                                        _mm256_or_si256(b.stops, b.candidates));
    std::size_t stop = 0;
    if (_mm256_testz_si256(any, any) == 0 &&
        StopsInBlock(p, n, i, WideBits(a.stops, b.stops), WideBits(a.candidates, b.candidates),
                     WideBits(a.line_feeds, b.line_feeds), rule, keyword, &stop)) {
      return RunBefore(p, stop, i, lines + WideSumOf(counts));
    }
    counts = _mm256_sub_epi8(counts, _mm256_add_epi8(a.line_feeds, b.line_feeds));
    if (++blocks == kWideBlocksPerSum) {
      lines += WideSumOf(counts);
      counts = _mm256_setzero_si256();
      blocks = 0;
    }
  }
  lines += WideSumOf(counts);
  return RunBefore(p, StopByByte(p, n, i, n, rule, keyword), i, lines);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

#endif  // __x86_64__ && __GNUC__

}  // namespace

PlainRun FindPlainLines(const unsigned char* p, std::size_t n, const LineRule& rule,
                        ScanWidth width) {
  if (n == 0) return PlainRun{};
  const Keyword keyword(rule.keyword);
  const bool crlf = rule.ends == LineEnds::CrLf;
#if defined(KESTRANE_HAVE_AVX2_SCAN)
  if ((width == ScanWidth::Widest || width == ScanWidth::Avx2) && HasAvx2()) {
    return crlf ? FindWithAvx2<LineEnds::CrLf>(p, n, rule, keyword)
                : FindWithAvx2<LineEnds::Lf>(p, n, rule, keyword);
  }
#endif
#if defined(__SSE2__)
  if (width != ScanWidth::Bytes) {
    return crlf ? FindWithSse2<LineEnds::CrLf>(p, n, rule, keyword)
                : FindWithSse2<LineEnds::Lf>(p, n, rule, keyword);
  }
#endif
  static_cast<void>(crlf);
  return RunBefore(p, StopByByte(p, n, 0, n, rule, keyword), 0, 0);
}

}  // namespace kestrane
