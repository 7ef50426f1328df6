// Whole runs of the kestrane binary on routing files that cross the
// program's buffers: one table, run by the Linux suite against kestrane and
// by the Windows suite under Wine against kestrane.exe, with the same
// expected files. Each row gives the routing file before the run, what it
// must hold after it, and the warnings; a row whose file is already its own
// rewrite must leave the file untouched. Each row is previewed too
// (--dry-run, --check), and the preview must show what the run then does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testutil/preview_check.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::Exists;

// The program's buffers, as the rows cross them.
constexpr std::size_t kLineBuffer = 2048;                      // a line and its terminating zero
constexpr std::size_t kCompareChunk = std::size_t{64} * 1024;  // the comparison's reads
constexpr std::size_t kReadAhead = std::size_t{512} * 1024;    // the routing stream's reads
constexpr std::size_t kMegabyte = std::size_t{1000} * 1000;

const std::string kCtrlZ = "\x1a";
const std::string kByteOrderMark = "\xef\xbb\xbf";  // UTF-8's, as Windows editors write it

// The warning of a line that a lone carriage return joined, after its number.
const std::string kJoined =
    ": a carriage return without a line feed, dropped: what follows it stays in this line "
    "[lone-cr]";

// Lines "line 000000" ... with the line end `end`, exactly `size` bytes in
// all: the last line is padded with 'x' to make up the size (a size too
// small for a line is that many 'x'). A size that is a multiple of the
// line's gives numbered lines only.
std::string Filler(std::size_t size, const std::string& end) {
  const std::size_t line = 11 + end.size();
  std::size_t lines = size / line;
  std::size_t rest = size % line;
  if (rest != 0 && rest <= end.size() && lines > 0) {
    --lines;
    rest += line;
  }
  std::string text;
  text.reserve(size);
  char number[32];
  for (std::size_t i = 0; i < lines; ++i) {
    std::snprintf(number, sizeof number, "line %06zu", i);
    text += number;
    text += end;
  }
  if (rest > end.size()) {
    text += std::string(rest - end.size(), 'x') + end;
  } else {
    text += std::string(rest, 'x');
  }
  return text;
}

// A text of LF lines as the rewrite writes it.
std::string WithCrLf(const std::string& text) {
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

std::string Lf(std::size_t size) { return Filler(size, "\n"); }
std::string CrLf(std::size_t size) { return Filler(size, "\r\n"); }

// The nodelist of every row: 2:280/100 with two members, and 2:280/1000
// with 150 (1001 to 1150): 41 items of four digits fill a line (205
// characters), so its list takes four lines.
std::vector<nodex::NodelistEntry> Nodelist() {
  std::vector<nodex::NodelistEntry> entries = HubEntries(2, 280, 100, {101, 102});
  std::vector<std::uint16_t> many;
  for (std::uint16_t node = 1001; node <= 1150; ++node) many.push_back(node);
  const auto big = HubEntries(2, 280, 1000, many);
  entries.insert(entries.end(), big.begin(), big.end());
  return entries;
}

std::string Items(int first, int last) {
  std::string items;
  for (int n = first; n <= last; ++n) items += " " + std::to_string(n);
  return items;
}

const std::string kHubLine = "DEFINE HUB1 2:280/100 old";
const std::string kHubRewritten = "DEFINE HUB1 2:280/100 101 102";

// The four lines of 2:280/1000, with a line of another kind between the
// second and the third, before and after the run.
std::string BigHubBefore(const std::string& end) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    text += "DEFINE HUBBIG 2:280/1000 old" + end;
    if (i == 1) text += "; the list goes on" + end;
  }
  return text;
}

std::string BigHubAfter() {
  return "DEFINE HUBBIG 2:280/1000" + Items(1001, 1041) + "\r\nDEFINE HUBBIG 2:280/1000" +
         Items(1042, 1082) + "\r\n; the list goes on\r\nDEFINE HUBBIG 2:280/1000" +
         Items(1083, 1123) + "\r\nDEFINE HUBBIG 2:280/1000" + Items(1124, 1150) + "\r\n";
}

