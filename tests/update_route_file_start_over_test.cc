// A pass whose replace finds the routing file or its copy replaced by a
// program outside the lock protocol starts over at once, on the file as it
// now is, and the run gives up after its third such pass: few enough that
// a program that keeps replacing the file cannot hold a run forever, enough
// that an editor's save or two during a run leave it to finish.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "app/update_route_file.h"
#include "support/file_failure.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;

// The first `moved` replaces of a run find a file replaced, as the
// platform's replace reports it (Reason::Moved); the ones after that are
// the system's own. Waits are counted, not spent.
class MovingPlatform : public CountingPlatform {
 public:
  explicit MovingPlatform(int moved) : moved_(moved) {}

  int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    if (CountingPlatform::Resolve(from, name, last, placed, error) != 0) return -1;
    placed->directory = std::make_unique<MovingDirectory>(std::move(placed->directory), *this);
    return 0;
  }

  int replaces = 0;  // every replace the run asked for

 private:
  class MovingDirectory final : public ForwardingDirectory {
   public:
    MovingDirectory(std::unique_ptr<Directory> inner, MovingPlatform& platform)
        : ForwardingDirectory(std::move(inner)), platform_(platform) {}
    int Replace(const char* source, File* source_held, const char* target, File* target_held,
                FileError* error) override {
      if (++platform_.replaces <= platform_.moved_) {
        if (error != nullptr) *error = FileError{FailureClass::Other, Reason::Moved};
        return -1;
      }
      return ForwardingDirectory::Replace(source, source_held, target, target_held, error);
    }

   private:
    MovingPlatform& platform_;
  };

  const int moved_;
};

struct StartOverCase {
  const char* name;
  int moved;     // replaces that find a file replaced
  bool done;     // the run ends with its rewrite in place
  int replaces;  // the replaces the run asks for, one for each pass
};

void PrintTo(const StartOverCase& c, std::ostream* out) { *out << c.name; }

class StartOver : public testing::TestWithParam<StartOverCase> {};

TEST_P(StartOver, AtOnceAndAtMostThreePasses) {
  const StartOverCase& c = GetParam();
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  MovingPlatform platform(c.moved);
  RunReport report;
  const int result =
      UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report);
  EXPECT_EQ(platform.replaces, c.replaces);
  // Nobody's hold is waited out: the next pass starts at once.
  EXPECT_EQ(platform.waits, 0);
  EXPECT_EQ(platform.pauses, 0);
  if (c.done) {
    EXPECT_EQ(result, 0) << DescribeFailure(report.failure);
    EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(report.failure.error.reason, Reason::Moved);
    EXPECT_EQ(report.failure.file, fixture.route());
    EXPECT_NE(report.failure.detail.find("each of 3 passes"), std::string::npos)
        << report.failure.detail;
    EXPECT_EQ(fixture.Route(), kOneHubLine);
  }
  EXPECT_FALSE(Exists(fixture.temp()));
  EXPECT_EQ(platform.open_files, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, StartOver,
    testing::Values(StartOverCase{"NoneReplaced", 0, true, 1},
                    StartOverCase{"OnceReplaced", 1, true, 2},
                    // The third pass is the last the run takes.
                    StartOverCase{"TwiceReplaced", 2, true, 3},
                    StartOverCase{"ReplacedAtEveryPass", 3, false, 3},
                    StartOverCase{"ReplacedMoreOftenThanThePassesGo", 10, false, 3}),
    [](const testing::TestParamInfo<StartOverCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kestrane::test
