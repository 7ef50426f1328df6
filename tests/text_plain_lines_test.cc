// The runs of plain lines that the copy passes on a block at a time: each
// scan (a byte at a time, SSE2, AVX2) must end a run exactly where a plain
// reading of the lines, one after the other, says, at every place of a
// 64-byte block and wherever the bytes at hand end.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/hub_line_rewriter.h"
#include "support/text/plain_lines.h"

namespace kestrane {
namespace {

using namespace std::string_literals;

const ScanWidth kWidths[] = {ScanWidth::Bytes, ScanWidth::Sse2, ScanWidth::Avx2, ScanWidth::Widest};

const char* NameOf(ScanWidth width) {
  switch (width) {
    case ScanWidth::Bytes:
      return "bytes";
    case ScanWidth::Sse2:
      return "SSE2";
    case ScanWidth::Avx2:
      return "AVX2";
    case ScanWidth::Widest:
      break;
  }
  return "widest";
}

bool AnyLine(const char* /*line*/, std::size_t /*length*/) { return true; }

// The program's rules, and one whose keyword stops every line it starts.
const LineRule kHubCrLf{LineEnds::CrLf, kHubLineKeyword, CanBeHubLine};
const LineRule kHubLf{LineEnds::Lf, kHubLineKeyword, CanBeHubLine};
const LineRule kRouteCrLf{LineEnds::CrLf, "route", AnyLine};
const LineRule kRules[] = {kHubCrLf, kHubLf, kRouteCrLf};

bool FirstWordStartsWith(const std::string& line, const char* keyword) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  for (const char* k = keyword; *k != '\0'; ++k, ++at) {
    if (at == line.size() || (line[at] | 0x20) != *k) return false;
  }
  return true;
}

// The run as the lines say it, one after the other, with nothing of the
// scan's: each whole, its line end the rule's, no other carriage return,
// line feed or Ctrl-Z in it, and nothing the caller may change.
PlainRun LineByLine(const std::string& text, const LineRule& rule) {
  PlainRun run;
  for (std::size_t start = 0;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) return run;
    std::string line = text.substr(start, lf - start);
    if (rule.ends == LineEnds::CrLf) {
      if (line.empty() || line.back() != '\r') return run;
      line.pop_back();
    }
    if (line.find_first_of("\r\x1a") != std::string::npos) return run;
    if (FirstWordStartsWith(line, rule.keyword) && rule.may_change(line.data(), line.size())) {
      return run;
    }
    run.bytes = lf + 1;
    ++run.lines;
    start = lf + 1;
  }
}

void ExpectRun(const std::string& text, std::size_t n, const LineRule& rule,
               const PlainRun& expected) {
  for (const ScanWidth width : kWidths) {
    const PlainRun run =
        FindPlainLines(reinterpret_cast<const unsigned char*>(text.data()), n, rule, width);
    EXPECT_EQ(run.bytes, expected.bytes) << NameOf(width) << ", " << n << " bytes at hand";
    EXPECT_EQ(run.lines, expected.lines) << NameOf(width) << ", " << n << " bytes at hand";
  }
}

