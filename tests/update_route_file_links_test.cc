// Links that no other user can aim. A run follows a symbolic link, wherever
// it stands on the routing file's or the nodelist's path, only when the link
// belongs to the run's own user or to root (root's with one name only);
// another user's link ends the run at once, naming the link and its owner,
// and the file it points at is never touched. Each row runs as root and as an unprivileged user,
// with a second unprivileged user as the attacker; a process of the attacker that swaps links all
// the while never gets a run to write its target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testutil/planted.h"
#include "testutil/races.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;
using nodex::WriteIndexPair;

constexpr uid_t kRunner = 65533;    // the unprivileged operator
constexpr uid_t kAttacker = 65534;  // another user, nobody
constexpr gid_t kShared = 65532;    // a group of both

// A tree of directories for one row, owned as each row needs: the run's
// own files, the attacker's, and shared directories between them.
class Tree {
 public:
  explicit Tree(uid_t runner) : runner_(runner) {
    chmod(top_.path().c_str(), 0755);
    // The nodelist, in a directory of the run's own.
    Directory("nodelist", runner_, 0755);
    if (WriteIndexPair(Path("nodelist/NODEX"), HubEntries(2, 280, 100, {101, 102})) < 0) {
      std::abort();
    }
    for (const char* file : {"nodelist/NODEX.DAT", "nodelist/NODEX.NDX"}) Own(file, runner_, 0644);
    // The victim: a file of the run's user that only it may read and write.
    Directory("private", runner_, 0700);
    File("private/secret", kOneHubLine, runner_, 0600);
  }

  std::string Path(const std::string& relative) const { return top_.File(relative); }
  void Directory(const std::string& relative, uid_t owner, mode_t mode,
                 gid_t group = static_cast<gid_t>(-1)) {
    std::filesystem::create_directories(Path(relative));
    Own(relative, owner, mode, group);
  }
  void File(const std::string& relative, const std::string& text, uid_t owner, mode_t mode) {
    WriteFile(Path(relative), text);
    Own(relative, owner, mode);
  }
  // A symbolic link at `relative` to `target`, belonging to `owner`.
  void Link(const std::string& relative, const std::string& target, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
    ASSERT_EQ(lchown(Path(relative).c_str(), owner, owner), 0) << relative;
  }
  uid_t runner() const { return runner_; }

 private:
  void Own(const std::string& relative, uid_t owner, mode_t mode,
           gid_t group = static_cast<gid_t>(-1)) {
    const gid_t gid = group == static_cast<gid_t>(-1) ? owner : group;
    ASSERT_EQ(chown(Path(relative).c_str(), owner, gid), 0) << relative;
    ASSERT_EQ(chmod(Path(relative).c_str(), mode), 0) << relative;
  }

  TempDir top_;
  uid_t runner_;
};

ProcessResult RunAs(const Tree& tree, const std::string& route, const std::string& base) {
  if (tree.runner() == 0) return RunKestrane({route, base});
  return RunKestrane({route, base}, BecomeUser(tree.runner(), tree.runner()));
}

