// A refusal that never goes away: an immutable file refuses writing and
// deleting to everyone, root included. No wait changes that, so the opens
// and the delete fail at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "support/shared_open.h"
#include "support/text/input.h"
#include "support/text/output.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

// Makes a file immutable for the length of a test and counts the waits, so that a test can show a
// refusal, or a grant, that came without one.
class ImmutableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(name, "kept");
    // chattr fails where the file system has no such flag or the user may not set it; the test is
    // then skipped, and TearDown still runs.
    if (std::system(("chattr +i '" + name + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "no chattr +i on this file system";
    // Set only once the flag is on, so that TearDown after a skipped SetUp has nothing to take
    // off.
    immutable = true;
  }
  void TearDown() override {
    if (immutable) {
      // The flag must come off here, before dir is destroyed: while it is on, the file cannot be
      // unlinked.
      EXPECT_EQ(std::system(("chattr -i '" + name + "'").c_str()), 0);
    }
  }

  TempDir dir;
  std::string name = dir.File("ROUTE.TMP");
  bool immutable = false;
  CountingPlatform platform;
  int& sleeps = platform.waits;
};

TEST_F(ImmutableFile, WriteOpenFailsAtOnce) {
  FileError failure;
  EXPECT_EQ(nodex::OpenByName(platform, name.c_str(), Access::WriteOnly, Creation::NewInPlace,
                              ShareMode::DenyReadWrite, &failure),
            nullptr);
  EXPECT_EQ(failure.failure_class, FailureClass::Other);
  EXPECT_EQ(failure.system_code, EPERM);
  // The second open takes a directory and an entry instead of a path; the assertion guards the
  // dereference that follows.
  const ResolvedName placed = nodex::Place(platform, name.c_str());
  ASSERT_NE(placed.directory, nullptr);
  EXPECT_EQ(FopenWithRetry<TextOutput>(*placed.directory, placed.entry.c_str(),
                                       ShareMode::DenyReadWrite, nullptr),
            nullptr);
  // Still zero after both opens, so EPERM was not taken for a refusal worth waiting out.
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(ReadFile(name), "kept");
}

TEST_F(ImmutableFile, DeleteFailsAtOnce) {
  FileError failure;
  EXPECT_EQ(nodex::RemoveByName(platform, name.c_str(), nullptr, &failure), -1);
  EXPECT_EQ(failure.failure_class, FailureClass::Other);
  EXPECT_EQ(failure.system_code, EPERM);
  EXPECT_EQ(sleeps, 0);
  EXPECT_TRUE(Exists(name));
}

TEST_F(ImmutableFile, ReadingIsStillGranted) {
  const ResolvedName placed = nodex::Place(platform, name.c_str());
  ASSERT_NE(placed.directory, nullptr);
  EXPECT_NE(FopenWithRetry<TextInput>(*placed.directory, placed.entry.c_str(), ShareMode::DenyWrite,
                                      nullptr),
            nullptr);
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace kestrane::test