// Plain lines of `size` bytes in all (0, or 2 and more), so that what
// follows starts at every place of a block.
std::string Filler(std::size_t size) {
  if (size < 2) return "";
  std::string filler(size - 2, 'x');
  for (std::size_t i = 9; i + 2 < filler.size(); i += 11) {
    filler[i - 1] = '\r';
    filler[i] = '\n';
  }
  return filler + "\r\n";
}

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::int64_t LinesOf(const std::string& text) {
  return static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(PlainLines, EndWhereTheFirstLineThatNeedsALookStarts) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t run;  // bytes
    LineRule rule = kHubCrLf;
  };
  const std::string z = "\x1a";
  const Case cases[] = {
      {"CR LF lines", "a\r\nb\r\n", 6},
      {"empty and blank lines", "\r\n \t \r\n\r\n", 9},
      // More line feeds in each place of a block than a byte can count.
      {"thousands of empty lines", Repeated("\r\n", 5000) + "\n", 10000},
      {"lines longer than a block", Repeated(std::string(200, 'y') + "\r\n", 30) + "\r", 6060},
      {"a zero byte", "a\0b\r\nc\r\n"s, 8},
      {"the last line without its end", "a\r\nb", 3},
      {"a carriage return at the end", "a\r\nb\r", 3},
      {"a line feed alone", "a\r\nb\nc\r\n", 3},
      {"an empty line of a line feed alone", "a\r\n\nc\r\n", 3},
      {"a lone carriage return", "a\r\nb\rc\r\n", 3},
      {"two carriage returns before the line feed", "a\r\nb\r\r\n", 3},
      {"a Ctrl-Z in a line", "a\r\nb" + z + "c\r\n", 3},
      {"a Ctrl-Z at a line start", "a\r\n" + z + "\r\n", 3},
      {"a Ctrl-Z first", z + "a\r\n", 0},
      {"a hub line", "a\r\nDEFINE HUB1 2:280/100\r\nb\r\n", 3},
      {"a hub line first", "define hub\r\n", 0},
      {"a hub line after blanks", "a\r\n \t Define\thubX\r\n", 3},
      {"a hub line too short to tell at first", "a\r\ndefine hub\r\n", 3},
      {"a hub line at the end, whole", "a\r\nDEFINE HUB", 3},
      {"DEFINE of no hub", "a\r\nDEFINE GROUP1 1:1/1\r\nDEFINE\r\nDEFINEHUB\r\nb\r\n", 46},
      {"a word longer than DEFINE", "DEFINES HUB1\r\nDEFINE\0 HUB\r\n"s, 27},
      {"D lines that are not", "D\r\nd\r\nDEF\r\ndefine hu\r\nDEFINE  HU B\r\n", 36},
      {"LF lines", "a\nb\n\n", 5, kHubLf},
      {"LF lines before a CR LF line", "a\nb\r\nc\n", 2, kHubLf},
      {"LF lines before a hub line", "a\ndefine hub\n", 2, kHubLf},
      {"LF lines before a lone carriage return", "a\nb\rc\n", 2, kHubLf},
      {"a keyword line", "a\r\n  Route 1:1/1\r\n", 3, kRouteCrLf},
      {"a keyword as the start of a word", "a\r\nroutes\r\n", 3, kRouteCrLf},
      {"not the keyword", "a\r\nrout\r\nroutx\r\n", 16, kRouteCrLf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(LineByLine(c.text, c.rule).bytes, c.run);
    for (std::size_t before = 0; before <= 140; ++before) {
      if (before == 1) continue;
      SCOPED_TRACE("after " + std::to_string(before) + " bytes");
      const std::string text = Filler(before) + c.text;
      // Filler for the CR LF rule is plain under the LF rule only when empty.
      if (c.rule.ends == LineEnds::Lf && before > 0) continue;
      const std::string run = text.substr(0, before + c.run);
      ExpectRun(text, text.size(), c.rule, PlainRun{run.size(), LinesOf(run)});
    }
  }
}

// A text with every kind of stop, cut after every byte: a run never takes
// a line the bytes at hand do not hold whole.
TEST(PlainLines, OnlyWholeLinesWhereverTheBytesEnd) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    text += Filler(70 + i) + "DEFINE GROUP " + std::to_string(i) + "\r\n\t x\r\n" +
            std::string(90, 'd') + "\r\n";
  }
  text += "define hub\r\n" + Filler(200) + "b\r\r\n" + Filler(65) + "c\n";
  for (const LineRule& rule : kRules) {
    for (std::size_t n = 0; n <= text.size(); ++n) {
      ExpectRun(text, n, rule, LineByLine(text.substr(0, n), rule));
    }
  }
}

// Texts of bytes that mean something to the scan, drawn at random (seeded):
// every scan agrees with the lines.
TEST(PlainLines, AgreeWithTheLinesOnHostileBytes) {
  const std::string bytes[] = {"\r\n", "\r\n", "\r\n",  "\n",     "\r",  "\x1a",    " ",
                               "\t",   "x",    "xyz",   "define", "hub", "DEFINE ", "HUB",
                               "d",    "D",    "route", "\0"s,    "e",   "\xff"};
  std::mt19937 random(25);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t pieces = random() % 120;
    // Mostly plain lines, so that runs get long and stops land anywhere.
    for (std::size_t i = 0; i < pieces; ++i) {
      text += random() % 3 == 0 ? bytes[random() % std::size(bytes)]
                                : std::string(random() % 40, 'a') + "\r\n";
    }
    SCOPED_TRACE("round " + std::to_string(round));
    for (const LineRule& rule : kRules) {
      ExpectRun(text, text.size(), rule, LineByLine(text, rule));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kestrane
