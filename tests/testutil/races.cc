/*
 * Runs the Kestrane binary while something else changes the names it works on, and judges it by
 * the exact bytes found at those names afterwards. The contents planted beforehand differ from one
 * another, so a plain comparison tells whose file survived and which file a rewrite was made from.
 * The first scenario strikes at random times, the second at moments picked by a tracer that holds
 * the run, the third by an endless swap in a second process. What goes wrong is collected as
 * faults in the report, and the scenarios return that report instead of stopping the test
 * themselves.
 */
#include "testutil/races.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testutil/planted.h"
#include "testutil/process.h"
#include "testutil/route_fixture.h"
#include "testutil/tracer.h"

namespace kestrane::test {

namespace {

using nodex::ReadFile;
using nodex::WriteFile;

// The words after the address tell the versions apart: "old" before a run, "101 102" once
// rewritten, "theirs" in a competing update.
constexpr char kHubLine[] = "DEFINE HUB1 2:280/100 old\r\n";
constexpr char kRewritten[] = "DEFINE HUB1 2:280/100 101 102\r\n";

// The number makes each update's bytes unique, so an older update cannot pass for a newer one. It
// sits on a comment line that a rewrite carries over, which is why TheirRewrite ends with the same
// line.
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
  // It lies in the fixture's own directory because rename() works only within one file system.
  const std::string theirs = fixture.dir.File("THEIRS");
  // How long a run takes here, from its start to its end.
  constexpr int kTimed = 5;
  const auto start = std::chrono::steady_clock::now();
  // The route is written anew each time, since a finished run leaves it rewritten and the next
  // would be timed on other input. The writing is part of the measured time.
  for (int i = 0; i < kTimed; ++i) {
    fixture.WriteRoute(kHubLine);
    RunKestrane({fixture.route(), fixture.base()});
  }
  // The mean of the timed runs, lengthened by a fifth so that some renames fall after the run's
  // end: 50000 us for five runs gives 10000 each and a span of 12000.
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
    const bool renamed = std::rename(theirs.c_str(), fixture.route().c_str()) == 0;
    const ProcessResult result = run.Wait();
    const std::string what = "run " + std::to_string(n) + ": ";
    if (!renamed) report.faults.push_back(what + "their rename failed");
    if (result.exit_code != 0) {
      report.faults.push_back(what + "exit code " + std::to_string(result.exit_code) + ", " +
                              result.errors);
    }
    const std::string after = fixture.Route();
    // These bytes lack the "; update" line, so they were made from the file as it stood before the
    // rename. Found after a rename that succeeded, they have replaced the update.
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

namespace {

constexpr char kAnother[] = "another file\r\n";
constexpr char kAppended[] = "; appended\r\n";

// What a line of standard error says stands at `name` after a tangle:
// the words after the name, up to the next comma, or empty when no line
// names it so.
std::string SaidToHold(const std::string& errors, const std::string& name) {
  // Reads two forms out of one message. In "R: ...; it now holds the rewrite, and T another
  // program's file", asking for R gives "the rewrite" and asking for T gives "another program's
  // file".
  const std::string holds = "; it now holds ";
  const std::size_t line = errors.find(holds);
  if (line == std::string::npos) return "";
  // rfind looks backwards from the phrase, so only a name that stands before it counts as the
  // message's subject.
  if (errors.rfind(name + ": ", line) != std::string::npos) {
    const std::size_t from = line + holds.size();
    return errors.substr(from, errors.find(',', from) - from);
  }
  const std::size_t at = errors.find(", and " + name + " ", line);
  if (at == std::string::npos) return "";
  // Six characters for ", and " and one for the space after the name; what follows, up to a comma
  // or the line's end, is the answer.
  const std::size_t from = at + 6 + name.size() + 1;
  return errors.substr(from, errors.find_first_of(",\n", from) - from);
}

// What a file's contents are, in the words of standard error.
std::string WhatHolds(bool exists, const std::string& contents) {
  if (!exists) return "nothing";
  if (contents == kRewritten) return "the rewrite";
  if (contents == kHubLine) return "the routing file as it was read";
  // Whatever equals neither constant lands here: a numbered update, kAnother, or a routing file
  // with a line appended.
  return "another program's file";
}

}  // namespace

ScenarioReport RaceAtTheReplace(ReplaceRace race, int rounds, std::uint32_t seed) {
  ScenarioReport report;
  // A machine that cannot trace gets a summary and no fault, so the scenario does not fail there.
  if (!CanTrace()) {
    report.summary = "no tracer for this machine's system calls";
    return report;
  }
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, 3);  // exchange 1 or 2, entry or return
  std::uniform_int_distribution<int> coin(0, 1);
  int exits[4] = {0, 0, 0, 0};
  for (int n = 0; n < rounds; ++n) {
    // A new directory for each round keeps a file left at the temporary name from reaching the
    // next one.
    RouteFixture fixture;
    fixture.WriteRoute(kHubLine);
    const std::string theirs = fixture.dir.File("THEIRS");
    const std::string newer = fixture.dir.File("NEWER");
    const std::string other = fixture.dir.File("OTHER");
    // Rounds use the numbers 2n and 2n+1, so round 3 plants updates 6 and 7 and no two rounds
    // share one.
    WriteFile(theirs, Theirs(2 * n));
    WriteFile(newer, Theirs(2 * n + 1));
    WriteFile(other, kAnother);
    // The racer's steps, each at its moment (0-3); one step for a rename
    // over the temporary name or an append, two back to back otherwise.
    // The second exchange comes only after the first found their rename;
    // a single step is at the first.
    std::vector<int> at = {moment(random)};
    if (race == ReplaceRace::TwoRenamesOverTheRoutingFile) {
      // The second step may not come before the first. Drawing 2 and then 0 gives 2 and 2, and
      // both steps then happen at the same stop.
      at.push_back(std::max(at[0], moment(random)));
    } else {
      // Folds the four moments onto the first exchange: 2 becomes 0, its entry, and 3 becomes 1,
      // its return.
      at[0] %= 2;
    }
    const bool through_open = coin(random) == 1;
    // An open descriptor follows the file and not its name, so a write through it still reaches
    // the old file after the exchange has moved that file elsewhere. The coin is tossed in each
    // race, but only the append uses the result.
    const int held = through_open ? open(fixture.route().c_str(), O_WRONLY | O_APPEND) : -1;
    std::size_t done = 0;
    bool failed_step = false;
    // Performs the racer's next step, with `done` choosing between the two updates. It is called
    // from the tracer's callback and again after the run. `done` advances even when a step fails,
    // so the loops that wait on it come to an end.
    const auto step = [&] {
      bool ok = true;
      switch (race) {
        case ReplaceRace::TwoRenamesOverTheRoutingFile:
          ok = std::rename((done == 0 ? theirs : newer).c_str(), fixture.route().c_str()) == 0;
          break;
        case ReplaceRace::ARenameOverTheTemporaryFile:
          ok = std::rename(other.c_str(), fixture.temp().c_str()) == 0;
          break;
        case ReplaceRace::AnAppendInPlace: {
          const int fd = through_open ? held : open(fixture.route().c_str(), O_WRONLY | O_APPEND);
          // The terminating NUL is left out of the count, and a short write counts as a failed
          // step.
          ok = fd >= 0 && write(fd, kAppended, sizeof kAppended - 1) ==
                              static_cast<ssize_t>(sizeof kAppended - 1);
          if (!through_open && fd >= 0) close(fd);
          break;
        }
      }
      if (!ok) failed_step = true;
      ++done;
    };
    const ProcessResult run = RunTraced({KESTRANE_BINARY_PATH, fixture.route(), fixture.base()},
                                        [&](int exchange, bool entry) {
                                          // Numbers the stops as the drawn moments are numbered:
                                          // exchange 1 gives 0 at entry and 1 at return, exchange
                                          // 2 gives 2 and 3.
                                          const int now = (exchange - 1) * 2 + (entry ? 0 : 1);
                                          while (done < at.size() && at[done] == now) step();
                                        });
    // Must be noted before the loop below carries out the steps still owing, because the check for
    // an unexplained temporary file depends on it.
    const bool all_during_run = done == at.size();
    while (done < at.size()) step();  // the run ended before that moment
    if (held >= 0) close(held);

    const std::string what = "round " + std::to_string(n) + ": ";
    if (failed_step) report.faults.push_back(what + "the racer's step failed");
    // The range test keeps the index inside the array; other codes are not tallied here and become
    // faults further down.
    if (run.exit_code >= 0 && run.exit_code <= 3) ++exits[run.exit_code];
    const bool temp_exists = nodex::Exists(fixture.temp());
    const std::string route_now = nodex::Exists(fixture.route()) ? fixture.Route() : "(nothing)";
    const std::string temp_now = temp_exists ? ReadFile(fixture.temp()) : "";
    const bool temp_said = run.errors.find(fixture.temp() + ":") != std::string::npos ||
                           run.errors.find(", and " + fixture.temp() + " ") != std::string::npos;
    // Whatever standard error says stands where, stands there.
    if (run.errors.find("; it now holds ") != std::string::npos) {
      if (SaidToHold(run.errors, fixture.route()) != WhatHolds(true, route_now) ||
          SaidToHold(run.errors, fixture.temp()) != WhatHolds(temp_exists, temp_now)) {
        report.faults.push_back(what + "standard error misreports: " + run.errors);
      }
    }
    // A file renamed to the temporary name after the run is none of its
    // business.
    if (temp_exists && !temp_said && all_during_run) {
      report.faults.push_back(what + "a file is left at the temporary name without a word");
    }
    // Giving up with 2 is allowed at this point; the append race below goes further and insists on
    // 0.
    if (run.exit_code != 0 && run.exit_code != 2) {
      report.faults.push_back(what + "exit code " + std::to_string(run.exit_code) + ", " +
                              run.errors);
    }
    const auto fault = [&](const char* text, const std::string& detail) {
      std::string line = what;
      line += text;
      line += detail;
      report.faults.push_back(line);
    };
    switch (race) {
      case ReplaceRace::TwoRenamesOverTheRoutingFile: {
        const std::string newest = Theirs(2 * n + 1);
        // The temporary name counts only together with exit code 2 and a mention on standard
        // error. The update sitting there after an exit of 0 is a loss.
        const bool kept = route_now == newest || route_now == TheirRewrite(2 * n + 1) ||
                          (run.exit_code == 2 && temp_now == newest && temp_said);
        if (!kept) fault("the newer update was lost: ", run.errors);
        if (run.exit_code == 0 && route_now != newest && route_now != TheirRewrite(2 * n + 1)) {
          fault("ended 0 with the routing file ", route_now);
        }
        break;
      }
      case ReplaceRace::ARenameOverTheTemporaryFile:
        if (route_now == kAnother) {
          report.faults.push_back(what + "their file became the routing file");
        }
        if (temp_now != kAnother) report.faults.push_back(what + "their file was lost");
        if (run.exit_code == 0 && route_now != kRewritten) {
          fault("ended 0 with the routing file ", route_now);
        }
        break;
      case ReplaceRace::AnAppendInPlace:
        // One result is right whatever the moment and the way of opening: the rewritten line
        // followed directly by the appended one.
        if (run.exit_code != 0 || route_now != std::string(kRewritten) + kAppended) {
          fault("the append was lost: ", route_now);
        }
        break;
    }
  }
  report.summary = std::to_string(rounds) + " traced runs: " + std::to_string(exits[0]) +
                   " ended 0, " + std::to_string(exits[2]) + " ended 2";
  return report;
}

ScenarioReport LinkSwapRace(int runs) {
  constexpr uid_t kAttacker = 65534;
  ScenarioReport report;
  RouteFixture fixture;
  // The other user has to pass through this directory to reach `shared`, but may not change names
  // in it. The same mode on `etc` keeps the real routing file out of its hands.
  chmod(fixture.dir.path().c_str(), 0755);
  const std::string etc = fixture.dir.File("etc");
  const std::string shared = fixture.dir.File("shared");
  mkdir(etc.c_str(), 0755);
  mkdir(shared.c_str(), 0777);  // the other user may rename in it
  // mkdir's mode is cut down by the umask, 0777 to 0755 under 022, so the mode is set again in
  // full.
  chmod(shared.c_str(), 0777);
  const std::string real = etc + "/route.cfg";
  const std::string secret = fixture.dir.File("secret");
  // The root-only file holds a line that a run would rewrite, so following the wrong link would
  // change it visibly.
  WriteFile(secret, kHubLine);
  chmod(secret.c_str(), 0600);
  const std::string route = shared + "/ROUTE.CFG";
  const std::string evil = shared + "/EVIL";
  // lchown changes the owner of the link itself and not of the file it points to; the refusal
  // looked for below speaks of that owner.
  if (symlink(real.c_str(), route.c_str()) != 0 || symlink(secret.c_str(), evil.c_str()) != 0 ||
      lchown(evil.c_str(), kAttacker, kAttacker) != 0) {
    report.faults.push_back("cannot plant the links");
    return report;
  }
  const FileFacts before = FactsOf(secret);
  // The function never returns, so the process goes on swapping until Kill() below and /bin/true
  // is only a formality.
  Child attacker({"/bin/true"}, [&] {
    BecomeUser(kAttacker, kAttacker)();
    // The exchange is atomic, so the routing file's name exists at each moment and a run meets one
    // link or the other, never a gap.
    for (;;) renameat2(AT_FDCWD, route.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE);
  });
  int followed = 0;
  int refused = 0;
  for (int i = 0; i < runs && report.faults.empty(); ++i) {
    // Put back before each run, so that finding the rewrite afterwards proves that this run made
    // it.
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
  // If only one of the links was ever met, the other half of the rule went untested, so that is a
  // fault too.
  if (followed == 0 || refused == 0) report.faults.push_back("the race was never met both ways");
  return report;
}

}  // namespace kestrane::test
