// Never more than the routing file granted, and never a routing file that
// the run's user may not write. Where the rewrite cannot keep the routing
// file's owner or group (an unprivileged run, a set-group-ID directory), it
// loses the bits that would now apply to someone else and says so; a
// routing file the run's user may not write is not replaced, whatever the
// directory allows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;
using nodex::WriteIndexPair;

constexpr uid_t kRunner = 65533;
constexpr uid_t kOther = 65534;   // nobody, whose group is nogroup
constexpr gid_t kShared = 65532;  // a group without a name

// A routing file in a directory of its own, and a nodelist every user may
// use.
struct AccessFixture {
  AccessFixture() {
    chmod(top.path().c_str(), 0755);
    mkdir(top.File("nodelist").c_str(), 0777);
    chmod(top.File("nodelist").c_str(), 0777);
    if (WriteIndexPair(top.File("nodelist/NODEX"), HubEntries(2, 280, 100, {101, 102})) < 0) {
      std::abort();
    }
    mkdir(top.File("routing").c_str(), 0755);
  }
  std::string route() const { return top.File("routing/ROUTE.CFG"); }
  std::string base() const { return top.File("nodelist/NODEX"); }
  void Directory(uid_t owner, gid_t group, mode_t mode) const {
    if (chown(top.File("routing").c_str(), owner, group) != 0) std::abort();
    chmod(top.File("routing").c_str(), mode);
  }
  void Route(uid_t owner, gid_t group, mode_t mode) const {
    WriteFile(route(), kOneHubLine);
    if (chown(route().c_str(), owner, group) != 0) std::abort();
    chmod(route().c_str(), mode);
  }

  TempDir top;
};

struct Status {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

Status StatusOf(const std::string& name) {
  struct stat st {};
  stat(name.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

TEST(RoutingFileAccess, AnOwnerOrGroupThatCannotBeKeptTakesItsBitsAlong) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as other users";
  const std::string owner_line =
      ": its owner root (uid 0) could not be kept: the rewrite belongs to this run's user, and "
      "has no set-user-ID, set-group-ID or sticky bit [owner-lost]";
  const std::string nobody_line =
      ": its owner nobody (uid 65534) could not be kept: the rewrite belongs to this run's user, "
      "and has no set-user-ID, set-group-ID or sticky bit [owner-lost]";
  const auto group_line = [](const std::string& group) {
    return ": its group " + group +
           " could not be kept: the rewrite's own group has no access to it [group-lost]";
  };
  struct Row {
    const char* what;
    std::function<void(const AccessFixture&)> prepare;
    std::vector<gid_t> groups;  // the runner's supplementary groups
    Status after;
    std::vector<std::string> lines;  // after "kestrane: <route>"
  };
  const std::vector<Row> rows = {
      {"root's file in a set-group-ID directory of the run's user",
       [](const AccessFixture& f) {
         f.Directory(kRunner, kShared, 02775);
         f.Route(0, 0, 0666);
       },
       {},
       {kRunner, kShared, 0606},
       {owner_line, group_line("root (gid 0)")}},
      {"another user's file the run may write",
       [](const AccessFixture& f) {
         f.Directory(0, 0, 0777);
         f.Route(kOther, kOther, 0666);
       },
       {},
       {kRunner, kRunner, 0606},
       {nobody_line, group_line("nogroup (gid 65534)")}},
      {"set-ID and sticky bits on root's file",
       [](const AccessFixture& f) {
         f.Directory(kRunner, kRunner, 0755);
         f.Route(0, 0, 07777);
       },
       {},
       {kRunner, kRunner, 0707},
       {owner_line, group_line("root (gid 0)")}},
      {"the group kept, the owner not",
       [](const AccessFixture& f) {
         f.Directory(kRunner, kRunner, 0755);
         f.Route(0, kShared, 02664);
       },
       {kShared},
       {kRunner, kShared, 0664},
       {owner_line}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AccessFixture fixture;
    row.prepare(fixture);
    const ProcessResult run =
        RunKestrane({fixture.route(), fixture.base()}, BecomeUser(kRunner, kRunner, row.groups));
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(ReadFile(fixture.route()), kOneHubRewritten);
    const Status after = StatusOf(fixture.route());
    EXPECT_EQ(after.owner, row.after.owner);
    EXPECT_EQ(after.group, row.after.group);
    EXPECT_EQ(after.mode, row.after.mode) << std::oct << after.mode;
    std::string expected;
    for (const std::string& line : row.lines)
      expected += "kestrane: " + fixture.route() + line + "\n";
    EXPECT_EQ(run.errors, expected);
  }

  // As root, everything is kept, set-ID bits included.
  AccessFixture fixture;
  fixture.Route(kOther, kOther, 02664);
  const ProcessResult run = RunKestrane({fixture.route(), fixture.base()});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const Status after = StatusOf(fixture.route());
  EXPECT_EQ(after.owner, kOther);
  EXPECT_EQ(after.group, kOther);
  EXPECT_EQ(after.mode, 02664u);
}

TEST(RoutingFileAccess, ARoutingFileTheRunMayNotWriteIsNotReplaced) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as other users";
  struct Row {
    const char* what;
    uid_t owner;
    mode_t mode;
  } rows[] = {
      {"the run's own read-only file", kRunner, 0444},
      {"another user's file in the run's directory", kOther, 0644},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AccessFixture fixture;
    fixture.Directory(kRunner, kRunner, 0755);
    fixture.Route(row.owner, row.owner, row.mode);
    // A refusal that waiting cannot mend fails at once: the summary of
    // --verbose counts the waits.
    const ProcessResult run =
        RunKestrane({"-v", fixture.route(), fixture.base()}, BecomeUser(kRunner, kRunner));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, kError);
    const std::string failure = "kestrane: " + fixture.route() + ": Permission denied\n";
    EXPECT_EQ(run.errors.substr(0, failure.size()), failure);
    EXPECT_NE(run.errors.find("no waits"), std::string::npos) << run.errors;
    EXPECT_EQ(ReadFile(fixture.route()), kOneHubLine);
    EXPECT_EQ(StatusOf(fixture.route()).mode, row.mode);
    EXPECT_FALSE(Exists(fixture.top.File("routing/ROUTE.TMP")));
  }

  // Root may write any file the system lets it: a read-only one is
  // rewritten and stays read-only.
  AccessFixture fixture;
  fixture.Route(0, 0, 0444);
  const ProcessResult run = RunKestrane({fixture.route(), fixture.base()});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(ReadFile(fixture.route()), kOneHubRewritten);
  EXPECT_EQ(StatusOf(fixture.route()).mode, 0444u);
}

// A directory on the way that the run's user may read but not search is
// what cannot be used, and the message names it, not a file in it: also
// the nodelist's, whose base name the run takes without looking it up.
TEST(RoutingFileAccess, ADirectoryTheRunMayNotSearchIsNamedAsWhatFailed) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as other users";
  for (const char* directory : {"routing", "nodelist"}) {
    SCOPED_TRACE(directory);
    AccessFixture fixture;
    fixture.Directory(kRunner, kRunner, 0755);
    fixture.Route(kRunner, kRunner, 0644);
    chmod(fixture.top.File(directory).c_str(), 0666);
    const ProcessResult run =
        RunKestrane({fixture.route(), fixture.base()}, BecomeUser(kRunner, kRunner));
    chmod(fixture.top.File(directory).c_str(), 0755);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.errors, "kestrane: " + fixture.top.File(directory) + ": Permission denied\n");
    EXPECT_EQ(ReadFile(fixture.route()), kOneHubLine);
    EXPECT_FALSE(Exists(fixture.top.File("routing/ROUTE.TMP")));
  }
}

