// Kestrane in a directory that others can write: whatever is planted at the
// names a run opens, it never writes through a file it did not make, never
// follows another's link, never hangs, never grants more than the routing
// file grants, and never loses another program's replace of the routing file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testutil/hold.h"
#include "testutil/planted.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ListDir;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;
using nodex::WriteIndexPair;

constexpr uid_t kNobody = 65534;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(HostileNames, WhateverIsPlantedAtANameNothingIsWrittenThroughIt) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "planting another user's links needs root";
  struct Row {
    const char* name;  // in the fixture's directory
    Planted what;
    int exit_code;
  } rows[] = {
      // The routing file is read, never written; another's link is not followed.
      {"ROUTE.CFG", Planted::ForeignSymlink, 2},
      {"ROUTE.CFG", Planted::ForeignDanglingSymlink, 2},
      {"ROUTE.CFG", Planted::HardLink,
       0},  // the name gets the rewrite, the other name keeps its file
      {"ROUTE.CFG", Planted::Fifo, 2},
      {"ROUTE.CFG", Planted::Directory, 2},
      {"ROUTE.CFG", Planted::Device, 2},
      // What stands at the temporary name is removed as a name.
      {"ROUTE.TMP", Planted::ForeignSymlink, 0},
      {"ROUTE.TMP", Planted::ForeignDanglingSymlink, 0},
      {"ROUTE.TMP", Planted::HardLink, 0},
      {"ROUTE.TMP", Planted::Fifo, 0},
      {"ROUTE.TMP", Planted::Directory, 2},
      {"ROUTE.TMP", Planted::Device, 0},
      // The busy flag is never followed, neither created nor held through a link.
      {"NODEX.BSY", Planted::ForeignSymlink, 2},
      {"NODEX.BSY", Planted::ForeignDanglingSymlink, 2},
      {"NODEX.BSY", Planted::HardLink, 0},  // held for reading, then its name deleted
      {"NODEX.BSY", Planted::Fifo, 2},
      {"NODEX.BSY", Planted::Directory, 2},
      {"NODEX.BSY", Planted::Device, 2},
      // The nodelist files are read only, and only regular files.
      {"NODEX.DAT", Planted::ForeignSymlink, 2},
      {"NODEX.DAT", Planted::ForeignDanglingSymlink, 2},
      {"NODEX.DAT", Planted::Fifo, 2},
      {"NODEX.DAT", Planted::Directory, 2},
      {"NODEX.DAT", Planted::Device, 2},
      {"NODEX.NDX", Planted::ForeignSymlink, 2},
      {"NODEX.NDX", Planted::ForeignDanglingSymlink, 2},
      {"NODEX.NDX", Planted::Fifo, 2},
      {"NODEX.NDX", Planted::Directory, 2},
      {"NODEX.NDX", Planted::Device, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(Describe(row.what)) + " at " + row.name);
    RouteFixture fixture;
    fixture.WriteRoute(kOneHubLine);
    TempDir elsewhere;
    const std::string victim = elsewhere.File("victim");
    WriteFile(victim, kOneHubLine);
    ASSERT_EQ(chown(victim.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(victim.c_str(), 0640), 0);
    const FileFacts before = FactsOf(victim);

    const std::string name = fixture.dir.File(row.name);
    std::filesystem::remove(name);
    if (!Plant(row.what, name, victim)) {
      ASSERT_EQ(row.what, Planted::Device) << "could not plant";
      continue;  // no device nodes in this container
    }
    const auto start = std::chrono::steady_clock::now();
    ProcessResult run = fixture.Run();
    EXPECT_LT(SecondsSince(start), 5.0) << "the run waited";
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output << run.errors;
    EXPECT_EQ(FactsOf(victim), before) << "the victim changed";
    EXPECT_FALSE(Exists(victim + ".missing")) << "a file was created at a link's target";
    const std::string route = fixture.route();
    if (std::string(row.name) == "ROUTE.CFG") {
      if (row.exit_code == 0) {
        EXPECT_EQ(fixture.Route(), kOneHubRewritten);
      } else {
        struct stat st;
        EXPECT_EQ(lstat(route.c_str(), &st), 0) << "what stood there is gone";
        EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_nlink == 1) << "replaced by a file";
      }
    } else {
      EXPECT_EQ(fixture.Route(), row.exit_code == 0 ? kOneHubRewritten : kOneHubLine);
    }
  }
}

