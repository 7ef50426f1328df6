// The preview of a run (--dry-run, --check) through the real binary: the
// hunks and their line numbers, a file past the streams' buffers, line ends
// that alone change, an earlier temporary file; in process, the holds it
// waits for as a run does, and --verbose's summary with its waits. The
// cases of the whole-run table are previewed in whole_run_test.cc.
#include "app/route_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/hub_line_rewriter.h"
#include "app/run_messages.h"
#include "app/update_route_file.h"
#include "app/wait_log.h"
#include "testutil/hold.h"
#include "testutil/preview_check.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ListDir;
using nodex::ReadFile;
using nodex::WriteFile;

// What a preview must leave as it found it.
struct Snapshot {
  explicit Snapshot(const RouteFixture& fixture)
      : listing(ListDir(fixture.dir.path())),
        route(ReadFile(fixture.route())),
        modified(std::filesystem::last_write_time(fixture.route())) {}
  bool operator==(const Snapshot&) const = default;

  std::string listing;
  std::string route;
  std::filesystem::file_time_type modified;
};

TEST(Preview, PrintsTheHunksWithTheRoutingFilesLineNumbers) {
  RouteFixture fixture;
  std::string route;
  for (int i = 1; i <= 20; ++i) {
    route += i == 5    ? std::string("DEFINE HUB5 2:280/100 old\r\n")
             : i == 16 ? std::string("; line\r16\r\n")  // its CR is dropped
                       : "; line " + std::to_string(i) + "\r\n";
  }
  fixture.WriteRoute(route);
  const ProcessResult run = RunKestrane({"-n", fixture.route(), fixture.base()});
  EXPECT_EQ(run.exit_code, 0);
  const std::string name = fixture.route();
  EXPECT_EQ(run.output, std::string(kBanner) + "--- " + name + "\n+++ " + name +
                            " (rewritten)\n"
                            "@@ -2,7 +2,7 @@\n"
                            " ; line 2\n ; line 3\n ; line 4\n"
                            "-DEFINE HUB5 2:280/100 old\n+DEFINE HUB5 2:280/100 101 102\n"
                            " ; line 6\n ; line 7\n ; line 8\n"
                            "@@ -13,7 +13,7 @@\n"
                            " ; line 13\n ; line 14\n ; line 15\n"
                            "-; line\r16\n+; line16\n"
                            " ; line 17\n ; line 18\n ; line 19\n"
                            "Done !\n\n");
}

// Past the streams' buffers of 512 KiB, with changes on either side of
// their ends: the rewrite reaches the preview in pieces that end anywhere
// in a line, long after the lines they pair with were read.
TEST(Preview, AcrossTheBuffersOfALargeFile) {
  RouteFixture fixture;
  std::string before;
  std::string after;
  std::vector<std::size_t> change_at = {10, 43000, 43690, 44000, 87380, 87381, 130000};
  for (std::size_t i = 0; i < 130001; ++i) {
    const bool changed = std::find(change_at.begin(), change_at.end(), i) != change_at.end();
    if (i == change_at[0]) {
      before += "DEFINE HUB1 2:280/100 old\n";
      after += "DEFINE HUB1 2:280/100 101 102\r\n";
    } else {
      before += changed ? "li\rne\n" : "line\n";  // the CR is dropped
      after += "line\r\n";
    }
  }
  fixture.WriteRoute(before);
  const ProcessResult run = RunKestrane({"-n", fixture.route(), fixture.base()});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const std::string summary =
      "Line ends of " + fixture.route() + ": 130001 lines from LF to CR LF\n";
  ASSERT_EQ(run.output.find(std::string(kBanner) + summary), 0u);
  const std::string diff = run.output.substr(std::string(kBanner).size() + summary.size(),
                                             run.output.size() - std::string(kBanner).size() -
                                                 summary.size() - std::string("Done !\n\n").size());
  std::string error;
  EXPECT_EQ(ApplyDiff(TextLines(before), diff, fixture.route(), &error), TextLines(after)) << error;
  ASSERT_EQ(fixture.Run().exit_code, 0);
  EXPECT_EQ(fixture.Route(), after);
}

