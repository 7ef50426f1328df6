// Faults at every step: the pass is run again and again with one platform
// call failing, the first, then the second, and so on up to the last call
// of a clean run, with every failure that call can have. Whatever fails,
// the routing file is unchanged or the complete rewrite, the run reports a
// failure unless it may survive that one, nothing is left open, the busy
// flag is released and the temporary file is gone. A preview is swept the
// same way: a pass that fails or waits with the rewrite still buffered in
// the preview drops it, and under the sanitizers any use of the preview's
// parts as it goes shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/run_messages.h"
#include "app/update_route_file.h"
#include "nodex/by_name.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;

using Call = FaultyPlatform::Call;

// The failures a call can have.
std::vector<FileError> FailuresOf(const Call& call) {
  const FileError held{FailureClass::AccessDenied, Reason::Held};
  const FileError missing{FailureClass::NotFound, ENOENT};
  // A failure of the device, in the system's own numbers (on Windows the
  // number of EIO is ERROR_ACCESS_DENIED's; ERROR_GEN_FAILURE is 31).
#if defined(_WIN32)
  const FileError broken{FailureClass::Other, 31};
#else
  const FileError broken{FailureClass::Other, EIO};
#endif
  if (call.what == "Open") return {missing, held, broken};
  if (call.what == "Remove") return {missing, held, broken};
  if (call.what == "Replace") return {missing, held, broken, {FailureClass::Other, Reason::Moved}};
  if (call.what == "Resolve") return {missing, broken, {FailureClass::Other, Reason::Link}};
  if (call.what == "GetStatusAt") return {missing, broken};
  if (call.what == "CheckWritableAt") return {{FailureClass::Other, EACCES}, broken};
  return {broken};
}

// The failures the run survives, and ends with its rewrite in place.
// `before_output`: the call comes before the temporary file's open.
bool Survivable(const Call& call, const FileError& failure, const RouteFixture& fixture,
                bool before_output) {
  // The look at the nodelist's names for the routing file among them: what
  // cannot be looked at is no routing file, and the nodelist's own opens
  // come later.
  // (GetStatusAt names the entry alone.)
  if (before_output && (call.what == "Resolve" || call.what == "GetStatusAt") &&
      (call.name.rfind(fixture.base(), 0) == 0 || call.name.rfind("NODEX.", 0) == 0)) {
    return true;
  }
  // Another process's hold: the opens, the hold step and the replace wait
  // it out; a refused creation of the busy flag leaves it to the hold step.
  if (failure.failure_class == FailureClass::AccessDenied) return true;
  // The busy flag's delete at its release, and the removal of a temporary
  // file that equals the routing file, are done once and may fail.
  if (call.what == "Remove") return true;
  // A busy flag that disappears between its creation and its hold is being
  // deleted by its last holder: the next attempt makes it again.
  if (call.what == "Open" && call.name == fixture.flag() &&
      call.creation == Creation::ExistingOnly && failure.failure_class == FailureClass::NotFound) {
    return true;
  }
  // A nodelist file whose name names nothing at the end of the reading has
  // changed while it was read: the run waits and reads it again.
  if (call.what == "GetStatusAt" && failure.failure_class == FailureClass::NotFound) return true;
  // The look at the base name tells a directory given in its place; when it
  // fails, the opens of the files say what is wrong.
  if (call.what == "GetStatusAt" && call.name == fixture.base()) return true;
  // A routing or temporary file replaced outside the protocol: the pass
  // starts over.
  if (call.what == "Replace" && failure.reason == Reason::Moved) return true;
  return false;
}

// Puts the directory back as it was before the first run: a failed run may
// leave its temporary file and the busy flag's file behind, and either one
// changes the course of the next.
void Reset(const RouteFixture& fixture, const std::string& routing_text) {
  fixture.WriteRoute(routing_text);
  std::remove(fixture.temp().c_str());
  std::remove(fixture.flag().c_str());
}