TEST(HostileNames, AProcessThatKeptTheTemporaryFileOpenSeesNothingOfTheRewrite) {
  RouteFixture fixture;
  fixture.WriteRoute("PASSWORD secret\r\n" + std::string(kOneHubLine));
  ASSERT_EQ(chmod(fixture.route().c_str(), 0600), 0);
  WriteFile(fixture.temp(), "planted");
  // Opened outside the protocol, as an attacker would, before the run.
  const int spy = open(fixture.temp().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(spy, 0);
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0);
  char seen[256] = {};
  EXPECT_EQ(pread(spy, seen, sizeof seen - 1, 0), 7);
  EXPECT_STREQ(seen, "planted");
  // Nor can it write into the routing file through that descriptor.
  ASSERT_EQ(pwrite(spy, "INJECTED", 8, 0), 8);
  close(spy);
  EXPECT_EQ(fixture.Route(), "PASSWORD secret\r\n" + std::string(kOneHubRewritten));
}

TEST(HostileNames, TheTemporaryFileNeverGrantsWhatThePrivateRoutingFileDoesNot) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to watch as another user";
  RouteFixture fixture;
  ASSERT_EQ(chmod(fixture.dir.path().c_str(), 0755), 0);
  // Long enough that the temporary file stands for a while; bare line feeds,
  // so that the rewrite differs and is written.
  std::string contents;
  while (contents.size() < 20'000'000) contents += "PASSWORD secret line for the watcher\n";
  contents += "DEFINE HUB1 2:280/100 old\n";
  fixture.WriteRoute(contents);
  ASSERT_EQ(chmod(fixture.route().c_str(), 0600), 0);

  // Another user tries to open the temporary file all through the run, and
  // its mode is watched for any bit for group or others.
  std::atomic<bool> done{false};
  std::atomic<int> modes_seen{0};
  std::atomic<int> loose_modes{0};
  std::thread watcher([&] {
    while (!done) {
      struct stat st;
      if (stat(fixture.temp().c_str(), &st) == 0) {
        ++modes_seen;
        if ((st.st_mode & 077) != 0) ++loose_modes;
      }
    }
  });
  const std::string temp = fixture.temp();
  Child opener({"/bin/sh", "-c",
                "while :; do if cat '" + temp + "' >/dev/null 2>&1; then echo opened; fi; done"},
               BecomeUnprivileged);
  ProcessResult run = RunKestrane({fixture.route(), fixture.base()}, [] { umask(0); });
  done = true;
  watcher.join();
  opener.Kill();
  ProcessResult watched = opener.Wait();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_GT(modes_seen, 0) << "the run was too short to watch";
  EXPECT_EQ(loose_modes, 0);
  EXPECT_EQ(watched.output.find("opened"), std::string::npos) << "another user read it";
  struct stat st;
  ASSERT_EQ(stat(fixture.route().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---- Another program that replaces the routing file ----

// A routing file and a nodelist in two directories, so that a test can hold
// the routing file's directory lock without touching the busy flag's.
struct SplitFixture {
  SplitFixture() {
    if (WriteIndexPair(nodelist.File("NODEX"), HubEntries(2, 280, 100, {101, 102})) < 0) {
      std::abort();
    }
    WriteFile(route(), kOneHubLine);
  }
  std::string route() const { return routing.File("ROUTE.CFG"); }
  std::string base() const { return nodelist.File("NODEX"); }
  std::string flag() const { return nodelist.File("NODEX.BSY"); }

  TempDir routing;
  TempDir nodelist;
};

// Waits until `name` exists (appears) or no longer does; false on timeout.
bool WaitFor(const std::string& name, bool appears) {
  for (int i = 0; i < 2000; ++i) {
    if (Exists(name) == appears) return true;
    usleep(5000);
  }
  return false;
}

TEST(HostileNames, AnotherProgramsReplaceOfTheRoutingFileIsNeverLost) {
  // The run is stopped twice: at the index open, by a writer of the data
  // file, and after its copy, at the replace, by a reader of the routing
  // file (the replace waits for it, holding both files). The other program
  // acts in each of its ways.
  enum class Act { ProtocolReplace, PlainRenameOverRoute, PlainRenameOverTemp };
  for (Act act : {Act::ProtocolReplace, Act::PlainRenameOverRoute, Act::PlainRenameOverTemp}) {
    SCOPED_TRACE(static_cast<int>(act));
    SplitFixture fixture;
    const std::string fresh = fixture.routing.File("THEIRS");
    const std::string theirs = "DEFINE HUB1 2:280/100 theirs\r\n; their update\r\n";
    const std::string their_rewrite = "DEFINE HUB1 2:280/100 101 102\r\n; their update\r\n";
    WriteFile(fresh, theirs);
    auto writer = Hold(fixture.base() + ".DAT", "w", "none");
    ASSERT_NE(writer, nullptr);
    Child run({KESTRANE_BINARY_PATH, fixture.route(), fixture.base()});
    ASSERT_TRUE(WaitFor(fixture.flag(), true));
    usleep(200000);  // past the open's short re-tests, into its one-second wait
    if (act == Act::ProtocolReplace) {
      // While the run waits for the nodelist it holds no routing file (it
      // takes it for a moment once a second to try again): a program of the
      // protocol replaces it, and the run goes on with their file.
      std::string replaced;
      for (int i = 0; i < 40 && replaced != "done\n"; ++i) {
        replaced = ActInAnotherProcess({"--replace", fresh, fixture.route()});
        if (replaced != "done\n") usleep(50000);
      }
      EXPECT_EQ(replaced, "done\n");
    }
    auto reader = Hold(fixture.route(), "r", "write");
    ASSERT_NE(reader, nullptr);
    writer.reset();
    ASSERT_TRUE(WaitFor(fixture.flag(), false));  // the copy is done; the replace waits
    // Held between the copy and the replace: nobody may write either file.
    EXPECT_EQ(ProbeOpen(fixture.routing.File("ROUTE.TMP"), "r", "none"), "refused AccessDenied");

    std::string expected;
    switch (act) {
      case Act::ProtocolReplace:
        expected = their_rewrite;
        break;
      case Act::PlainRenameOverRoute:
        // Outside the protocol: the run notices and starts over on their file.
        ASSERT_EQ(rename(fresh.c_str(), fixture.route().c_str()), 0);
        expected = their_rewrite;
        break;
      case Act::PlainRenameOverTemp:
        // What the run wrote is gone: it starts over rather than put another's
        // file in place.
        ASSERT_EQ(rename(fresh.c_str(), fixture.routing.File("ROUTE.TMP").c_str()), 0);
        expected = kOneHubRewritten;
        break;
    }
    reader.reset();
    EXPECT_EQ(run.Wait().exit_code, 0);
    EXPECT_EQ(ReadFile(fixture.route()), expected);
    EXPECT_FALSE(Exists(fixture.routing.File("ROUTE.TMP")));
    EXPECT_FALSE(Exists(fixture.flag()));
  }
}

// ---- A routing file that is a link ----

TEST(LinkedRoutingFile, TheLinkStaysAndItsTargetIsRewritten) {
  for (bool relative : {true, false}) {
    SCOPED_TRACE(relative ? "relative link" : "absolute link");
    RouteFixture fixture;
    TempDir elsewhere;
    const std::string target = elsewhere.File("route.cfg");
    WriteFile(target, kOneHubLine);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string link_text =
        relative ? std::filesystem::relative(target, fixture.dir.path()).string() : target;
    ASSERT_EQ(symlink(link_text.c_str(), fixture.route().c_str()), 0);

    ProcessResult run = fixture.Run();
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    char read_back[4096] = {};
    ASSERT_GT(readlink(fixture.route().c_str(), read_back, sizeof read_back - 1), 0);
    EXPECT_EQ(std::string(read_back), link_text);
    EXPECT_EQ(ReadFile(target), kOneHubRewritten);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ListDir(elsewhere.path()), "route.cfg");  // its temporary file came and went
    EXPECT_EQ(ListDir(fixture.dir.path()), "NODEX.DAT NODEX.NDX ROUTE.CFG");
  }
}

TEST(LinkedRoutingFile, ExtendedAttributesTravelWithTheRewrite) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  const std::string route = fixture.route();
  if (setxattr(route.c_str(), "user.kestrane.test", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  char value[16] = {};
  EXPECT_EQ(getxattr(route.c_str(), "user.kestrane.test", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
}

TEST(LinkedRoutingFile, TheAccessListTravelsWithTheRewrite) {
  if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0) {
    GTEST_SKIP() << "no setfacl and getfacl (Debian package acl)";
  }
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  const std::string route = fixture.route();
  if (std::system(("setfacl -m u:nobody:r '" + route + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no access control lists on this file system";
  }
  const auto show_acl = [&route] {
    return kestrane::test::Run({"/bin/sh", "-c", "getfacl -cp '" + route + "' 2>/dev/null"}).output;
  };
  const std::string acl_before = show_acl();
  ASSERT_NE(acl_before.find("user:nobody:r--"), std::string::npos) << acl_before;
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_EQ(show_acl(), acl_before);
}

}  // namespace
}  // namespace kestrane::test