struct WholeRunCase {
  std::string name;
  std::function<std::string()> before;
  // What the routing file holds after the run; not set: the file is its own
  // rewrite and must be left as it was.
  std::function<std::string()> after;
  // Warnings on standard error, each "<line>: <text>" after the routing
  // file's name.
  std::vector<std::string> warnings = {};
  // Run before, in the directory of the routing file and the nodelist.
  std::function<void(const RouteFixture&)> setup = nullptr;
};

std::vector<WholeRunCase> Cases() {
  const auto same = nullptr;
  return {
      // Sizes that reach no buffer's end.
      {"Empty", [] { return std::string(); }, same},
      {"OneByte", [] { return std::string("x"); }, [] { return std::string("x\r\n"); }},
      {"OneLineFeed", [] { return std::string("\n"); }, [] { return std::string("\r\n"); }},
      {"OneCtrlZ", [] { return kCtrlZ; }, [] { return std::string(); }},
      {"OneCarriageReturn", [] { return std::string("\r"); }, [] { return std::string(); }},

      // Line ends: LF and lone carriage returns become CR LF; CR CR LF keeps
      // one carriage return in the line.
      {"LfLines", [] { return Lf(5000); }, [] { return WithCrLf(Lf(5000)); }},
      {"MixedLineEnds",
       [] { return std::string("a\nb\r\nc\r\r\nd\re\n\r\nf"); },
       [] { return std::string("a\r\nb\r\nc\r\r\nde\r\n\r\nf\r\n"); },
       {"4" + kJoined}},
      // A lone carriage return joins its line with the next, as it always
      // did, and says so, once a line; as many as there are line feeds still
      // make a file of line feeds. One before a line feed, a Ctrl-Z or the
      // end, or before another carriage return, joins nothing.
      {"LoneCarriageReturnsAreWarnedOfOnceALine",
       [] { return std::string("a\r\nb\rc\rd\r\ne\r\r\nf\rg\nh\r") + kCtrlZ; },
       [] { return std::string("a\r\nbcd\r\ne\r\r\nfg\r\nh\r\n"); },
       {"2" + kJoined, "4" + kJoined}},
      {"AsManyLoneCarriageReturnsAsLineFeeds",
       [] { return std::string("a\rb\nc\rd\n"); },
       [] { return std::string("ab\r\ncd\r\n"); },
       {"1" + kJoined, "2" + kJoined}},
      {"ALoneCarriageReturnInALongLine",
       [] { return std::string(3000, 'a') + "\r" + std::string(3000, 'b') + "\r\nc\r\n"; },
       [] { return std::string(3000, 'a') + std::string(3000, 'b') + "\r\nc\r\n"; },
       {"1" + kJoined}},
      {"ALoneCarriageReturnInAHubLine",
       [] { return "DEFINE HUB1\r 2:280/100 old\r\n"; },
       [] { return kHubRewritten + "\r\n"; },
       {"1" + kJoined}},
      {"EmptyLines", [] { return std::string("\r\n\n\r\n"); },
       [] { return std::string("\r\n\r\n\r\n"); }},
      {"CarriageReturnAsTheLastByte", [] { return std::string("one\r\ntwo\r"); },
       [] { return std::string("one\r\ntwo\r\n"); }},
      {"BytesFrom0x80Up", [] { return std::string("\xe4\xf6\xfc\xff\r\n"); }, same},
      {"AZeroByteIsCarriedWhole", [] { return std::string("ab\0cd\r\nef\r\n", 11); }, same},
      {"AHubLineWithAZeroByteIsNotRewritten",
       [] { return std::string("DEFINE HUB1 2:280/100 x\0y\r\n", 27); }, same},
      {"LastLineWithoutItsEnd", [] { return CrLf(3 * kCompareChunk) + "last"; },
       [] { return CrLf(3 * kCompareChunk) + "last\r\n"; }},

      // A Ctrl-Z ends its line; the rest of that line goes, the lines after
      // it stay.
      {"CtrlZBeforeTheEnd", [] { return "a\r\nb" + kCtrlZ + "cut\r\nc\r\n"; },
       [] { return std::string("a\r\nb\r\nc\r\n"); }},
      {"CtrlZAtTheStartOfALineEndsTheCopy", [] { return "one\r\n" + kCtrlZ + "two\r\n"; },
       [] { return std::string("one\r\n"); }},
      {"CtrlZAtTheEnd", [] { return CrLf(1000) + kCtrlZ; }, [] { return CrLf(1000); }},
      {"CtrlZPastTheReadAhead",
       [] { return CrLf(kReadAhead + 100) + "z" + kCtrlZ + "gone\r\n" + CrLf(1000); },
       [] { return CrLf(kReadAhead + 100) + "z\r\n" + CrLf(1000); }},

      // The line buffer: lines that fit, that just fit and that do not,
      // plain and as hub lines; a line too long for the buffer is carried
      // whole and never rewritten.
      {"LineOfTheLineBuffer",
       [] {
         return std::string(kLineBuffer - 2, 'a') + "\r\n" + std::string(kLineBuffer - 1, 'b') +
                "\r\n" + std::string(kLineBuffer, 'c') + "\r\n" +
                std::string(kLineBuffer + 1, 'd') + "\r\n";
       },
       same},
      {"LinesLongerThanTheLineBufferInLf",
       [] { return std::string(5000, 'a') + "\n" + std::string(3 * kLineBuffer, 'b') + "\n"; },
       [] { return std::string(5000, 'a') + "\r\n" + std::string(3 * kLineBuffer, 'b') + "\r\n"; }},
      {"HubLineLongerThanTheLineBuffer",
       [] { return "DEFINE HUB1 2:280/100 " + std::string(3000, 'o') + "\r\n" + kHubLine + "\n"; },
       [] {
         return "DEFINE HUB1 2:280/100 " + std::string(3000, 'o') + "\r\n" + kHubRewritten + "\r\n";
       }},
      {"ALongLineKeepsTheByteRules", [] { return std::string(5000, 'b') + "\r\r\n"; }, same},
      {"ALongLastLineWithoutItsEnd", [] { return std::string(5000, 'b'); },
       [] { return std::string(5000, 'b') + "\r\n"; }},
      {"OneLineOfAMegabyte", [] { return std::string(kMegabyte, 'm') + "\n"; },
       [] { return std::string(kMegabyte, 'm') + "\r\n"; }},

      // The comparison's chunk: the first difference just before, at and
      // just after its end, and files of its size.
      {"CompareChunkJustUnder", [] { return CrLf(kCompareChunk - 1); }, same},
      {"CompareChunkExactly", [] { return CrLf(kCompareChunk); }, same},
      {"CompareChunkJustOver", [] { return CrLf(kCompareChunk + 1); }, same},
      {"FirstDifferenceAtTheCompareChunk",
       [] { return CrLf(kCompareChunk - 1) + "\n" + CrLf(1000); },
       [] { return CrLf(kCompareChunk - 1) + "\r\n" + CrLf(1000); }},
      {"FirstDifferenceJustPastTheCompareChunk",
       [] { return CrLf(kCompareChunk) + "\n" + CrLf(1000); },
       [] { return CrLf(kCompareChunk) + "\r\n" + CrLf(1000); }},

      // The read-ahead: files just under, at and just over it, a line end
      // split by it, and files well past it (the sizes of the reported
      // corruption among them).
      {"ReadAheadJustUnder", [] { return CrLf(kReadAhead - 1); }, same},
      {"ReadAheadExactly", [] { return CrLf(kReadAhead); }, same},
      {"ReadAheadJustOver", [] { return CrLf(kReadAhead + 1); }, same},
      {"ReadAheadJustUnderInLf", [] { return Lf(kReadAhead - 1); },
       [] { return WithCrLf(Lf(kReadAhead - 1)); }},
      {"ReadAheadJustOverInLf", [] { return Lf(kReadAhead + 1); },
       [] { return WithCrLf(Lf(kReadAhead + 1)); }},
      {"LineEndSplitByTheReadAhead", [] { return CrLf(kReadAhead - 6) + "split\r\n" + CrLf(1000); },
       same},
      {"CarriageReturnLastInTheReadAhead",
       [] { return CrLf(kReadAhead - 6) + "split\r" + CrLf(1000); },
       [] { return CrLf(kReadAhead - 6) + "split" + CrLf(1000); },
       {std::to_string(TextLines(CrLf(kReadAhead - 6)).size() + 1) + kJoined}},
      {"HubLineAcrossTheReadAhead",
       [] { return CrLf(kReadAhead - 10) + kHubLine + "\r\n" + CrLf(1000); },
       [] { return CrLf(kReadAhead - 10) + kHubRewritten + "\r\n" + CrLf(1000); }},
      // Runs of plain lines, passed a block at a time, and the lines that
      // end them.
      {"AnIndentedHubLineBetweenRunsOfBothLineEnds",
       [] { return CrLf(1000) + Lf(1000) + " \t" + kHubLine + "\r\n" + CrLf(999); },
       [] { return CrLf(1000) + WithCrLf(Lf(1000)) + " \t" + kHubRewritten + "\r\n" + CrLf(999); }},
      {"DefineLinesOfNoHubAmongRunsAreItsOwnRewrite",
       [] { return CrLf(1000) + "DEFINE GROUP 2:280/100\r\n\tdefine\r\n" + CrLf(kReadAhead); },
       same},
      {"ALoneCarriageReturnAfterARunIsWarnedOfAtItsLine",
       [] { return CrLf(kReadAhead + 100) + "a\rb\r\n" + CrLf(100); },
       [] { return CrLf(kReadAhead + 100) + "ab\r\n" + CrLf(100); },
       {std::to_string(TextLines(CrLf(kReadAhead + 100)).size() + 1) + kJoined}},
      {"ItsOwnRewriteOf780000Bytes", [] { return CrLf(780000); }, same},
      {"LfOf720000Bytes", [] { return Lf(720000); }, [] { return CrLf(780000); }},
      {"ItsOwnRewriteOf1Megabyte", [] { return CrLf(kMegabyte); }, same},
      {"ItsOwnRewriteOf20Megabytes", [] { return CrLf(20 * kMegabyte); }, same},
      {"LfOf20Megabytes", [] { return Lf(20 * kMegabyte); },
       [] { return WithCrLf(Lf(20 * kMegabyte)); }},

      // Where the rewrite first differs: at the first line, at the last.
      {"DiffersFromTheFirstLine", [] { return kHubLine + "\r\n" + CrLf(kMegabyte); },
       [] { return kHubRewritten + "\r\n" + CrLf(kMegabyte); }},
      {"DiffersOnlyInTheLastLine", [] { return CrLf(kMegabyte) + kHubLine + "\r\n"; },
       [] { return CrLf(kMegabyte) + kHubRewritten + "\r\n"; }},
      {"DiffersOnlyInTheLastLineEnd", [] { return CrLf(kMegabyte) + "end\n"; },
       [] { return CrLf(kMegabyte) + "end\r\n"; }},

      // Hub lines: one member list over many lines, in both line ends, as its
      // own rewrite, and one line too few.
      {"HubMembersOverManyLines", [] { return BigHubBefore("\r\n"); }, BigHubAfter},
      {"HubMembersOverManyLinesInLf", [] { return BigHubBefore("\n"); }, BigHubAfter},
      {"HubMembersOverManyLinesItsOwnRewrite", BigHubAfter, same},
      {"HubMembersPastTheReadAhead",
       [] { return CrLf(kReadAhead - 300) + BigHubBefore("\r\n") + CrLf(1000); },
       [] { return CrLf(kReadAhead - 300) + BigHubAfter() + CrLf(1000); }},
      {"HubMembersOneLineTooFew",
       [] { return "DEFINE HUBBIG 2:280/1000\r\nDEFINE HUBBIG 2:280/1000\r\n"; },
       [] {
         return "DEFINE HUBBIG 2:280/1000" + Items(1001, 1041) + "\r\nDEFINE HUBBIG 2:280/1000" +
                Items(1042, 1082) + "\r\n";
       },
       {"2: hub 2:280/1000: 68 members do not fit; add another DEFINE HUB line for 2:280/1000 "
        "right after this one [members-cut]"}},

      // A UTF-8 byte-order mark stays where it is, and line 1 is what
      // follows it; only at the file's start is it one.
      {"ByteOrderMarkBeforeAHubLine", [] { return kByteOrderMark + kHubLine + "\r\nx\r\n"; },
       [] { return kByteOrderMark + kHubRewritten + "\r\nx\r\n"; }},
      {"ByteOrderMarkBeforeAHubLineInLf", [] { return kByteOrderMark + " " + kHubLine + "\n"; },
       [] { return kByteOrderMark + " " + kHubRewritten + "\r\n"; }},
      {"ByteOrderMarkBeforeAHubLineWithoutItsEnd", [] { return kByteOrderMark + kHubLine; },
       [] { return kByteOrderMark + kHubRewritten + "\r\n"; }},
      {"ByteOrderMarkBeforeItsOwnRewrite",
       [] { return kByteOrderMark + kHubRewritten + "\r\n" + BigHubAfter(); }, same},
      {"ByteOrderMarkBeforeAHubListOverManyLines",
       [] { return kByteOrderMark + BigHubBefore("\r\n"); },
       [] { return kByteOrderMark + BigHubAfter(); }},
      {"ByteOrderMarkAlone", [] { return kByteOrderMark; }, [] { return kByteOrderMark + "\r\n"; }},
      {"ByteOrderMarkOnLineTwoIsText", [] { return "x\r\n" + kByteOrderMark + kHubLine + "\r\n"; },
       same},

      // A busy flag that a killed run left: a preview leaves it, a run
      // deletes it.
      {"AStaleBusyFlag",
       [] { return kHubLine + "\r\n"; },
       [] { return kHubRewritten + "\r\n"; },
       {},
       [](const RouteFixture& fixture) { nodex::WriteFile(fixture.flag(), ""); }},

      // A temporary file left by an earlier run, larger than the rewrite.
      {"LeftoverTemporaryFile",
       [] { return std::string("new\n"); },
       [] { return std::string("new\r\n"); },
       {},
       [](const RouteFixture& fixture) {
         nodex::WriteFile(fixture.temp(), std::string(100000, 'o'));
       }},
  };
}