void Sweep(const std::string& routing_text, const std::string& rewritten,
           RunMode mode = RunMode::Rewrite) {
  const bool previewing = mode == RunMode::Preview;
  // What the routing file holds after a run that ends well.
  const std::string& done = previewing ? routing_text : rewritten;
  RouteFixture fixture(HubEntries(2, 280, 100, {101, 102, 103}));
  Reset(fixture, routing_text);
  std::vector<Call> calls;
  PreviewResult clean_preview;
  {
    // A clean run, to count the calls and learn what each is.
    FaultyPlatform counting(0, FileError{});
    RunReport report;
    ASSERT_EQ(
        UpdateRouteFile(counting, fixture.route().c_str(), fixture.base().c_str(), &report, mode),
        0);
    ASSERT_EQ(fixture.Route(), done);
    if (previewing) {
      ASSERT_EQ(report.preview.changed, rewritten != routing_text);
      clean_preview = report.preview;
    }
    for (int n = 1; n <= counting.calls(); ++n) {
      FaultyPlatform probe(n, FileError{});
      RunReport ignored;
      Reset(fixture, routing_text);
      // Only the call that failed counts here: whether the run survived it
      // is the sweep's to check below.
      static_cast<void>(
          UpdateRouteFile(probe, fixture.route().c_str(), fixture.base().c_str(), &ignored, mode));
      calls.push_back(probe.failed());
    }
  }
  // The sweep reaches every kind of step: the resolution of the names, the
  // opens and the checks of the routing file, the reads of both streams and
  // of the nodelist, the check that the nodelist stayed as it was, and the
  // end of the run (of a run that writes: the preview has no temporary
  // file to give access to or remove; of a run that leaves the routing
  // file as it was: the comparison's look at its size).
  std::set<std::string> kinds;
  for (const Call& call : calls) kinds.insert(call.what);
  std::vector<std::string> expected_kinds = {"Resolve", "Open", "ReadAt", "GetStatusAt"};
  if (!previewing) expected_kinds.insert(expected_kinds.end(), {"CopyAccess", "Remove"});
  if (!previewing && done == routing_text) expected_kinds.push_back("GetStatus");
  for (const std::string& kind : expected_kinds) EXPECT_TRUE(kinds.contains(kind)) << kind;

  // The look at the nodelist's names ends where the run opens its temporary
  // file, or for a preview, which has none, where the nodelist's own open
  // starts: the busy flag, in the directory that look found.
  std::size_t output_open = 0;
  while (
      output_open < calls.size() &&
      !((calls[output_open].what == "Open" || calls[output_open].what == "Create") &&
        (calls[output_open].name == fixture.temp() || calls[output_open].name == fixture.flag()))) {
    ++output_open;
  }

  int survived = 0;
  int failed = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    const Call& call = calls[n - 1];
    for (const FileError& failure : FailuresOf(call)) {
      SCOPED_TRACE("call " + std::to_string(n) + ": " + call.what + " of " + call.name +
                   " failing with " + DescribeError(failure));
      Reset(fixture, routing_text);
      FaultyPlatform platform(static_cast<int>(n), failure);
      RunReport report;
      const int result =
          UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report, mode);
      ASSERT_EQ(platform.failed().what, call.what) << "the run took another course";
      const bool survives = Survivable(call, failure, fixture, n - 1 < output_open);
      EXPECT_EQ(result, survives ? 0 : -1);
      EXPECT_EQ(fixture.Route(), result == 0 ? done : routing_text);
      if (previewing) {
        EXPECT_FALSE(Exists(fixture.temp())) << "the preview created a temporary file";
        if (result == 0) {
          EXPECT_EQ(report.preview.changed, clean_preview.changed);
          EXPECT_EQ(report.preview.text, clean_preview.text);
        }
      }
      if (result != 0) {
        EXPECT_FALSE(report.failure.file.empty()) << "the failure names no file";
        EXPECT_EQ(RunMessages(report, true).size(), report.warnings.size() + 1);
      }
      EXPECT_EQ(platform.still_open(), std::vector<std::string>{}) << "left open";
      // Only a failed removal of the temporary file itself may leave it.
      if (!(call.what == "Remove" && call.name == fixture.temp())) {
        EXPECT_FALSE(Exists(fixture.temp())) << "the temporary file outlived the run";
      }
      // Released: nobody holds the flag any more, whether or not its file
      // is left behind.
      if (Exists(fixture.flag())) {
        EXPECT_NE(nodex::OpenByName(Platform::System(), fixture.flag().c_str(), Access::WriteOnly,
                                    Creation::ExistingOnly, ShareMode::DenyReadWrite),
                  nullptr)
            << "the busy flag is still held";
      }
      (survives ? survived : failed)++;
    }
  }
  std::printf("  %zu calls: %d faults survived, %d failed the run\n", calls.size(), survived,
              failed);
}

TEST(FaultsAtEveryStep, ARewriteThatChangesTheRoutingFile) {
  Sweep("; routing\r\nDEFINE HUB1 2:280/100 old\r\n; more\r\n",
        "; routing\r\nDEFINE HUB1 2:280/100 101 102 103\r\n; more\r\n");
}

TEST(FaultsAtEveryStep, ARewriteThatLeavesTheRoutingFileAsItWas) {
  const std::string text = "; routing\r\nDEFINE HUB1 2:280/100 101 102 103\r\n";
  Sweep(text, text);
}

TEST(FaultsAtEveryStep, APreviewOfARewriteThatChangesTheRoutingFile) {
  Sweep("; routing\r\nDEFINE HUB1 2:280/100 old\r\n; more\n",
        "; routing\r\nDEFINE HUB1 2:280/100 101 102 103\r\n; more\r\n", RunMode::Preview);
}

TEST(FaultsAtEveryStep, APreviewOfARewriteThatLeavesTheRoutingFileAsItWas) {
  const std::string text = "; routing\r\nDEFINE HUB1 2:280/100 101 102 103\r\n";
  Sweep(text, text, RunMode::Preview);
}

}  // namespace
}  // namespace kestrane::test
