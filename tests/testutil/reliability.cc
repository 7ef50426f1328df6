/*
 * Puts the Kestrane binary under strain (an index replaced beneath it, two runs on one file,
 * kills, a limit on file size) and checks that the routing file is left as one complete version.
 * Most scenarios first make reference contents with undisturbed runs, on an index and a routing
 * file generated to fit each other, then disturb further runs and compare byte for byte. The last
 * one instead races pairs of a separate program over share modes. A scenario returns early when
 * its preparation fails; otherwise it gathers faults and counts into the report.
 */
#include "testutil/reliability.h"

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <set>

#include "nodex/temp_dir.h"
#include "support/text/output.h"
#include "testutil/process.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {

using nodex::Exists;
using nodex::NodelistEntry;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;
using nodex::WriteIndexPair;

namespace {

// The rewrite reaches the temporary file in pieces of the stream's buffer,
// so a full disk strikes a write-out at or just after a multiple of it.
constexpr std::size_t kWriteBufferBytes = TextOutput::kBufferSize;

// Faults beyond this many say nothing new; a scenario stops collecting them.
constexpr std::size_t kEnoughFaults = 8;

std::string Describe(const ProcessResult& run) {
  return "exit " + std::to_string(run.exit_code) + " signal " + std::to_string(run.signal) +
         " output \"" + run.output + "\" errors \"" + run.errors + "\"";
}

// The two files are written one after the other without any lock, so this may be used only before
// runs or a replacer are at work on the target.
void CopyIndexPair(const std::string& from, const std::string& to) {
  for (const char* extension : {".DAT", ".NDX"}) {
    WriteFile(to + extension, ReadFile(from + extension));
  }
}

// The rewrite of `route` with the index at `base`, made by a run of Kestrane
// on a copy named copy_name; empty with a fault when the run failed.
std::string RewriteOf(const std::string& copy_name, const std::string& route,
                      const std::string& base, ScenarioReport* report) {
  // The run rewrites its file in place, so it gets a copy and the caller keeps the original text.
  // Callers look at the report's faults, not at the returned string, to learn whether it worked.
  WriteFile(copy_name, route);
  ProcessResult run = RunKestrane({copy_name, base});
  if (run.exit_code != 0) {
    report->faults.push_back("the rewrite of " + copy_name + " with " + base +
                             " failed: " + Describe(run));
    return "";
  }
  return ReadFile(copy_name);
}

void PauseMicroseconds(long microseconds) {
  // nanosleep wants less than a full second in its second field: 1500000 us becomes 1 s and
  // 500000000 ns. When a signal cuts the sleep short, the time left is written back to `left` and
  // the loop sleeps on for just that.
  timespec left{microseconds / 1000000, (microseconds % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Hubs are numbered 100, 200 and so on, and members count up from the hub's number plus the
// offset. For hub 100, 60 members at offset 0 are 101 to 160, and 45 at offset 20 are 121 to 165.
// Offset and members together must stay below 100, or a hub's members run into the next hub's
// number.
std::vector<NodelistEntry> HubNet(int hubs, int members, int member_offset) {
  std::vector<NodelistEntry> entries;
  for (int h = 0; h < hubs; ++h) {
    const auto hub = static_cast<std::uint16_t>(100 * (h + 1));
    std::vector<std::uint16_t> nodes;
    for (int m = 1; m <= members; ++m) {
      nodes.push_back(static_cast<std::uint16_t>(hub + member_offset + m));
    }
    std::vector<NodelistEntry> group = HubEntries(2, 280, hub, nodes);
    entries.insert(entries.end(), group.begin(), group.end());
  }
  return entries;
}

// The size is tested only before a pass over the hubs, so the text has at least min_bytes and may
// exceed it by up to one pass. There must be at least one hub, since without any the text would
// never grow. The line number runs on through the passes, which keeps the copied lines distinct,
// so a lost or repeated piece shows in a comparison.
std::string HubRoute(int hubs, std::size_t min_bytes, int filler) {
  std::string route = "; Routing file of the reliability tests\r\n";
  for (long line = 0; route.size() < min_bytes;) {
    for (int h = 0; h < hubs; ++h) {
      const std::string address = "2:280/" + std::to_string(100 * (h + 1));
      const std::string define = "DEFINE HUB" + std::to_string(h) + " " + address;
      route += define + " old\r\n";
      route += define + "\r\n";
      for (int f = 0; f < filler; ++f) {
        route += "ROUTE ";
        route += address;
        route += "." + std::to_string(f) + " ";
        route += address;
        route += " ; copied as it is, line " + std::to_string(++line) + "\r\n";
      }
    }
  }
  return route;
}

ScenarioReport ConcurrentRuns(const std::string& replacer_binary, int runners, int rounds,
                              int pause_ms) {
  ScenarioReport report;
  TempDir dir;
  const std::string pair_a = dir.File("PAIRA");
  const std::string pair_b = dir.File("PAIRB");
  const std::string base = dir.File("NODEX");
  // Two pairs whose hubs have other members: each gives its own rewrite, and
  // a data file of one read through the tree of the other gives neither.
  if (WriteIndexPair(pair_a, HubNet(6, 60, 0)) < 0 ||
      WriteIndexPair(pair_b, HubNet(6, 45, 20)) < 0) {
    report.faults.push_back("cannot write the index pairs");
    return report;
  }
  CopyIndexPair(pair_a, base);
  const std::string original = HubRoute(6, 20000, 3);
  const std::string rewrite_a = RewriteOf(dir.File("EXPECTA.CFG"), original, pair_a, &report);
  const std::string rewrite_b = RewriteOf(dir.File("EXPECTB.CFG"), original, pair_b, &report);
  if (!report.faults.empty()) return report;
  // With equal rewrites the check below could not tell which pair a run had used, nor notice a
  // mixture of the two.
  if (rewrite_a == rewrite_b) {
    report.faults.push_back("the two index pairs give the same rewrite");
    return report;
  }

  // The first round puts pair B in place of A, the next A again, and so on.
  Child replacer(
      {replacer_binary, base, pair_b, pair_a, std::to_string(rounds), std::to_string(pause_ms)});
  // An empty pointer marks a runner with no run under way; `started` counts the runs each has
  // begun and keeps the last ones from being skipped.
  std::vector<std::unique_ptr<Child>> running(static_cast<std::size_t>(runners));
  std::vector<int> started(running.size(), 0);
  int with_a = 0;
  int with_b = 0;
  int failed = 0;

  // Judges a finished run by its exit code and output together. Success must leave exactly one of
  // the two rewrites, so data from one pair read through the other's tree shows up as neither. An
  // orderly failure is allowed and merely counted, provided the routing file still has its
  // original bytes.
  auto check = [&](std::size_t i, const ProcessResult& run) {
    const std::string route = dir.File("ROUTE" + std::to_string(i) + ".CFG");
    const std::string what = "run " + std::to_string(started[i]) + " on " + route + ": ";
    if (!Exists(route)) {
      report.faults.push_back(what + "the routing file is missing, " + Describe(run));
      return;
    }
    const std::string now = ReadFile(route);
    if (run.exit_code == 0 && run.output == kDone) {
      if (now == rewrite_a) {
        ++with_a;
      } else if (now == rewrite_b) {
        ++with_b;
      } else {
        report.faults.push_back(what + "done, but the routing file is neither rewrite (" +
                                std::to_string(now.size()) + " bytes)");
      }
    } else if (run.exit_code == 2 && run.output == kError) {
      ++failed;
      if (now != original) {
        report.faults.push_back(what + "failed and changed the routing file (" +
                                std::to_string(now.size()) + " bytes)");
      }
    } else {
      report.faults.push_back(what + Describe(run));
    }
  };

  // Once the replacer has ended, `replacing` stays false: no runner starts again except one that
  // has not run yet, and the loop goes on until the runs still under way are finished.
  for (bool replacing = true;;) {
    if (replacing && !replacer.Running()) replacing = false;
    bool any_running = false;
    for (std::size_t i = 0; i < running.size(); ++i) {
      if (running[i] != nullptr && running[i]->Running()) {
        any_running = true;
        continue;
      }
      if (running[i] != nullptr) {
        // The check reads the routing file and the run's number, so it has to come before the code
        // below writes the original back and starts the next run.
        check(i, running[i]->Wait());
        running[i].reset();
      }
      // Every runner runs at least once, and keeps starting new runs for as
      // long as the index is being replaced.
      if (replacing || started[i] == 0) {
        const std::string route = dir.File("ROUTE" + std::to_string(i) + ".CFG");
        WriteFile(route, original);
        running[i] =
            std::make_unique<Child>(std::vector<std::string>{KESTRANE_BINARY_PATH, route, base});
        ++started[i];
        any_running = true;
      }
    }
    // A run that has ended was waited for and checked in this same pass, so nothing is left
    // unjudged when the loop stops here.
    if (!any_running && !replacing) break;
    PauseMicroseconds(1000);
  }

  ProcessResult replaced = replacer.Wait();
  // The replacer's report is compared whole, so a missing round or a single refused replace is a
  // fault.
  const std::string expected_report = "rounds " + std::to_string(rounds) + " refused-replaces 0\n";
  if (replaced.exit_code != 0 || replaced.output != expected_report) {
    report.faults.push_back("index_replacer: " + Describe(replaced));
  }
  // Looked at only now that the runs and the replacer have ended, since the flag may rightly exist
  // while one of them is at work.
  if (Exists(base + ".BSY")) report.faults.push_back("the busy flag is left behind");
  report.summary = std::to_string(with_a + with_b + failed) + " runs: " + std::to_string(with_a) +
                   " with pair A, " + std::to_string(with_b) + " with pair B, " +
                   std::to_string(failed) + " failed; " + std::to_string(rounds) + " replacements";
  return report;
}

ScenarioReport SameRoutingFile(int trials, std::size_t route_bytes) {
  ScenarioReport report;
  // Holds what one pair of runs needs, so that the preparation can be finished before the first
  // run starts. Members are destroyed in reverse order, so the runs are gone before their
  // directory is.
  struct Trial {
    std::unique_ptr<TempDir> dir;
    std::string route;
    std::string base;
    std::string original;
    std::string expected;
    std::unique_ptr<Child> runs[2];
  };
  std::vector<Trial> all(static_cast<std::size_t>(trials));
  for (std::size_t t = 0; t < all.size(); ++t) {
    Trial& trial = all[t];
    trial.dir = std::make_unique<TempDir>();
    trial.route = trial.dir->File("ROUTE.CFG");
    trial.base = trial.dir->File("NODEX");
    if (WriteIndexPair(trial.base, HubNet(6, 60, 0)) < 0) {
      report.faults.push_back("cannot write the index pair");
      return report;
    }
    // Large files keep both runs inside the copy together; small ones race
    // at the opens.
    trial.original = HubRoute(6, t % 2 == 0 ? route_bytes : 2000, 4);
    trial.expected = RewriteOf(trial.dir->File("COPY.CFG"), trial.original, trial.base, &report);
    if (!report.faults.empty()) return report;
    WriteFile(trial.route, trial.original);
  }
  // The clock starts after the reference rewrites are made, so that only the competing pairs are
  // measured.
  const auto start = std::chrono::steady_clock::now();
  // The runs of all trials are started before any is waited for, so the pairs also compete with
  // one another for the machine.
  for (Trial& trial : all) {
    for (auto& run : trial.runs) {
      run = std::make_unique<Child>(
          std::vector<std::string>{KESTRANE_BINARY_PATH, trial.route, trial.base});
    }
  }
  int both_done = 0;
  for (std::size_t t = 0; t < all.size(); ++t) {
    Trial& trial = all[t];
    const std::string what = "trial " + std::to_string(t) + ": ";
    const ProcessResult results[2] = {trial.runs[0]->Wait(), trial.runs[1]->Wait()};
    int done = 0;
    for (const ProcessResult& run : results) {
      if (run.exit_code == 0 && run.output == kDone) {
        ++done;
      } else if (run.exit_code != 2 || run.output != kError) {
        report.faults.push_back(what + Describe(run));
      }
    }
    // An orderly failure passes the test in the loop above but is still a fault here: both runs
    // have to succeed, the second by waiting for the first.
    if (done != 2) report.faults.push_back(what + "a run failed");
    if (done == 2) ++both_done;
    // The expected text comes from a single run although two have worked on the file, so rewriting
    // a finished rewrite must change nothing.
    if (!Exists(trial.route)) {
      report.faults.push_back(what + "the routing file is missing");
    } else if (ReadFile(trial.route) != trial.expected) {
      report.faults.push_back(what + "the routing file is not the complete rewrite (" +
                              std::to_string(ReadFile(trial.route).size()) + " bytes, expected " +
                              std::to_string(trial.expected.size()) + ")");
    }
    if (Exists(trial.base + ".BSY")) report.faults.push_back(what + "the busy flag is left");
  }
  // Each run takes its turn at the temporary file and waits a second or so
  // for the other; a run that waited out its half minute of retries shows.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bound lies well above a normal wait and well below the full retry time, so a slow machine
  // alone should not trip it.
  if (seconds > 15) {
    report.faults.push_back("the pairs took " + std::to_string(seconds) +
                            " s: a run waited out its retries");
  }
  report.summary = std::to_string(trials) + " pairs: " + std::to_string(both_done) +
                   " with both runs done, in " + std::to_string(seconds) + " s";
  return report;
}

ScenarioReport KillAtRandomPoints(int iterations, std::size_t route_bytes, std::uint32_t seed) {
  ScenarioReport report;
  TempDir dir;
  const std::string base = dir.File("NODEX");
  const std::string route = dir.File("ROUTE.CFG");
  const std::string temp = dir.File("ROUTE.TMP");
  const std::string flag = dir.File("NODEX.BSY");
  if (WriteIndexPair(base, HubNet(20, 60, 0)) < 0) {
    report.faults.push_back("cannot write the index pair");
    return report;
  }
  const std::string old_contents = HubRoute(20, route_bytes, 8);

  // One whole run, timed, spans the delays of the kills.
  WriteFile(route, old_contents);
  const auto started = std::chrono::steady_clock::now();
  ProcessResult first = RunKestrane({route, base});
  // This measured time sets the range of the kill delays, so the scenario adapts to the speed of
  // the machine.
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
  if (first.exit_code != 0) {
    report.faults.push_back("the first run failed: " + Describe(first));
    return report;
  }
  const std::string new_contents = ReadFile(route);
  // A run on the rewrite must give it back unchanged, or "a run after the
  // kill gives the new file" would not be what it says.
  ProcessResult again = RunKestrane({route, base});
  // Three things have to hold before a kill can be judged: the rewrite differs from the original,
  // a second run succeeds, and that run leaves the rewrite as it was.
  if (new_contents == old_contents || again.exit_code != 0 || ReadFile(route) != new_contents) {
    report.faults.push_back("the rewrite does not tell old from new, or is not stable: " +
                            Describe(again));
    return report;
  }

  std::mt19937 random(seed);
  // Every other kill anywhere in the run, the others in its last fifth,
  // where the copy is synced and takes the routing file's name; a little
  // past the run's end as well, where the kill finds it done.
  const auto whole = static_cast<long>(duration);
  // Both ranges reach a tenth beyond the measured time. For a run of 100000 us the delays lie
  // between 0 and 110000 here, and between 80000 and 110000 below.
  std::uniform_int_distribution<long> anywhere(0, whole * 11 / 10);
  std::uniform_int_distribution<long> near_the_end(whole * 8 / 10, whole * 11 / 10);
  int old_seen = 0;
  int new_seen = 0;
  int temp_left = 0;
  int flag_left = 0;
  for (int i = 0; i < iterations && report.faults.size() < kEnoughFaults; ++i) {
    // Only the routing file is put back; a temporary file or busy flag left by the previous kill
    // should have been cleared by the run that followed it, which is checked at the end of each
    // round.
    WriteFile(route, old_contents);
    const long after = i % 2 == 0 ? anywhere(random) : near_the_end(random);
    const std::string what = "kill " + std::to_string(i) + " after " + std::to_string(after) +
                             " us of " + std::to_string(duration) + ": ";
    {
      Child kestrane({KESTRANE_BINARY_PATH, route, base});
      PauseMicroseconds(after);
      kestrane.Kill();
      ProcessResult killed = kestrane.Wait();
      // A run that finished before the kill shows exit code 0 instead of the signal, and both are
      // fine. Anything else means that it failed of its own accord.
      if (killed.signal != SIGKILL && killed.exit_code != 0) {
        report.faults.push_back(what + "the run did not end well by itself: " + Describe(killed));
      }
    }
    if (!Exists(route)) {
      report.faults.push_back(what + "the routing file is missing");
      continue;
    }
    // Read before the next run repairs things, because this is the state the kill itself left
    // behind.
    const std::string left = ReadFile(route);
    if (left == old_contents) {
      ++old_seen;
    } else if (left == new_contents) {
      ++new_seen;
    } else {
      report.faults.push_back(what + "the routing file holds neither old nor new (" +
                              std::to_string(left.size()) + " bytes)");
    }
    // Leftovers are only counted here, as a killed process cannot tidy up. They become faults if
    // they are still there after the next run.
    if (Exists(temp)) ++temp_left;
    if (Exists(flag)) ++flag_left;

    ProcessResult next = RunKestrane({route, base});
    // The next run may start from the old file or from the finished rewrite; either way the result
    // must be the new contents, which the stability test above makes a fair demand.
    if (next.exit_code != 0 || next.output != kDone) {
      report.faults.push_back(what + "the run after it: " + Describe(next));
    } else if (!Exists(route) || ReadFile(route) != new_contents) {
      report.faults.push_back(what + "the run after it did not give the new file");
    }
    if (Exists(temp)) report.faults.push_back(what + "the run after it left the temporary file");
    if (Exists(flag)) report.faults.push_back(what + "the run after it left the busy flag");
  }
  report.summary = std::to_string(iterations) + " kills within " + std::to_string(duration) +
                   " us runs: " + std::to_string(old_seen) + " left the old file, " +
                   std::to_string(new_seen) + " the new one; " + std::to_string(temp_left) +
                   " left a temporary file, " + std::to_string(flag_left) + " a busy flag";
  return report;
}

// A limit on file size plays the part of the full disk: each limit below the rewrite's size must
// make the run fail with the routing file untouched, and a limit of exactly that size must let it
// succeed.
ScenarioReport DiskFullSweep(int buffers, int window, int random_limits, std::uint32_t seed) {
  ScenarioReport report;
  TempDir dir;
  const std::string base = dir.File("NODEX");
  const std::string route = dir.File("ROUTE.CFG");
  if (WriteIndexPair(base, HubNet(4, 60, 0)) < 0) {
    report.faults.push_back("cannot write the index pair");
    return report;
  }
  // Half a buffer is added to the whole ones so that the text asked for does not end on a buffer
  // boundary. HubRoute may go past that size, and the limits are therefore taken from the real
  // size of the rewrite.
  const std::string original =
      HubRoute(4, static_cast<std::size_t>(buffers) * kWriteBufferBytes + kWriteBufferBytes / 2, 6);
  const std::string rewrite = RewriteOf(dir.File("COPY.CFG"), original, base, &report);
  if (!report.faults.empty()) return report;
  const auto size = static_cast<rlim_t>(rewrite.size());

  // The two extremes: no byte may be written, or just the last one is missing. The set drops
  // duplicates and hands the limits out in rising order.
  std::set<rlim_t> limits = {0, size - 1};
  // A boundary slightly above the size still matters, because its window reaches below it. With a
  // size of 10000 and a window of 2, a boundary at 10001 adds the limit 9999.
  for (rlim_t boundary = kWriteBufferBytes; boundary < size + window;
       boundary += kWriteBufferBytes) {
    for (int d = -window; d <= window; ++d) {
      // Computed as a signed number, since a window wider than the buffer would take it below
      // zero, where an unsigned value would wrap round to a huge limit.
      const auto limit = static_cast<long long>(boundary) + d;
      if (limit >= 0 && static_cast<rlim_t>(limit) < size)
        limits.insert(static_cast<rlim_t>(limit));
    }
  }
  std::mt19937 random(seed);
  // The upper end is included, so it stops at size - 1: a limit equal to the size would let the
  // run succeed. A draw that repeats an earlier limit adds nothing to the set.
  std::uniform_int_distribution<rlim_t> anywhere(0, size - 1);
  for (int i = 0; i < random_limits; ++i) limits.insert(anywhere(random));

  // Written once, because a failing run must leave it alone. It is written again only after a
  // fault, so that one broken round does not make the following ones look broken.
  WriteFile(route, original);
  for (rlim_t limit : limits) {
    if (report.faults.size() >= kEnoughFaults) break;
    const std::string what =
        "limit " + std::to_string(limit) + " of " + std::to_string(size) + ": ";
    ProcessResult run = RunKestrane({route, base}, FileSizeLimit(limit));
    if (run.exit_code != 2 || run.output != kError) report.faults.push_back(what + Describe(run));
    if (!Exists(route)) {
      report.faults.push_back(what + "the routing file is missing");
      WriteFile(route, original);
    } else if (ReadFile(route) != original) {
      report.faults.push_back(what + "the routing file changed");
      WriteFile(route, original);
    }
    if (Exists(base + ".BSY")) report.faults.push_back(what + "the busy flag is left");
  }
  // Shows that the failures above came from the limit and not from some other cause. It has to
  // come last, since it does rewrite the routing file.
  ProcessResult enough = RunKestrane({route, base}, FileSizeLimit(size));
  if (enough.exit_code != 0 || ReadFile(route) != rewrite) {
    report.faults.push_back("a limit of the rewrite's size: " + Describe(enough));
  }
  report.summary = std::to_string(limits.size()) + " limits below the rewrite's " +
                   std::to_string(size) + " bytes, " + std::to_string(size / kWriteBufferBytes) +
                   " buffer boundaries";
  return report;
}

ScenarioReport RacingOpens(const std::string& racer_binary, int rounds, int max_refused_run) {
  // The index into `access` and `share` is the racer's slot. A pair conflicts when one racer's
  // share mode denies the access the other asks for: in the first entry slot 0 denies writing and
  // slot 1 wants to write.
  struct RacePair {
    const char* what;
    const char* access[2];
    const char* share[2];
    bool conflicting;
  };
  static const RacePair kPairs[] = {
      {"reader denying writes, writer", {"r", "w"}, {"write", "none"}, true},
      {"two readers denying everything", {"r", "r"}, {"readwrite", "readwrite"}, true},
      {"two writers denying everything", {"w", "w"}, {"readwrite", "readwrite"}, true},
      {"writer denying writes, reader denying everything",
       {"w", "r"},
       {"write", "readwrite"},
       true},
      {"two writers denying writes", {"w", "w"}, {"write", "write"}, true},
      {"reader and writer sharing everything", {"r", "w"}, {"none", "none"}, false},
  };

  ScenarioReport report;
  TempDir dir;
  std::vector<std::unique_ptr<Child>> racers;
  for (std::size_t p = 0; p < std::size(kPairs); ++p) {
    // Each pair has files of its own, so the pairs can run at the same time without refusing one
    // another's opens.
    const std::string sync = dir.File("SYNC" + std::to_string(p));
    const std::string target = dir.File("TARGET" + std::to_string(p));
    WriteFile(sync, std::string(64, '\0'));
    WriteFile(target, "raced over\r\n");
    for (int slot = 0; slot < 2; ++slot) {
      racers.push_back(std::make_unique<Child>(std::vector<std::string>{
          racer_binary, sync, std::to_string(slot), target, kPairs[p].access[slot],
          kPairs[p].share[slot], std::to_string(rounds)}));
    }
  }

  for (std::size_t p = 0; p < std::size(kPairs); ++p) {
    const RacePair& pair = kPairs[p];
    const std::string what = std::string(pair.what) + ": ";
    // Racers were added pair by pair in slot order, so pair 2 is found at indexes 4 and 5.
    const ProcessResult results[2] = {racers[2 * p]->Wait(), racers[2 * p + 1]->Wait()};
    // One letter for each round and one character after them; another length means that a racer
    // stopped early or printed something else, and its rounds could not be lined up with its
    // partner's.
    const auto expected_size = static_cast<std::size_t>(rounds) + 1;
    if (results[0].exit_code != 0 || results[1].exit_code != 0 ||
        results[0].output.size() != expected_size || results[1].output.size() != expected_size) {
      report.faults.push_back(what + "racer 0 " + Describe(results[0]) + "; racer 1 " +
                              Describe(results[1]));
      continue;
    }
    int both_granted = 0;
    int both_refused = 0;
    int won[2] = {0, 0};
    int run = 0;
    int longest_run = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(rounds); ++i) {
      const char outcome[2] = {results[0].output[i], results[1].output[i]};
      // A result other than granted or denied ends the count for this pair, and the figures below
      // then cover only the rounds before it.
      if ((outcome[0] != 'G' && outcome[0] != 'D') || (outcome[1] != 'G' && outcome[1] != 'D')) {
        report.faults.push_back(what + "round " + std::to_string(i) + " ended " + outcome[0] +
                                outcome[1] + " (G granted, D AccessDenied, N NotFound, O other)");
        break;
      }
      if (outcome[0] == 'G' && outcome[1] == 'G') {
        ++both_granted;
      } else if (outcome[0] == 'G' || outcome[1] == 'G') {
        ++won[outcome[0] == 'G' ? 0 : 1];
      } else {
        ++both_refused;
        // The `continue` skips the reset at the loop's end, so only a round with a grant breaks
        // the row. Refused, refused, granted, refused gives a longest row of 2.
        longest_run = std::max(longest_run, ++run);
        continue;
      }
      run = 0;
    }
    if (pair.conflicting && both_granted > 0) {
      report.faults.push_back(what + "both granted in " + std::to_string(both_granted) + " of " +
                              std::to_string(rounds) + " rounds");
    }
    // When nothing is denied, a single refusal is already wrong, so the count has to equal the
    // number of rounds.
    if (!pair.conflicting && both_granted != rounds) {
      report.faults.push_back(what + "both granted in only " + std::to_string(both_granted) +
                              " of " + std::to_string(rounds) + " rounds");
    }
    // Two conflicting opens may now and then refuse each other, which is no fault in itself. A
    // long row of such rounds would mean that neither side gets through, so the caller sets how
    // many are tolerated.
    if (longest_run > max_refused_run) {
      report.faults.push_back(what + std::to_string(longest_run) +
                              " rounds in a row where both were refused");
    }
    report.summary += (report.summary.empty() ? "" : "\n  ") + what + std::to_string(rounds) +
                      " rounds: both granted " + std::to_string(both_granted) + ", racer 0 won " +
                      std::to_string(won[0]) + ", racer 1 won " + std::to_string(won[1]) +
                      ", both refused " + std::to_string(both_refused) + " (at most " +
                      std::to_string(longest_run) + " in a row)";
  }
  return report;
}

}  // namespace kestrane::test
