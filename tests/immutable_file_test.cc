// A refusal that never goes away: an immutable file refuses writing and
// deleting to everyone, root included. No wait changes that, so the opens
// fail at once; only the delete, which retries whatever the failure, makes
// all its attempts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "nodex/temp_dir.h"
#include "support/file_replace.h"
#include "support/shared_open.h"
#include "support/text_input.h"
#include "support/text_output.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

class ImmutableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(name, "kept");
    if (std::system(("chattr +i '" + name + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "no chattr +i on this file system";
    immutable = true;
  }
  void TearDown() override {
    if (immutable) {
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
  EXPECT_EQ(platform.Open(name.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                          ShareMode::DenyReadWrite, &failure),
            -1);
  EXPECT_EQ(failure.failure_class, FailureClass::Other);
  EXPECT_EQ(failure.code, EPERM);
  EXPECT_EQ(FopenWithRetry<TextOutput>(platform, name.c_str(), ShareMode::DenyReadWrite, nullptr),
            nullptr);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(ReadFile(name), "kept");
}

TEST_F(ImmutableFile, DeleteMakesAllItsAttempts) {
  EXPECT_EQ(RemoveWithRetry(platform, name.c_str(), 5), -1);
  EXPECT_EQ(sleeps, 5);
  EXPECT_TRUE(Exists(name));
}

TEST_F(ImmutableFile, ReadingIsStillGranted) {
  EXPECT_NE(FopenWithRetry<TextInput>(platform, name.c_str(), ShareMode::DenyWrite, nullptr),
            nullptr);
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace kestrane::test