void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.name; }

class WholeRun : public ::testing::TestWithParam<WholeRunCase> {};

// Writes the row's routing file, set back by whole seconds (which every
// file system keeps) so that any write of it would show, and gives that
// time.
std::filesystem::file_time_type WriteRouteSetBack(const WholeRunCase& c, RouteFixture& fixture,
                                                  const std::string& before) {
  fixture.WriteRoute(before);
  if (c.setup) c.setup(fixture);
  const auto old_time = std::chrono::floor<std::chrono::seconds>(
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  std::filesystem::last_write_time(fixture.route(), old_time);
  return old_time;
}

TEST_P(WholeRun, LeavesTheExpectedRoutingFile) {
  const WholeRunCase& c = GetParam();
  RouteFixture fixture(Nodelist());
  const std::string before = c.before();
  const auto old_time = WriteRouteSetBack(c, fixture, before);

  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kDone);
  std::string warnings;
  for (const std::string& warning : c.warnings) {
    warnings += "kestrane: " + fixture.route() + ":" + warning + "\n";
  }
  EXPECT_EQ(run.errors, warnings);
  const std::string after = fixture.Route();
  const std::string expected = c.after ? c.after() : before;
  EXPECT_EQ(after.size(), expected.size());
  if (after != expected) {
    std::size_t at = 0;
    while (at < after.size() && at < expected.size() && after[at] == expected[at]) ++at;
    ADD_FAILURE() << "the routing file differs from the expected one from byte " << at;
  }
  if (!c.after) {
    EXPECT_TRUE(std::filesystem::last_write_time(fixture.route()) == old_time)
        << "a routing file that is its own rewrite was written";
  }
  EXPECT_FALSE(Exists(fixture.temp()));
  EXPECT_FALSE(Exists(fixture.flag()));
}