TEST(HostileLinks, AnotherUsersLinkIsRefusedWhereverItStandsOwnAndRootsAreFollowed) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as three users";
  struct Row {
    const char* what;
    // Lays out the row; returns the routing file's name as the run is given it.
    std::function<std::string(Tree&)> prepare;
    const char* refused_link;  // the link the message names, or null when followed
  };
  const std::string secret = "private/secret";
  const std::vector<Row> rows = {
      {"a link in the attacker's own directory",
       [&](Tree& t) {
         t.Directory("theirs", kAttacker, 0755);
         t.Link("theirs/ROUTE.CFG", t.Path(secret), kAttacker);
         return t.Path("theirs/ROUTE.CFG");
       },
       "theirs/ROUTE.CFG"},
      {"a link in a sticky directory",
       [&](Tree& t) {
         t.Directory("spool", 0, 01777);
         t.Link("spool/ROUTE.CFG", t.Path(secret), kAttacker);
         return t.Path("spool/ROUTE.CFG");
       },
       "spool/ROUTE.CFG"},
      {"a link in a group-writable directory",
       [&](Tree& t) {
         t.Directory("shared", t.runner(), 02775, kShared);
         t.Link("shared/ROUTE.CFG", t.Path(secret), kAttacker);
         return t.Path("shared/ROUTE.CFG");
       },
       "shared/ROUTE.CFG"},
      {"a chain of links, the second the attacker's",
       [&](Tree& t) {
         t.Directory("mine", t.runner(), 0755);
         t.Directory("theirs", kAttacker, 0755);
         t.Link("theirs/next", t.Path(secret), kAttacker);
         t.Link("mine/ROUTE.CFG", t.Path("theirs/next"), t.runner());
         return t.Path("mine/ROUTE.CFG");
       },
       "theirs/next"},
      {"a directory on the path replaced by a link",
       [&](Tree& t) {
         t.Directory("shared", t.runner(), 01777);
         t.File("private/ROUTE.CFG", kOneHubLine, t.runner(), 0600);
         t.Link("shared/fido", t.Path("private"), kAttacker);
         return t.Path("shared/fido/ROUTE.CFG");
       },
       "shared/fido"},
      {"the run's own link",
       [&](Tree& t) {
         t.Directory("mine", t.runner(), 0755);
         t.Directory("etc", t.runner(), 0755);
         t.File("etc/route.cfg", kOneHubLine, t.runner(), 0640);
         t.Link("mine/ROUTE.CFG", "../etc/route.cfg", t.runner());
         return t.Path("mine/ROUTE.CFG");
       },
       nullptr},
      {"root's link, to a directory on the way",
       [&](Tree& t) {
         t.Directory("etc", t.runner(), 0755);
         t.File("etc/route.cfg", kOneHubLine, t.runner(), 0640);
         t.Link("fido", t.Path("etc"), 0);
         return t.Path("fido/route.cfg");
       },
       nullptr},
  };
  for (uid_t runner : {uid_t{0}, kRunner}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (runner == 0 ? ", as root" : ", as a user"));
      Tree tree(runner);
      const std::string route = row.prepare(tree);
      const FileFacts before = FactsOf(tree.Path(secret));
      const std::string base = tree.Path("nodelist/NODEX");
      const ProcessResult run = RunAs(tree, route, base);
      if (row.refused_link == nullptr) {
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        EXPECT_EQ(ReadFile(tree.Path("etc/route.cfg")), kOneHubRewritten);
        continue;
      }
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.errors, "kestrane: " + tree.Path(row.refused_link) +
                                ": a symbolic link owned by nobody (uid 65534), not this run's "
                                "user or root; not followed\n");
      EXPECT_EQ(FactsOf(tree.Path(secret)), before) << "the victim changed";
      EXPECT_FALSE(nodex::Exists(tree.Path("private/secret.TMP")));
    }
  }
}

// Where fs.protected_hardlinks is off, anyone may give root's link a
// second name in a directory of theirs. Root's link counts as root's only
// while it has one name: with two, under either of them, only a run as root
// itself follows it.
TEST(HostileLinks, RootsLinkWithASecondNameIsFollowedOnlyByRoot) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as three users";
  for (uid_t runner : {uid_t{0}, kRunner}) {
    for (const char* name : {"theirs/ROUTE.CFG", "links/route.cfg"}) {
      SCOPED_TRACE(std::string(name) + (runner == 0 ? ", as root" : ", as a user"));
      Tree tree(runner);
      tree.Directory("etc", runner, 0755);
      tree.File("etc/route.cfg", kOneHubLine, runner, 0644);
      tree.Directory("links", 0, 0755);
      tree.Link("links/route.cfg", tree.Path("etc/route.cfg"), 0);
      tree.Directory("theirs", kAttacker, 0755);
      ASSERT_EQ(link(tree.Path("links/route.cfg").c_str(), tree.Path("theirs/ROUTE.CFG").c_str()),
                0);
      const ProcessResult run = RunAs(tree, tree.Path(name), tree.Path("nodelist/NODEX"));
      if (runner == 0) {
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        EXPECT_EQ(ReadFile(tree.Path("etc/route.cfg")), kOneHubRewritten);
        continue;
      }
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.errors, "kestrane: " + tree.Path(name) +
                                ": a symbolic link of root's with more than one name, not this "
                                "run's user's; not followed\n");
      EXPECT_EQ(ReadFile(tree.Path("etc/route.cfg")), kOneHubLine);
    }
  }
}

