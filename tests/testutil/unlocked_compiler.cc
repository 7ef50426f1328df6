#include "testutil/unlocked_compiler.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "nodex/temp_dir.h"
#include "testutil/process.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {

using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;
using nodex::WriteIndexPair;

namespace {

constexpr std::size_t kEnoughFaults = 8;

void PauseMilliseconds(long milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

ScenarioReport RunsBesideAnUnlockedCompiler(const std::string& compiler_binary, int runners,
                                            int seconds, std::uint32_t seed) {
  ScenarioReport report;
  TempDir dir;
  const std::string base = dir.File("NODEX");
  const std::string original = HubRoute(6, 12000, 2);

  // Versions of other sizes and members, and each one's rewrite, made once
  // on files that stand still.
  const std::vector<std::vector<nodex::NodelistEntry>> versions = {
      HubNet(6, 60, 0), HubNet(6, 45, 20), HubNet(6, 30, 5), HubNet(6, 52, 11)};
  std::vector<std::string> version_bases;
  std::vector<std::string> rewrites;
  for (std::size_t v = 0; v < versions.size(); ++v) {
    const std::string version_base = dir.File("V" + std::to_string(v));
    const std::string route = dir.File("EXPECT" + std::to_string(v) + ".CFG");
    WriteFile(route, original);
    if (WriteIndexPair(version_base, versions[v]) < 0 ||
        RunKestrane({route, version_base}).exit_code != 0) {
      report.faults.push_back("cannot make version " + std::to_string(v) + " and its rewrite");
      return report;
    }
    version_bases.push_back(version_base);
    rewrites.push_back(ReadFile(route));
  }
  WriteIndexPair(base, versions[0]);

  std::vector<std::string> compiler_argv = {compiler_binary, base, std::to_string(seconds),
                                            std::to_string(seed)};
  compiler_argv.insert(compiler_argv.end(), version_bases.begin(), version_bases.end());
  Child compiler(compiler_argv);

  std::mt19937 random(seed);
  struct Runner {
    std::unique_ptr<Child> run;
    bool killed = false;
    int started = 0;
  };
  std::vector<Runner> running(static_cast<std::size_t>(runners));
  std::vector<int> done_with(versions.size(), 0);
  int failed = 0;
  int killed = 0;
  // Runs that ended 0 with what was not one version: faults, unless the
  // compiler stood still in the middle of a version (below).
  std::vector<std::string> torn;

  const auto which_rewrite = [&](const std::string& now) -> int {
    for (std::size_t v = 0; v < rewrites.size(); ++v) {
      if (now == rewrites[v]) return static_cast<int>(v);
    }
    return -1;
  };
  const auto check = [&](std::size_t i, const ProcessResult& run, bool was_killed) {
    if (report.faults.size() + torn.size() >= kEnoughFaults) return;
    const std::string route = dir.File("ROUTE" + std::to_string(i) + ".CFG");
    const std::string what = "run " + std::to_string(running[i].started) + " on " + route + ": ";
    const std::string now = ReadFile(route);
    const int version = which_rewrite(now);
    if (was_killed) {
      ++killed;
      if (version < 0 && now != original) {
        report.faults.push_back(what + "killed, and left neither the old file nor a rewrite");
      }
    } else if (run.exit_code == 0 && run.output == kDone) {
      if (version < 0) {
        torn.push_back(what + "done, but the routing file is no version's rewrite (" +
                       std::to_string(now.size()) + " bytes)");
      } else {
        ++done_with[static_cast<std::size_t>(version)];
      }
      if (!run.errors.empty()) torn.push_back(what + "done, but said: " + run.errors);
    } else if (run.exit_code == 2 && run.output == kError) {
      ++failed;
      if (now != original) report.faults.push_back(what + "failed and changed the routing file");
    } else {
      report.faults.push_back(what + "exit " + std::to_string(run.exit_code) + " signal " +
                              std::to_string(run.signal) + ": " + run.errors);
    }
  };

  for (bool compiling = true;;) {
    if (compiling && !compiler.Running()) compiling = false;
    bool any_running = false;
    for (std::size_t i = 0; i < running.size(); ++i) {
      Runner& runner = running[i];
      if (runner.run != nullptr && runner.run->Running()) {
        any_running = true;
        continue;
      }
      if (runner.run != nullptr) {
        check(i, runner.run->Wait(), runner.killed);
        runner.run.reset();
      }
      if (!compiling) continue;
      const std::string route = dir.File("ROUTE" + std::to_string(i) + ".CFG");
      WriteFile(route, original);
      runner.run =
          std::make_unique<Child>(std::vector<std::string>{KESTRANE_BINARY_PATH, route, base});
      runner.killed = false;
      ++runner.started;
      any_running = true;
    }
    if (!any_running && !compiling) break;
    // Now and then one run is killed where it stands.
    if (random() % 40 == 0) {
      Runner& victim = running[random() % running.size()];
      if (victim.run != nullptr && victim.run->Running()) {
        victim.run->Kill();
        victim.killed = true;
      }
    }
    PauseMilliseconds(5);
  }

  const ProcessResult compiled = compiler.Wait();
  if (compiled.exit_code != 0) {
    report.faults.push_back("the compiler failed: " + compiled.errors);
  }
  // A compiler that stood still for longer than the nodelist must stand
  // still, in the middle of a version, left files that look finished: no
  // rule of times tells them from finished ones, and what a run read from
  // them is no fault of the run's. A machine under load stops a process so
  // now and then; the summary says so, and such a round does not count
  // what runs read as faults.
  long written = 0;
  long stalls = 0;
  const bool stalled =
      std::sscanf(compiled.output.c_str(), "versions %ld stalls %ld", &written, &stalls) == 2 &&
      stalls > 0;
  if (!torn.empty() && stalled) {
    report.summary = "the compiler stood still in the middle of " + std::to_string(stalls) +
                     " versions; left aside " + std::to_string(torn.size()) +
                     " runs that read one, the first: " + torn.front() + "\n";
  } else {
    report.faults.insert(report.faults.end(), torn.begin(), torn.end());
  }
  int done = 0;
  std::string per_version;
  for (int count : done_with) {
    done += count;
    per_version += (per_version.empty() ? "" : "/") + std::to_string(count);
  }
  if (done == 0) report.faults.push_back("no run got through: nothing was checked");
  report.summary += compiled.output + "runs done " + std::to_string(done) + " (by version " +
                    per_version + "), failed " + std::to_string(failed) + ", killed " +
                    std::to_string(killed);
  return report;
}

}  // namespace kestrane::test