// The preview of each row (--dry-run, --check) before the run: it changes
// nothing; --check says whether the run will change the routing file; the
// diff, applied to the routing file's lines, gives the run's result, and
// the summary of the line ends stands before it when they change; once the
// run is done, nothing is left to change.
TEST_P(WholeRun, ThePreviewShowsWhatTheRunThenChanges) {
  const WholeRunCase& c = GetParam();
  RouteFixture fixture(Nodelist());
  const std::string before = c.before();
  const auto old_time = WriteRouteSetBack(c, fixture, before);
  const std::string listing = nodex::ListDir(fixture.dir.path());
  const std::string expected = c.after ? c.after() : before;

  const ProcessResult dry_run = RunKestrane({"--dry-run", fixture.route(), fixture.base()});
  EXPECT_EQ(dry_run.exit_code, 0);
  bool ok = false;
  std::string text = PreviewText(dry_run.output, &ok);
  EXPECT_TRUE(ok) << dry_run.output.substr(0, 200);
  const ProcessResult check = RunKestrane({"--check", fixture.route(), fixture.base()});
  EXPECT_EQ(check.exit_code, expected == before ? 0 : 3);
  EXPECT_EQ(check.output, kDone);
  EXPECT_EQ(check.errors, dry_run.errors);
  EXPECT_EQ(nodex::ListDir(fixture.dir.path()), listing);
  EXPECT_TRUE(fixture.Route() == before) << "the preview changed the routing file";
  EXPECT_TRUE(std::filesystem::last_write_time(fixture.route()) == old_time);

  ProcessResult run = fixture.Run();
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.errors, dry_run.errors);
  ASSERT_TRUE(fixture.Route() == expected);
  const std::vector<std::string> old_lines = TextLines(before);
  const std::vector<std::string> new_lines = TextLines(expected);
  const std::string summary = "Line ends of " + fixture.route() + ": ";
  EXPECT_EQ(text.rfind(summary, 0) == 0, LineEndsChange(before, new_lines.size()))
      << text.substr(0, 200);
  if (text.rfind(summary, 0) == 0) text.erase(0, text.find('\n') + 1);
  const std::string up_to_date = fixture.route() + " is up to date; a run would change nothing\n";
  if (expected == before) {
    EXPECT_EQ(text, up_to_date);
  } else if (old_lines == new_lines) {
    EXPECT_EQ(text, "");
  } else {
    std::string error;
    EXPECT_TRUE(ApplyDiff(old_lines, text, fixture.route(), &error) == new_lines)
        << error << "\n"
        << text.substr(0, 2000);
  }

  EXPECT_EQ(RunKestrane({"--check", fixture.route(), fixture.base()}).exit_code, 0);
  bool still_ok = false;
  EXPECT_EQ(PreviewText(RunKestrane({"-n", fixture.route(), fixture.base()}).output, &still_ok),
            up_to_date);
  EXPECT_TRUE(still_ok);
}

