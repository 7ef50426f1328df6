#include "testutil/runs_at_once.h"

#include <memory>

#include "testutil/route_fixture.h"

namespace kestrane::test {

std::vector<std::string> RunsAtOnceFaults(int runs, int rounds) {
  RouteFixture fixture;
  // A hub line to rewrite and enough lines after it that the copies overlap.
  std::string before = "DEFINE HUB1 2:280/100 old\n";
  std::string after = "DEFINE HUB1 2:280/100 101 102\r\n";
  for (int i = 0; i < 4000; ++i) {
    const std::string line = "; route line " + std::to_string(i);
    before += line + "\n";
    after += line + "\r\n";
  }
  std::vector<std::string> faults;
  for (int round = 1; round <= rounds; ++round) {
    // Bare line feeds again: every round has a rewrite to put in place.
    fixture.WriteRoute(before);
    std::vector<std::unique_ptr<Child>> children;
    children.reserve(static_cast<std::size_t>(runs));
    for (int run = 0; run < runs; ++run) {
      children.push_back(std::make_unique<Child>(
          std::vector<std::string>{KESTRANE_BINARY_PATH, fixture.route(), fixture.base()}));
    }
    const std::string where = "round " + std::to_string(round) + ", run ";
    for (int run = 0; run < runs; ++run) {
      ProcessResult result = children[static_cast<std::size_t>(run)]->Wait();
      // One that never started runs now, after the others: it finds their
      // rewrite and leaves it.
      if (NeverStarted(result)) result = RunKestrane({fixture.route(), fixture.base()});
      if (result.exit_code != 0 || result.output != kDone || !result.errors.empty()) {
        faults.push_back(where + std::to_string(run + 1) + ": exit code " +
                         std::to_string(result.exit_code) + ", " + result.errors);
      }
    }
    if (fixture.Route() != after) {
      faults.push_back("round " + std::to_string(round) + ": the routing file is not its rewrite");
    }
    if (nodex::Exists(fixture.temp()) || nodex::Exists(fixture.flag())) {
      faults.push_back("round " + std::to_string(round) +
                       ": a file was left: " + nodex::ListDir(fixture.dir.path()));
    }
  }
  return faults;
}

}  // namespace kestrane::test