// A preview (--check, --dry-run) needs only read access: a monitoring
// user who may read the routing file and the nodelist, and write neither
// them nor their directories, gets its answer. The busy flag it cannot make
// or open is gone without, and --verbose says so; a flag that was there
// stays, a stale one too.
TEST(RoutingFileAccess, APreviewNeedsOnlyReadAccess) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as other users";
  struct Row {
    const char* what;
    mode_t flag_mode;   // of a busy flag that root left; 0: no flag
    bool gone_without;  // the preview reads without the flag
  } rows[] = {
      {"no busy flag, and no right to make one", 0, true},
      {"a stale busy flag the monitor may read", 0644, false},
      {"a stale busy flag the monitor may not open", 0600, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AccessFixture fixture;
    chmod(fixture.top.File("nodelist").c_str(), 0755);
    const std::string flag = fixture.top.File("nodelist/NODEX.BSY");
    if (row.flag_mode != 0) {
      WriteFile(flag, "");
      chmod(flag.c_str(), row.flag_mode);
    }
    fixture.Directory(0, 0, 0755);
    fixture.Route(0, 0, 0644);
    const std::string nodelist_before = nodex::ListDir(fixture.top.File("nodelist"));
    const std::string without = "; read without the busy flag (" + flag + ": Permission denied)";
    for (const char* option : {"--check", "--dry-run"}) {
      SCOPED_TRACE(option);
      const ProcessResult run = RunKestrane({"-v", option, fixture.route(), fixture.base()},
                                            BecomeUser(kRunner, kRunner));
      EXPECT_EQ(run.exit_code, std::string(option) == "--check" ? 3 : 0) << run.errors;
      EXPECT_EQ(run.errors.find(without) != std::string::npos, row.gone_without) << run.errors;
      EXPECT_NE(run.errors.find("; a run would replace it\n"), std::string::npos) << run.errors;
      EXPECT_EQ(ReadFile(fixture.route()), kOneHubLine);
      EXPECT_EQ(nodex::ListDir(fixture.top.File("routing")), "ROUTE.CFG");
      EXPECT_EQ(nodex::ListDir(fixture.top.File("nodelist")), nodelist_before);
    }
  }
}

}  // namespace
}  // namespace kestrane::test