INSTANTIATE_TEST_SUITE_P(Table, WholeRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WholeRunCase>& row) {
                           return row.param.name;
                         });

// Runs that fail: exit code 2, the error line, one line on standard error
// naming the file, and every file that was there as it was. The cause's
// words are the system's own and differ between the builds; the rest does
// not.
struct FailingRunCase {
  std::string name;
  std::function<void(const RouteFixture&)> setup;
  std::function<std::vector<std::string>(const RouteFixture&)> arguments;
  std::function<std::string(const RouteFixture&)> named;  // the file the failure names
  std::string cause;          // its text after the name; empty: the system's words
  std::string listing_after;  // the names in the directory afterwards
  std::function<void(const RouteFixture&)> check = nullptr;  // what else must hold
  // A second file the failure names, at the end of its cause.
  std::function<std::string(const RouteFixture&)> named_too = nullptr;
};

const std::string kRoutingText = "DEFINE HUB1 2:280/100 7\r\n";

std::vector<FailingRunCase> FailingCases() {
  const auto route = [](const RouteFixture& f) { return f.route(); };
  const auto route_and_base = [](const RouteFixture& f) {
    return std::vector<std::string>{f.route(), f.base()};
  };
  return {
      {"MissingRoutingFileCreatesNoTemporaryFile", [](const RouteFixture&) {}, route_and_base,
       route, "", "NODEX.DAT NODEX.NDX"},
      // The busy flag was taken and given back, nobody else held it; the
      // temporary file, made before the nodelist was opened, went with the
      // run.
      {"MissingNodelistLeavesNoTemporaryFile",
       [](const RouteFixture& f) { f.WriteRoute(kRoutingText); },
       [](const RouteFixture& f) {
         return std::vector<std::string>{f.route(), f.dir.File("OTHER")};
       },
       [](const RouteFixture& f) { return f.dir.File("OTHER.DAT"); }, "",
       "NODEX.DAT NODEX.NDX ROUTE.CFG"},
      {"NodelistThatIsNoIndexLeavesNoTemporaryFile",
       [](const RouteFixture& f) {
         f.WriteRoute(kRoutingText);
         nodex::WriteFile(f.dir.File("OTHER.DAT"), "no nodelist\r\n");
         nodex::WriteFile(f.dir.File("OTHER.NDX"), std::string(700, 'x'));
       },
       [](const RouteFixture& f) {
         return std::vector<std::string>{f.route(), f.dir.File("OTHER")};
       },
       [](const RouteFixture& f) { return f.dir.File("OTHER.NDX"); }, "not a version 7 index",
       "NODEX.DAT NODEX.NDX OTHER.DAT OTHER.NDX ROUTE.CFG"},
      {"RoutingFileNamedLikeItsTemporaryFile",
       [](const RouteFixture& f) { nodex::WriteFile(f.temp(), kRoutingText); },
       [](const RouteFixture& f) {
         return std::vector<std::string>{f.temp(), f.base()};
       },
       [](const RouteFixture& f) { return f.temp(); },
       "named like its own temporary file; rename the routing file",
       "NODEX.DAT NODEX.NDX ROUTE.TMP"},

      // A file of the nodelist given as the routing file (the arguments'
      // order slipped, or the base name's extension): neither file changes,
      // and nothing is created.
      {"TheIndexFileAsTheRoutingFile", [](const RouteFixture&) {},
       [](const RouteFixture& f) {
         return std::vector<std::string>{f.base() + ".NDX", f.base()};
       },
       [](const RouteFixture& f) { return f.base() + ".NDX"; },
       "given as the routing file, but it is the nodelist's index file", "NODEX.DAT NODEX.NDX",
       nullptr, [](const RouteFixture& f) { return f.base() + ".NDX"; }},
      {"TheDataFileAsTheRoutingFile", [](const RouteFixture&) {},
       [](const RouteFixture& f) {
         return std::vector<std::string>{f.base() + ".DAT", f.base()};
       },
       [](const RouteFixture& f) { return f.base() + ".DAT"; },
       "given as the routing file, but it is the nodelist's data file", "NODEX.DAT NODEX.NDX",
       nullptr, [](const RouteFixture& f) { return f.base() + ".DAT"; }},
      {"TheBusyFlagAsTheRoutingFile",
       [](const RouteFixture& f) { nodex::WriteFile(f.flag(), kRoutingText); },
       [](const RouteFixture& f) {
         return std::vector<std::string>{f.flag(), f.base()};
       },
       [](const RouteFixture& f) { return f.flag(); },
       "given as the routing file, but it is the nodelist's busy flag",
       "NODEX.BSY NODEX.DAT NODEX.NDX", nullptr, [](const RouteFixture& f) { return f.flag(); }},

      // Lines that end in a carriage return alone would become one line.
      {"CarriageReturnLineEnds",
       [](const RouteFixture& f) { f.WriteRoute("; routing\rDEFINE HUB1 2:280/100 old\r; end\r"); },
       route_and_base, route,
       "its lines end in a carriage return alone and would be joined into one; left as it was: "
       "give it LF or CR LF line ends",
       "NODEX.DAT NODEX.NDX ROUTE.CFG"},
  };
}

