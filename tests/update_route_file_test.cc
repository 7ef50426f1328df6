// The whole program on real files, where it takes what only POSIX systems
// have: permission bits, inodes and links, a file-size limit, immutable
// files. The runs that hold on every system are whole_run_test.cc's table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/file_name.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ListDir;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

TEST(Failures, RoutingFileNameTooLongForTheTemporaryName) {
  TempDir dir;
  // Long enough that the name with ".TMP" does not fit the name buffer,
  // in directories of the longest names a directory may have.
  std::string directory = dir.path();
  while (directory.size() + 256 < kNameBufferSize - 3) {
    directory += "/" + std::string(255, 'd');
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  }
  std::string name = directory + "/" + std::string(kNameBufferSize - 4 - directory.size(), 'r');
  ASSERT_EQ(name.size(), kNameBufferSize - 3);
  WriteFile(name, "x\r\n");
  RouteFixture fixture;
  ProcessResult run = RunKestrane({name, fixture.base()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_NE(run.errors.find(": name too long\n"), std::string::npos) << run.errors;
  EXPECT_EQ(ReadFile(name), "x\r\n");
}

// Standard output is written out before each line on standard error, so
// that both in one file (>log 2>&1) keep their order.
TEST(Failures, OneFileForBothStreamsKeepsTheirOrder) {
  RouteFixture fixture;
  ProcessResult run =
      RunKestrane({fixture.route(), fixture.base()}, [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output, std::string(kBanner) + "kestrane: " + fixture.route() +
                            ": No such file or directory\nError: check route and nodex names !\n");
}

TEST(Replace, KeepsPermissionBits) {
  for (mode_t mode : {0600, 0640, 0444, 0755}) {
    RouteFixture fixture;
    fixture.WriteRoute("line\r\n");
    ASSERT_EQ(chmod(fixture.route().c_str(), mode), 0);
    ASSERT_EQ(fixture.Run().exit_code, 0);
    struct stat st;
    ASSERT_EQ(stat(fixture.route().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(Replace, AnUnchangedRewriteLeavesTheRoutingFileAsItWas) {
  RouteFixture fixture;
  const std::string current = "; routing\r\nDEFINE HUB1 2:280/100 101 102\r\n";
  struct Case {
    const char* what;
    std::string before;
    bool unchanged;
  } cases[] = {
      {"already the rewrite", current, true},
      {"an empty file", "", true},
      {"a stale member list", "; routing\r\nDEFINE HUB1 2:280/100 101\r\n", false},
      {"bare line feeds", "; routing\nDEFINE HUB1 2:280/100 101 102\n", false},
      {"more after the last line end", current + "\x1a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture.WriteRoute(c.before);
    // An hour old, and with a second name, as a backup tool may keep it.
    const timespec an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, fixture.route().c_str(), an_hour_ago, 0), 0);
    const std::string second_name = fixture.dir.File("ROUTE.BAK");
    ASSERT_EQ(link(fixture.route().c_str(), second_name.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(fixture.route().c_str(), &before), 0);

    ProcessResult run = fixture.Run();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, kDone);
    struct stat after;
    ASSERT_EQ(stat(fixture.route().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.unchanged);
    EXPECT_EQ(after.st_mtim.tv_sec == before.st_mtim.tv_sec, c.unchanged);
    EXPECT_EQ(after.st_nlink, c.unchanged ? 2u : 1u);
    EXPECT_EQ(fixture.Route(), c.before.empty() ? "" : current);
    EXPECT_FALSE(Exists(fixture.temp()));
    ASSERT_EQ(unlink(second_name.c_str()), 0);
  }
}

// An immutable file refuses writing and deleting to everyone, root
// included; no wait changes that.
TEST(Failures, ImmutableTemporaryFileFailsAtOnce) {
  RouteFixture fixture;
  fixture.WriteRoute("DEFINE HUB1 2:280/100 old\r\n");
  WriteFile(fixture.temp(), "");
  const std::string chattr = "chattr +i '" + fixture.temp() + "' 2>/dev/null";
  if (std::system(chattr.c_str()) != 0) GTEST_SKIP() << "no chattr +i on this file system";
  ProcessResult run = fixture.Run();
  EXPECT_EQ(std::system(("chattr -i '" + fixture.temp() + "'").c_str()), 0);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_EQ(run.errors, "kestrane: " + fixture.temp() + ": Operation not permitted\n");
  EXPECT_EQ(fixture.Route(), "DEFINE HUB1 2:280/100 old\r\n");
}

TEST(Failures, FailingWriteLeavesRoutingFileUnchanged) {
  // Bare line feeds: the rewrite differs from the first line on, so it is
  // written.
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string contents;
    rlim_t limit;
  };
  const std::vector<Case> cases = {
      {"failure while copying", big, 100000},
      {"failure only when the last buffer is written out", "short\nfile\n", 4},
      {"no room at all", "x\n", 0},
  };
  for (const Case& c : cases) {
    RouteFixture fixture;
    fixture.WriteRoute(c.contents);
    ProcessResult run = RunKestrane({fixture.route(), fixture.base()}, FileSizeLimit(c.limit));
    EXPECT_EQ(run.exit_code, 2) << c.what;
    EXPECT_EQ(run.output, kError) << c.what;
    EXPECT_EQ(fixture.Route(), c.contents) << c.what;
    EXPECT_FALSE(Exists(fixture.flag())) << c.what;
    EXPECT_FALSE(Exists(fixture.temp())) << c.what << ": the full disk's copy was left behind";
  }
}

}  // namespace
}  // namespace kestrane::test