TEST(HostileLinks, TheNodelistsLinksFollowTheSameRule) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as three users";
  for (uid_t runner : {uid_t{0}, kRunner}) {
    SCOPED_TRACE(runner == 0 ? "as root" : "as a user");
    for (bool directory_link : {false, true}) {
      SCOPED_TRACE(directory_link ? "a directory of the base name" : "the data file");
      Tree tree(runner);
      tree.Directory("mine", runner, 0755);
      tree.File("mine/ROUTE.CFG", kOneHubLine, runner, 0644);
      tree.Directory("spool", 0, 01777);
      std::string base;
      std::string link;
      if (directory_link) {
        tree.Link("spool/nodelist", tree.Path("nodelist"), kAttacker);
        base = tree.Path("spool/nodelist/NODEX");
        link = tree.Path("spool/nodelist");
      } else {
        // The attacker's index beside the run's own files: a private file of
        // the run's user as the data file.
        for (const char* file : {"NODEX.NDX"}) {
          std::filesystem::copy_file(tree.Path(std::string("nodelist/") + file),
                                     tree.Path(std::string("spool/") + file));
        }
        tree.Link("spool/NODEX.DAT", tree.Path("private/secret"), kAttacker);
        base = tree.Path("spool/NODEX");
        link = tree.Path("spool/NODEX.DAT");
      }
      const ProcessResult run = RunAs(tree, tree.Path("mine/ROUTE.CFG"), base);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.errors, "kestrane: " + link +
                                ": a symbolic link owned by nobody (uid 65534), not this run's "
                                "user or root; not followed\n");
      EXPECT_EQ(ReadFile(tree.Path("mine/ROUTE.CFG")), kOneHubLine);
    }
  }
}

TEST(HostileLinks, ALinkSwappedInALoopNeverLeadsARunToItsTarget) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as two users";
  const ScenarioReport report = LinkSwapRace(200);
  std::printf("  %s\n", report.summary.c_str());
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
}

// A link or a second name of a nodelist file given as the routing file is
// found by what it leads to, and the index files by the reader's own rule
// of their names (the lower-case ones of Linux compilers): the run fails
// before it creates anything, and neither file changes.
TEST(HostileLinks, ALinkOrAHardLinkToANodelistFileIsNoRoutingFile) {
  const struct {
    const char* what;
    const char* target;  // in the fixture's directory
    const char* role;
    bool symbolic;
    bool lower_case = false;  // the index files have lower-case extensions
  } rows[] = {
      {"a symbolic link to the index file", "NODEX.NDX", "index file", true},
      {"a symbolic link to the data file", "NODEX.DAT", "data file", true},
      {"a hard link of the data file", "NODEX.DAT", "data file", false},
      {"a hard link of the busy flag", "NODEX.BSY", "busy flag", false},
      {"a hard link of the lower-case index file", "NODEX.ndx", "index file", false, true},
      {"a symbolic link to the lower-case data file", "NODEX.dat", "data file", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RouteFixture fixture;
    WriteFile(fixture.flag(), "");
    if (row.lower_case) {
      for (const char* extension : {".DAT", ".NDX"}) {
        std::string lower = extension;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::filesystem::rename(fixture.base() + extension, fixture.base() + lower);
      }
    }
    const std::string target = fixture.dir.File(row.target);
    const std::string before = ReadFile(target);
    const int made = row.symbolic ? symlink(target.c_str(), fixture.route().c_str())
                                  : link(target.c_str(), fixture.route().c_str());
    ASSERT_EQ(made, 0);
    const std::string listing = nodex::ListDir(fixture.dir.path());
    for (const char* option : {"", "--check"}) {
      std::vector<std::string> arguments = {fixture.route(), fixture.base()};
      if (*option != '\0') arguments.insert(arguments.begin(), option);
      const ProcessResult run = RunKestrane(arguments);
      EXPECT_EQ(run.exit_code, 2) << option;
      EXPECT_EQ(run.errors, "kestrane: " + fixture.route() +
                                ": given as the routing file, but it is the nodelist's " +
                                row.role + " " + target + "\n");
      EXPECT_EQ(nodex::ListDir(fixture.dir.path()), listing);
      EXPECT_TRUE(ReadFile(target) == before) << row.target << " changed";
    }
  }
}

}  // namespace
}  // namespace kestrane::test
