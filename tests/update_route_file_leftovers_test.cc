// What one run leaves never stops the next. A run's temporary file belongs
// to the routing file's owner from its creation on and goes with every
// failure, so that what a run as root leaves (killed, or a typo in the
// nodelist's name) the owner's next run can remove; a file at the
// temporary name or the busy flag's that this user may not even open to
// check is a failure at once that names the file, its owner and the remedy.
// Each run here is the routing file's owner, an unprivileged user, beside
// files of root's and of another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testutil/route_fixture.h"
#include "testutil/tracer.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ReadFile;
using nodex::WriteFile;

constexpr uid_t kOwner = 65533;   // the routing file's owner, who runs kestrane
constexpr uid_t kOther = 65534;   // another user, nobody
constexpr gid_t kShared = 65532;  // a group of both

void Own(const std::string& name, uid_t owner, gid_t group, mode_t mode) {
  ASSERT_EQ(chown(name.c_str(), owner, group), 0) << name;
  ASSERT_EQ(chmod(name.c_str(), mode), 0) << name;
}

// The fixture's directory, its routing file and nodelist the owner's; the
// directory the owner's own, or group-writable for the shared group.
void OwnersFiles(const RouteFixture& f, bool shared_directory) {
  f.WriteRoute(kOneHubLine);
  if (shared_directory) {
    Own(f.dir.path(), 0, kShared, 02775);
  } else {
    Own(f.dir.path(), kOwner, kOwner, 0755);
  }
  for (const std::string& file : {f.route(), f.dir.File("NODEX.DAT"), f.dir.File("NODEX.NDX")}) {
    Own(file, kOwner, shared_directory ? kShared : kOwner, 0644);
  }
}

void Leftover(const std::string& name, uid_t owner, mode_t mode) {
  WriteFile(name, "");
  Own(name, owner, owner, mode);
}

TEST(Leftovers, AFileInTheWayThatTheOwnerCannotCheckNamesItsOwnerAndTheRemedy) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as other users";
  struct Row {
    const char* what;
    bool shared_directory;
    std::function<void(const RouteFixture&)> plant;
    std::function<std::string(const RouteFixture&)> named;  // the file the failure names
    const char* owner;  // its owner as the message gives it; null: the run succeeds
  };
  const std::vector<Row> rows = {
      {"root's private temporary file, as a run as root left it before", false,
       [](const RouteFixture& f) { Leftover(f.temp(), 0, 0600); },
       [](const RouteFixture& f) { return f.temp(); }, "root"},
      {"another user's private temporary file in a group-writable directory", true,
       [](const RouteFixture& f) { Leftover(f.temp(), kOther, 0600); },
       [](const RouteFixture& f) { return f.temp(); }, "nobody"},
      {"another user's private busy flag in a group-writable directory", true,
       [](const RouteFixture& f) { Leftover(f.flag(), kOther, 0600); },
       [](const RouteFixture& f) { return f.flag(); }, "nobody"},
      {"a private temporary file of the owner's, as a killed run as root now leaves it", false,
       [](const RouteFixture& f) { Leftover(f.temp(), kOwner, 0600); },
       [](const RouteFixture& f) { return f.temp(); }, nullptr},
      {"root's temporary file that the owner may read", false,
       [](const RouteFixture& f) { Leftover(f.temp(), 0, 0644); },
       [](const RouteFixture& f) { return f.temp(); }, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RouteFixture fixture;
    OwnersFiles(fixture, row.shared_directory);
    row.plant(fixture);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run =
        RunKestrane({fixture.route(), fixture.base()}, BecomeUser(kOwner, kOwner, {kShared}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "it waited";
    if (row.owner == nullptr) {
      EXPECT_EQ(run.exit_code, 0) << run.errors;
      EXPECT_EQ(fixture.Route(), kOneHubRewritten);
      EXPECT_FALSE(Exists(fixture.temp()));
      continue;
    }
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, kError);
    EXPECT_EQ(run.errors, "kestrane: " + row.named(fixture) + " belongs to " + row.owner +
                              " and this user cannot check it; remove it\n");
    EXPECT_EQ(fixture.Route(), kOneHubLine);
    EXPECT_TRUE(Exists(row.named(fixture))) << "another's file was removed";
    // The run's own temporary file, if it made one, went with it.
    if (row.named(fixture) != fixture.temp()) {
      EXPECT_FALSE(Exists(fixture.temp()));
    }
  }
}

// A run as root on the owner's routing file: its temporary file is the
// owner's while it exists, and a failed run leaves none.
TEST(Leftovers, ARunAsRootLeavesNothingTheOwnerCannotRemove) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as other users";
  if (!CanTrace()) GTEST_SKIP() << "no tracer for this machine's system calls";
  RouteFixture fixture;
  OwnersFiles(fixture, false);
  struct stat temp {};
  const ProcessResult run = RunTraced({KESTRANE_BINARY_PATH, fixture.route(), fixture.base()},
                                      [&](int exchange, bool entry) {
                                        if (exchange == 1 && entry) {
                                          ASSERT_EQ(stat(fixture.temp().c_str(), &temp), 0);
                                        }
                                      });
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(temp.st_uid, kOwner);
  EXPECT_EQ(temp.st_gid, kOwner);

  // A typo in the nodelist's base name: the run fails, and its temporary
  // file goes with it.
  fixture.WriteRoute(kOneHubLine);
  const ProcessResult typo = RunKestrane({fixture.route(), fixture.dir.File("NODX")});
  EXPECT_EQ(typo.exit_code, 2);
  EXPECT_FALSE(Exists(fixture.temp()));
  const ProcessResult next =
      RunKestrane({fixture.route(), fixture.base()}, BecomeUser(kOwner, kOwner));
  EXPECT_EQ(next.exit_code, 0) << next.errors;
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
}

}  // namespace
}  // namespace kestrane::test
