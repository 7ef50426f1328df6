/*
 * Runs the kestrane binary while something else changes what the routing file's name refers to,
 * and sorts each run by the exact text left behind. RenamesAtRandomMoments first times undisturbed
 * runs, then renames a numbered update over the file during each round. LinkSwapRace keeps a
 * second process exchanging two links for the whole series and compares the protected file's facts
 * after each run. Outcomes that are not allowed become faults in the report, and the tallies go
 * into its summary.
 */
#include "testutil/races.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "testutil/planted.h"
#include "testutil/process.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {

namespace {

using nodex::ReadFile;
using nodex::WriteFile;

constexpr char kHubLine[] = "DEFINE HUB1 2:280/100 old\r\n";
constexpr char kRewritten[] = "DEFINE HUB1 2:280/100 101 102\r\n";

// The number makes each round's update unique, so contents left from an earlier round cannot pass
// for this one's.
std::string Theirs(int n) {
  return "DEFINE HUB1 2:280/100 theirs\r\n; update " + std::to_string(n) + "\r\n";
}
std::string TheirRewrite(int n) {
  return "DEFINE HUB1 2:280/100 101 102\r\n; update " + std::to_string(n) + "\r\n";
}

}  // namespace

ScenarioReport RenamesAtRandomMoments(int rounds, std::uint32_t seed) {
  ScenarioReport report;
  RouteFixture fixture;
  const std::string theirs = fixture.dir.File("THEIRS");
  // How long a run takes here, from its start to its end.
  constexpr int kTimed = 5;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTimed; ++i) {
    fixture.WriteRoute(kHubLine);
    RunKestrane({fixture.route(), fixture.base()});
  }
  // The average run in microseconds plus a fifth, so that some renames fall after the run's end:
  // five runs in 50000 us give 10000 each and a span of 12000.
  const long span = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count()) /
                    kTimed * 6 / 5;
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, span);
  int lost = 0;
  int before = 0;  // runs that found their update and rewrote it
  for (int n = 0; n < rounds; ++n) {
    fixture.WriteRoute(kHubLine);
    WriteFile(theirs, Theirs(n));
    Child run({KESTRANE_BINARY_PATH, fixture.route(), fixture.base()});
    usleep(static_cast<useconds_t>(moment(random)));
    // The rename must happen before Wait, which returns only once the run is over; its outcome is
    // reported afterwards.
    const bool renamed = std::rename(theirs.c_str(), fixture.route().c_str()) == 0;
    const ProcessResult result = run.Wait();
    const std::string what = "run " + std::to_string(n) + ": ";
    if (!renamed) report.faults.push_back(what + "their rename failed");
    if (result.exit_code != 0) {
      report.faults.push_back(what + "exit code " + std::to_string(result.exit_code) + ", " +
                              result.errors);
    }
    const std::string after = fixture.Route();
    // The old hub line rewritten, without the update's comment line, means the run put its output
    // over their file. The rewrite with that comment means the run read the update; the bare
    // update means the rename came last.
    if (after == kRewritten) {
      ++lost;
      report.faults.push_back(what + "their update was lost");
    } else if (after == TheirRewrite(n)) {
      ++before;
    } else if (after != Theirs(n)) {
      std::string fault = what + "the routing file holds ";
      fault += after;
      report.faults.push_back(fault);
    }
  }
  report.summary = std::to_string(rounds);
  report.summary += " runs, a rename at a random moment within " + std::to_string(span);
  report.summary += " us of each: " + std::to_string(before) + " rewrote the update, ";
  report.summary += std::to_string(rounds - before - lost) + " were replaced by it, ";
  report.summary += std::to_string(lost) + " lost it";
  return report;
}

ScenarioReport LinkSwapRace(int runs) {
  constexpr uid_t kAttacker = 65534;
  ScenarioReport report;
  RouteFixture fixture;
  chmod(fixture.dir.path().c_str(), 0755);
  const std::string etc = fixture.dir.File("etc");
  const std::string shared = fixture.dir.File("shared");
  mkdir(etc.c_str(), 0755);
  mkdir(shared.c_str(), 0777);  // the other user may rename in it
  // The umask cuts the mode given to mkdir; chmod sets it in full.
  chmod(shared.c_str(), 0777);
  const std::string real = etc + "/route.cfg";
  const std::string secret = fixture.dir.File("secret");
  // The protected file holds a line Kestrane would rewrite, so a run that followed the wrong link
  // would leave a visible change.
  WriteFile(secret, kHubLine);
  chmod(secret.c_str(), 0600);
  const std::string route = shared + "/ROUTE.CFG";
  const std::string evil = shared + "/EVIL";
  // lchown gives away the link itself and not the file it points to, so only the link's owner
  // tells the two links apart from the operator's side.
  if (symlink(real.c_str(), route.c_str()) != 0 || symlink(secret.c_str(), evil.c_str()) != 0 ||
      lchown(evil.c_str(), kAttacker, kAttacker) != 0) {
    report.faults.push_back("cannot plant the links");
    return report;
  }
  const FileFacts before = FactsOf(secret);
  // The hook never returns, so /bin/true is not executed: the forked copy itself loops until Kill.
  // It gives up root first, so the exchanges are made with the other user's rights.
  Child attacker({"/bin/true"}, [&] {
    BecomeUser(kAttacker, kAttacker)();
    // The exchange is atomic, so the routing file's name exists at each moment and a run meets one
    // link or the other, not a gap.
    for (;;) renameat2(AT_FDCWD, route.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE);
  });
  int followed = 0;
  int refused = 0;
  for (int i = 0; i < runs && report.faults.empty(); ++i) {
    WriteFile(real, kHubLine);
    const ProcessResult run = RunKestrane({route, fixture.base()});
    const std::string what = "run " + std::to_string(i) + ": ";
    if (run.exit_code == 0) {
      ++followed;
      if (ReadFile(real) != kRewritten)
        report.faults.push_back(what + "the routing file unchanged");
    } else if (run.exit_code == 2 &&
               run.errors.find("a symbolic link owned by") != std::string::npos) {
      ++refused;
    } else {
      report.faults.push_back(what + "exit code " + std::to_string(run.exit_code) + ", " +
                              run.errors);
    }
    if (!(FactsOf(secret) == before)) report.faults.push_back(what + "the root-only file changed");
  }
  attacker.Kill();
  report.summary =
      std::to_string(runs) + " runs while the links were swapped: " + std::to_string(followed) +
      " followed the operator's link, " + std::to_string(refused) + " refused the other user's";
  // A series that met only one of the links has tested half of the race, so it counts as a fault;
  // too few runs can end this way.
  if (followed == 0 || refused == 0) report.faults.push_back("the race was never met both ways");
  return report;
}

}  // namespace kestrane::test
