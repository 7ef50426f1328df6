// A temporary directory with a routing file and a small nodelist index, for
// end-to-end runs of the kestrane binary.
#ifndef KESTRANE_TESTS_TESTUTIL_ROUTE_FIXTURE_H_
#define KESTRANE_TESTS_TESTUTIL_ROUTE_FIXTURE_H_

#include <string>
#include <vector>

#include "nodex/index_writer.h"
#include "nodex/temp_dir.h"
#include "testutil/process.h"

namespace kestrane::test {

inline constexpr char kBanner[] = "\nKestrane 1.10\n\n";
inline constexpr char kUsage[] = "\nKestrane 1.10\n\nKestrane <route.cfg> <NODEX>\n\n";
inline constexpr char kDone[] = "\nKestrane 1.10\n\nDone !\n\n";
inline constexpr char kError[] = "\nKestrane 1.10\n\nError: check route and nodex names !\n";

// A hub line for the fixture's one hub with an old member list, and what a
// run makes of it.
inline constexpr char kOneHubLine[] = "DEFINE HUB1 2:280/100 old\r\n";
inline constexpr char kOneHubRewritten[] = "DEFINE HUB1 2:280/100 101 102\r\n";

class RouteFixture {
 public:
  // An index with one hub, 2:280/100, and its members 101 and 102.
  RouteFixture();
  explicit RouteFixture(const std::vector<nodex::NodelistEntry>& entries);

  std::string route() const { return dir.File("ROUTE.CFG"); }
  std::string temp() const { return dir.File("ROUTE.TMP"); }
  std::string base() const { return dir.File("NODEX"); }
  std::string flag() const { return dir.File("NODEX.BSY"); }

  void WriteRoute(const std::string& contents) const { nodex::WriteFile(route(), contents); }
  std::string Route() const { return nodex::ReadFile(route()); }
  ProcessResult Run() const { return RunKestrane({route(), base()}); }

  nodex::TempDir dir;
};

// Entries for a hub and its members: the hub's record, then one record per
// member node number, all under the hub, in zone:net.
std::vector<nodex::NodelistEntry> HubEntries(std::uint16_t zone, std::uint16_t net,
                                             std::uint16_t hub,
                                             const std::vector<std::uint16_t>& members);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_ROUTE_FIXTURE_H_
