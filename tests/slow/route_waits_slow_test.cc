// Holds that outlast Kestrane's waits: each takes the full half minute of
// retries before Kestrane gives up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/hold.h"
#include "support/route_fixture.h"

namespace kestrane::testing {
namespace {

constexpr char kHubLine[] = "DEFINE HUB1 2:280/100 old\r\n";

TEST(Gives, UpWhenTheRoutingFileStaysHeldAtTheReplace) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  auto reader = Hold(fixture.route(), "r", "none", 45);
  ASSERT_NE(reader, nullptr);
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_EQ(fixture.Route(), kHubLine);
  EXPECT_EQ(ReadFile(fixture.temp()), "DEFINE HUB1 2:280/100 101 102\r\n");
  EXPECT_FALSE(Exists(fixture.flag()));
}

// An immutable temporary file refuses writing to everyone, root included:
// the Linux face of a read-only file, which is waited out like any refusal.
TEST(Gives, UpWhenTheTemporaryFileStaysImmutable) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  WriteFile(fixture.temp(), "");
  const std::string chattr = "chattr +i '" + fixture.temp() + "' 2>/dev/null";
  if (std::system(chattr.c_str()) != 0) GTEST_SKIP() << "no chattr +i on this file system";
  ProcessResult run = fixture.Run();
  std::system(("chattr -i '" + fixture.temp() + "'").c_str());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_EQ(fixture.Route(), kHubLine);
}

}  // namespace
}  // namespace kestrane::testing