// A Ctrl-Z right after a line that fills the line buffer ends the line the
// stream delivers, and the rest of the physical line comes as a line of its
// own: the rewrite has two lines where the routing file has one. The diff's
// old side is the file's line as patch reads it, and its line end, which
// stays, is no change.
TEST(Preview, ALineDeliveredAsTwoIsOneOldLineOfTheDiff) {
  const std::string full(kLineBufferSize - 1, 'x');
  const struct {
    const char* what;
    std::string route;
    std::string rewritten;  // what the run then writes
    std::string summary;
    std::string hunk;
  } cases[] = {
      {"a CR LF file", "; first\r\n" + full + "\x1atail\r\n; last\r\n",
       "; first\r\n" + full + "\r\ntail\r\n; last\r\n", "",
       "@@ -1,3 +1,4 @@\n ; first\n-" + full + "\x1atail\n+" + full + "\n+tail\n ; last\n"},
      {"an LF file", "; first\n" + full + "\x1atail\n; last\n",
       "; first\r\n" + full + "\r\ntail\r\n; last\r\n", "3 lines from LF to CR LF",
       "@@ -1,3 +1,4 @@\n ; first\n-" + full + "\x1atail\n+" + full + "\n+tail\n ; last\n"},
      {"nothing after the Ctrl-Z but the line end", "; first\r\n" + full + "\x1a\r\n; last\r\n",
       "; first\r\n" + full + "\r\n\r\n; last\r\n", "",
       "@@ -1,3 +1,4 @@\n ; first\n-" + full + "\x1a\n+" + full + "\n+\n ; last\n"},
      {"the last line, without a line end", "; first\r\n" + full + "\x1atail",
       "; first\r\n" + full + "\r\ntail\r\n", "the last line given CR LF",
       "@@ -1,2 +1,3 @@\n ; first\n-" + full + "\x1atail\n\\ No newline at end of file\n+" + full +
           "\n+tail\n"},
  };
#if !defined(_WIN32)
  const bool have_patch = std::system("command -v patch >/dev/null 2>&1") == 0;
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RouteFixture fixture;
    fixture.WriteRoute(c.route);
    const ProcessResult run = RunKestrane({"-n", fixture.route(), fixture.base()});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    bool ok = false;
    const std::string text = PreviewText(run.output, &ok);
    ASSERT_TRUE(ok) << run.output;
    const std::string name = fixture.route();
    const std::string summary =
        c.summary.empty() ? "" : "Line ends of " + name + ": " + c.summary + "\n";
    std::string diff = "--- ";
    diff.append(name).append("\n+++ ").append(name).append(" (rewritten)\n").append(c.hunk);
    EXPECT_TRUE(text == summary + diff) << text;
    std::string error;
    EXPECT_TRUE(ApplyDiff(TextLines(c.route), diff, name, &error) == TextLines(c.rewritten))
        << error;
#if !defined(_WIN32)
    // patch itself, on the routing file with its line ends as the diff's
    // lines end (which the summary tells apart).
    if (have_patch) {
      const auto lf_ends = [](std::string bytes) {
        for (std::size_t at; (at = bytes.find("\r\n")) != std::string::npos;) bytes.erase(at, 1);
        return bytes;
      };
      const std::string copy = fixture.dir.File("patched");
      WriteFile(copy, lf_ends(c.route));
      WriteFile(fixture.dir.File("diff"), diff);
      EXPECT_EQ(
          std::system(("patch -s '" + copy + "' < '" + fixture.dir.File("diff") + "'").c_str()), 0);
      EXPECT_TRUE(ReadFile(copy) == lf_ends(c.rewritten)) << "patch made another file";
    }
#endif
    ASSERT_EQ(fixture.Run().exit_code, 0);
    EXPECT_EQ(fixture.Route(), c.rewritten);
  }
}

TEST(Preview, LineEndsAloneAreOneSummaryLine) {
  RouteFixture fixture;
  std::string route;
  for (int i = 0; i < 1000; ++i) route += "DEFINE HUB1 2:280/100 101 102\n";
  fixture.WriteRoute(route + "\x1a");
  const ProcessResult run = RunKestrane({"--dry-run", fixture.route(), fixture.base()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, std::string(kBanner) + "Line ends of " + fixture.route() +
                            ": 1000 lines from LF to CR LF; the Ctrl-Z at the end dropped\n"
                            "Done !\n\n");
}

// Nothing to change is said in one line, the name quoted as messages quote
// it; --check still prints nothing but the banner and the closing line.
TEST(Preview, SaysInOneLineThatAnUpToDateFileIsUpToDate) {
  RouteFixture fixture;
  // Each name, and how the line shows it.
  std::vector<std::pair<std::string, std::string>> names = {{fixture.route(), fixture.route()}};
#if !defined(_WIN32)
  names.emplace_back(fixture.dir.File("RO\nUTE.CFG"),
                     "'" + fixture.dir.File("RO") + "'$'\\n''UTE.CFG'");
#endif
  for (const auto& [route, shown] : names) {
    WriteFile(route, "; hubs\r\nDEFINE HUB1 2:280/100 101 102\r\n");
    const ProcessResult run = RunKestrane({"-n", route, fixture.base()});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.output, std::string(kBanner) + shown +
                              " is up to date; a run would change nothing\nDone !\n\n");
    EXPECT_EQ(RunKestrane({"--check", route, fixture.base()}).output, kDone);
  }
}

