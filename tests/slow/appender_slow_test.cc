// A writer in a tight loop beside repeated runs on its routing file (Windows):
// a program that logs to the routing file opens it, appends a numbered line
// and closes it again without a pause, while run after run rewrites the
// file. Every line the appender saw written must be in the file at the
// end, once and in order, where the replace keeps the routing file held
// (POSIX semantics: Windows 10 1709 and later, on NTFS).
//
// Under Wine 8 the replace goes the older way (no FileRenameInformationEx),
// whose hold of the routing file ends for the one rename: an append that
// falls wholly into that moment (about a tenth of a millisecond, as
// docs/share-modes.md measures it) is lost, and nothing else can be. Such
// an append comes after the run's last read and before its rename, so all
// that one replace loses is one unbroken run of numbers. So under Wine what
// is required is that losses are only such: at most one gap in the numbers
// for each replace, of no more lines than the appender writes in a
// millisecond (three times the longest moment measured), nothing doubled,
// torn or out of order, and the routing file's own lines standing.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "nodex/temp_dir.h"
#include "testutil/process.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

// Rounds of one run and one appender started together, its burst of lines
// longer than a run's pass, so that many replaces meet the appender still
// writing, trying its open again at once while the run's hold refuses it.
constexpr int kRounds = 100;
constexpr long kLines = 2000;

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What a round left in the routing file after its own two lines: how many
// of the appender's numbers are missing, and in how many gaps; a fault
// when anything else is wrong.
struct Tail {
  long lost = 0;
  int gaps = 0;
  std::string fault;
};

Tail ReadTail(const std::string& contents) {
  Tail tail;
  std::istringstream lines(contents);
  std::string line;
  if (!std::getline(lines, line) || line != "; routing file\r") {
    tail.fault = "its first line is gone";
    return tail;
  }
  if (!std::getline(lines, line) || line.rfind("DEFINE HUB1 2:280/100 ", 0) != 0) {
    tail.fault = "its hub line is gone";
    return tail;
  }
  long last = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line.back() != '\r') {
      tail.fault = "a torn line after " + std::to_string(last);
      return tail;
    }
    line.pop_back();
    char* end = nullptr;
    const long n = std::strtol(line.c_str(), &end, 10);
    if (line.empty() || *end != '\0' || n <= last || n > kLines) {
      tail.fault = "'" + line + "' after " + std::to_string(last);
      return tail;
    }
    if (n != last + 1) {
      ++tail.gaps;
      tail.lost += n - last - 1;
    }
    last = n;
  }
  if (last != kLines) {
    ++tail.gaps;
    tail.lost += kLines - last;
  }
  return tail;
}

TEST(AppenderBesideRuns, NoLineTheAppenderWroteIsLostAtTheReplace) {
  // Two nodelists whose hub has other members, so that every run, on the
  // one or the other, has a rewrite to put in place.
  const RouteFixture fixture(HubEntries(2, 280, 100, {101, 102}));
  const RouteFixture other(HubEntries(2, 280, 100, {103}));
  const bool wine = UnderWine();
  // How many lines the appender writes in a millisecond, alone, its start
  // counted too: under Wine no replace may lose more than that, three times
  // the longest moment measured.
  fixture.WriteRoute(std::string("; routing file\r\n") + kOneHubLine);
  const ULONGLONG started = GetTickCount64();
  const ProcessResult alone =
      test::Run({HOLD_FILE_BINARY_PATH, "--append", fixture.route(), std::to_string(kLines)});
  ASSERT_EQ(alone.exit_code, 0) << alone.output;
  const ULONGLONG took = GetTickCount64() - started;
  const long per_millisecond = std::max<long>(1, kLines / static_cast<long>(took + 1));
  int replaces = 0;
  long lost = 0;
  int gaps = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fixture.WriteRoute(std::string("; routing file\r\n") + kOneHubLine);
    const std::string& base = round % 2 == 0 ? fixture.base() : other.base();
    // The run first, the appender a moment after it, a little later each
    // round: now it finds the run's hold and tries again at once until the
    // replace, now the run finds its open and waits.
    Child running({KESTRANE_BINARY_PATH, "-v", fixture.route(), base});
    ::Sleep(static_cast<DWORD>((round % 10) * 15));
    Child appender({HOLD_FILE_BINARY_PATH, "--append", fixture.route(), std::to_string(kLines)});
    ProcessResult run = running.Wait();
    const ProcessResult appended = appender.Wait();
    if (NeverStarted(run)) run = RunKestrane({"-v", fixture.route(), base});
    // A run whose every pass met a new line gives up and leaves the file
    // as it was; then nothing of the appender's can be lost either.
    const bool gave_up = run.exit_code == 2 &&
                         run.errors.find("during each of 3 passes; gave up") != std::string::npos;
    ASSERT_TRUE(run.exit_code == 0 || gave_up) << run.errors;
    const bool replaced = run.errors.find("; replaced") != std::string::npos;
    replaces += replaced ? 1 : 0;
    // Every line the appender wrote, by its own count.
    ASSERT_EQ(appended.output, "appended " + std::to_string(kLines) + "\n");
    const Tail tail = ReadTail(fixture.Route());
    ASSERT_EQ(tail.fault, "");
    lost += tail.lost;
    gaps += tail.gaps;
    if (wine) {
      // At most the one moment of this round's one replace.
      EXPECT_LE(tail.gaps, replaced ? 1 : 0) << tail.lost << " lines lost";
      EXPECT_LE(tail.lost, per_millisecond) << "more than a millisecond's lines lost";
    } else {
      EXPECT_EQ(tail.lost, 0) << "in " << tail.gaps << " gaps";
    }
  }
  std::printf(
      "%d rounds of %ld appended lines (%ld a millisecond), %d replaces: %ld lines lost in "
      "%d gaps\n",
      kRounds, kLines, per_millisecond, replaces, lost, gaps);
  EXPECT_GT(replaces, kRounds / 2) << "the runs seldom replaced the file";
}

}  // namespace
}  // namespace kestrane::test