void PrintTo(const FailingRunCase& c, std::ostream* os) { *os << c.name; }

class FailingRun : public ::testing::TestWithParam<FailingRunCase> {};

TEST_P(FailingRun, NamesTheFileAndChangesNothing) {
  const FailingRunCase& c = GetParam();
  RouteFixture fixture;
  c.setup(fixture);
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(fixture.dir.path())) {
    files[entry.path().generic_string()] = nodex::ReadFile(entry.path().generic_string());
  }

  ProcessResult run = RunKestrane(c.arguments(fixture));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  const std::string prefix = "kestrane: " + c.named(fixture) + ": ";
  EXPECT_EQ(run.errors.substr(0, prefix.size()), prefix) << run.errors;
  if (!c.cause.empty()) {
    EXPECT_EQ(run.errors,
              prefix + c.cause + (c.named_too ? " " + c.named_too(fixture) : "") + "\n");
  }
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  for (const auto& [name, contents] : files) {
    EXPECT_TRUE(nodex::ReadFile(name) == contents) << name << " changed";
  }
  EXPECT_EQ(nodex::ListDir(fixture.dir.path()), c.listing_after);
  if (c.check) c.check(fixture);
}

// A preview of a failing run fails alike, and leaves every file as it was
// and no temporary file, not even the empty one a run may leave.
TEST_P(FailingRun, ThePreviewFailsAlikeAndCreatesNothing) {
  const FailingRunCase& c = GetParam();
  RouteFixture fixture;
  c.setup(fixture);
  const std::string listing = nodex::ListDir(fixture.dir.path());
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(fixture.dir.path())) {
    files[entry.path().generic_string()] = nodex::ReadFile(entry.path().generic_string());
  }
  std::vector<std::string> arguments = c.arguments(fixture);
  for (const char* option : {"--dry-run", "--check"}) {
    arguments.insert(arguments.begin(), option);
    ProcessResult run = RunKestrane(arguments);
    arguments.erase(arguments.begin());
    EXPECT_EQ(run.exit_code, 2) << option;
    EXPECT_EQ(run.output, kError) << option;
    const std::string prefix = "kestrane: " + c.named(fixture) + ": ";
    EXPECT_EQ(run.errors.substr(0, prefix.size()), prefix) << option << ": " << run.errors;
    EXPECT_EQ(nodex::ListDir(fixture.dir.path()), listing) << option;
    for (const auto& [name, contents] : files) {
      EXPECT_TRUE(nodex::ReadFile(name) == contents) << option << ": " << name << " changed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FailingRun, ::testing::ValuesIn(FailingCases()),
                         [](const ::testing::TestParamInfo<FailingRunCase>& row) {
                           return row.param.name;
                         });

}  // namespace
}  // namespace kestrane::test