TEST(Preview, LeavesAnEarlierTemporaryFileAndCreatesNone) {
  RouteFixture fixture;
  fixture.WriteRoute("DEFINE HUB1 2:280/100 old\r\n");
  WriteFile(fixture.temp(), "an earlier run's");
  const Snapshot before(fixture);
  for (const char* option : {"--dry-run", "--check"}) {
    const ProcessResult run = RunKestrane({option, fixture.route(), fixture.base()});
    EXPECT_NE(run.exit_code, 2) << option << ": " << run.errors;
    EXPECT_TRUE(Snapshot(fixture) == before) << option;
    EXPECT_EQ(ReadFile(fixture.temp()), "an earlier run's") << option;
  }
  // A preview that fails (no nodelist) fails as a run would, and still
  // leaves no temporary file, where the run leaves an empty one.
  WriteFile(fixture.base() + ".DAT", "");
  nodex::TempDir other;
  WriteFile(other.File("ROUTE.CFG"), "DEFINE HUB1 2:280/100 old\r\n");
  for (const char* option : {"--dry-run", "--check"}) {
    const ProcessResult run = RunKestrane({option, other.File("ROUTE.CFG"), other.File("NODEX")});
    EXPECT_EQ(run.exit_code, 2) << option;
    EXPECT_EQ(run.output, kError) << option;
    EXPECT_NE(run.errors, "") << option;
    EXPECT_EQ(ListDir(other.path()), "ROUTE.CFG") << option;
  }
}

// In process, with a platform whose waits cost nothing: the preview opens
// the routing file and takes the busy flag as a run does, so the same holds
// keep it waiting.
TEST(Preview, WaitsForTheHoldsARunWaitsFor) {
  RouteFixture fixture;
  const std::string line = "DEFINE HUB1 2:280/100 old\r\n";
  fixture.WriteRoute(line);
  WriteFile(fixture.flag(), "");
  const struct {
    const char* what;
    std::string held;
    int waits;
    std::string message;
  } rows[] = {
      {"the routing file", fixture.route(), 30,
       fixture.route() + ": held by another program; gave up after 30 retries"},
      {"the busy flag", fixture.flag(), 59,
       fixture.flag() + ": held by another program; gave up after 60 attempts"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    CountingPlatform platform;
    RunReport report;
    {
      auto holder = Hold(row.held, "w", "readwrite");
      ASSERT_NE(holder, nullptr);
      EXPECT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report,
                                RunMode::Preview),
                -1);
    }
    EXPECT_EQ(platform.waits, row.waits);
    EXPECT_EQ(DescribeFailure(report.failure), row.message);
    EXPECT_EQ(fixture.Route(), line);
    EXPECT_FALSE(Exists(fixture.temp()));
  }
}

TEST(Verbose, OneSummaryLineCountsTheLinesTheWaitsAndTheOutcome) {
  RouteFixture fixture;
  fixture.WriteRoute(
      "DEFINE HUB1 2:280/100 old\r\n"  // rewritten
      "DEFINE HUB1 2:280/100 x\r\n"    // no further members: left alone
      "DEFINE HUB2 2:280/999 x\r\n");  // not in the nodelist: left alone, a warning
  const std::string name = fixture.route();
  const std::string counts = ": 1 hub line rewritten, 0 unchanged, 2 left alone; 1 warning; ";
  const struct {
    std::vector<std::string> options;
    int exit_code;
    std::string last_line;
  } runs[] = {
      {{"-v", "-n"}, 0, counts + "no waits; a run would replace it"},
      {{"--verbose", "--check", "--quiet"}, 3, counts + "no waits; a run would replace it"},
      {{"-v"}, 0, counts + "no waits; replaced"},
      {{"-qv"},
       0,
       ": 0 hub lines rewritten, 1 unchanged, 2 left alone; 1 warning; no waits; "
       "up to date, left as it was"},
      {{"-v", "--check"},
       0,
       ": 0 hub lines rewritten, 1 unchanged, 2 left alone; 1 warning; "
       "no waits; up to date"},
  };
  for (const auto& r : runs) {
    std::vector<std::string> arguments = r.options;
    arguments.push_back(name);
    arguments.push_back(fixture.base());
    const ProcessResult run = RunKestrane(arguments);
    EXPECT_EQ(run.exit_code, r.exit_code) << arguments[0];
    const std::string& errors = run.errors;
    const std::size_t last = errors.rfind('\n', errors.size() - 2);
    EXPECT_EQ(errors.substr(last == std::string::npos ? 0 : last + 1),
              "kestrane: " + name + r.last_line + "\n")
        << arguments[0];
  }

  // The waits, in process: another program holds the routing file for three
  // of the run's one-second waits.
  fixture.WriteRoute("DEFINE HUB1 2:280/100 old\r\n");
  auto holder = Hold(name, "w", "readwrite");
  ASSERT_NE(holder, nullptr);
  CountingPlatform counting;
  counting.on_wait = [&holder](int waits) {
    if (waits == 3) holder->Kill();
  };
  WaitLog log(counting);
  RunReport report;
  ASSERT_EQ(UpdateRouteFile(log, name.c_str(), fixture.base().c_str(), &report), 0);
  EXPECT_EQ(VerboseSummary(report, log.waits(), RunMode::Rewrite, false),
            "kestrane: " + name +
                ": 1 hub line rewritten, 0 unchanged, 0 left alone; 0 warnings; waited 3 s for " +
                name + "; replaced");
}

}  // namespace
}  // namespace kestrane::test
