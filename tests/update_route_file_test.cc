// The whole program on real files: messages, exit codes, the
// routing file's byte rules through the pass, and what is left on disk.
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

#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ListDir;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

TEST(Failures, MissingRoutingFileCreatesNoTemporaryFile) {
  RouteFixture fixture;
  const std::string before = ListDir(fixture.dir.path());
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_EQ(ListDir(fixture.dir.path()), before);
}

TEST(Failures, MissingNodelistLeavesRoutingFileAndEmptyTemporaryFile) {
  TempDir dir;
  WriteFile(dir.File("ROUTE.CFG"), "DEFINE HUB1 2:280/100 7\r\n");
  ProcessResult run = RunKestrane({dir.File("ROUTE.CFG"), dir.File("NODEX")});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_EQ(ReadFile(dir.File("ROUTE.CFG")), "DEFINE HUB1 2:280/100 7\r\n");
  EXPECT_EQ(ReadFile(dir.File("ROUTE.TMP")), "");
  // The busy flag was taken and given back; nobody else held it, so it is gone.
  EXPECT_EQ(ListDir(dir.path()), "ROUTE.CFG ROUTE.TMP");
}

TEST(Failures, RoutingFileNameTooLongForTheTemporaryName) {
  TempDir dir;
  // Long enough that the name with ".TMP" does not fit 260 bytes.
  std::string name = dir.File(std::string(259 - dir.path().size() - 1, 'r'));
  ASSERT_EQ(name.size(), 259u);
  WriteFile(name, "x\r\n");
  RouteFixture fixture;
  ProcessResult run = RunKestrane({name, fixture.base()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_EQ(ReadFile(name), "x\r\n");
}

TEST(Failures, RoutingFileNamedLikeItsTemporaryFile) {
  RouteFixture fixture;
  WriteFile(fixture.temp(), "DEFINE HUB1 2:280/100 old\r\n");
  ProcessResult run = RunKestrane({fixture.temp(), fixture.base()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_EQ(ReadFile(fixture.temp()), "DEFINE HUB1 2:280/100 old\r\n");
}

// What the routing file holds after a run, for the byte rules of its lines.
struct ByteCase {
  const char* what;
  std::string before;
  std::string after;
};

TEST(ByteRules, ThroughTheWholePass) {
  const std::string long_line(2047, 'a');
  const std::string longer_line(5000, 'b');
  const std::vector<ByteCase> cases = {
      {"empty file", "", ""},
      {"CR LF line ends", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"bare LF line ends", "one\ntwo\n", "one\r\ntwo\r\n"},
      {"CR inside a line is dropped", "a\rb\n", "ab\r\n"},
      {"two CRs before LF keep one", "a\r\r\n", "a\r\r\n"},
      {"empty lines", "\r\n\n\r\n", "\r\n\r\n\r\n"},
      {"last line without line end", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"Ctrl-Z after the last line", "one\r\ntwo\r\n\x1a", "one\r\ntwo\r\n"},
      {"Ctrl-Z at the start of a line ends the copy", "one\r\n\x1atwo\r\n", "one\r\n"},
      {"Ctrl-Z inside a line cuts it",
       "ab\x1a"
       "cd\nef\n",
       "ab\r\nef\r\n"},
      {"CR as the last byte", "one\r\ntwo\r", "one\r\ntwo\r\n"},
      {"bytes from 0x80 up", "\xe4\xf6\xfc\xff\r\n", "\xe4\xf6\xfc\xff\r\n"},
      {"a line of 2047 characters", long_line + "\r\nnext\r\n", long_line + "\r\nnext\r\n"},
      {"a line of 2048 characters is carried whole", long_line + "z\r\nnext\r\n",
       long_line + "z\r\nnext\r\n"},
      {"a line of 5000 characters is carried whole", longer_line + "\nnext\n",
       longer_line + "\r\nnext\r\n"},
      {"a long line keeps the byte rules", longer_line + "\r\r\n", longer_line + "\r\r\n"},
      {"a long last line without line end", longer_line, longer_line + "\r\n"},
      {"a zero byte is carried whole", std::string("ab\0cd\r\nef\r\n", 11),
       std::string("ab\0cd\r\nef\r\n", 11)},
      {"a hub line with a zero byte is not rewritten",
       std::string("DEFINE HUB1 2:280/100 x\0y\r\n", 27),
       std::string("DEFINE HUB1 2:280/100 x\0y\r\n", 27)},
  };
  for (const ByteCase& c : cases) {
    RouteFixture fixture;
    fixture.WriteRoute(c.before);
    ProcessResult run = fixture.Run();
    EXPECT_EQ(run.exit_code, 0) << c.what;
    EXPECT_EQ(run.output, kDone) << c.what;
    EXPECT_EQ(fixture.Route(), c.after) << c.what;
    EXPECT_FALSE(Exists(fixture.temp())) << c.what;
    EXPECT_FALSE(Exists(fixture.flag())) << c.what;
  }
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

TEST(Replace, EarlierTemporaryFileIsEmptiedFirst) {
  RouteFixture fixture;
  fixture.WriteRoute("new\r\n");
  WriteFile(fixture.temp(), std::string(100000, 'o'));
  ASSERT_EQ(fixture.Run().exit_code, 0);
  EXPECT_EQ(fixture.Route(), "new\r\n");
  EXPECT_FALSE(Exists(fixture.temp()));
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
  }
}

}  // namespace
}  // namespace kestrane::test
