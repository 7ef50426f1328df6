// Deletes and the replace attempted again while a hold refuses them,
// counted through a platform whose waits cost nothing.
#include "support/file_replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "nodex/temp_dir.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

class FileReplaceTest : public ::testing::Test {
 protected:
  int HoldForReading() {
    return system.Open(file.c_str(), Access::ReadOnly, Creation::ExistingOnly, ShareMode::DenyNone,
                       nullptr);
  }

  Platform& system = Platform::System();
  TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
  std::string temporary = dir.File("ROUTE.TMP");
};

TEST_F(FileReplaceTest, RemoveRetriesWhateverTheFailureReplaceOnlyRefusals) {
  struct Case {
    const char* label;
    bool replace;       // ReplaceWithRetry(temporary, file), else RemoveWithRetry(file)
    bool file_missing;  // the file (removed) or the temporary (replaced) is missing
    bool held;          // the file is held throughout
    int retries;
    int result;
    int waits;
  } cases[] = {
      {"remove", false, false, false, 4, 0, 0},
      {"remove missing", false, true, false, 4, -1, 4},
      {"remove missing, no retries", false, true, false, 0, -1, 0},
      {"remove held", false, false, true, 2, -1, 2},
      {"replace", true, false, false, 4, 0, 0},
      {"replace missing source fails at once", true, true, false, 3, -1, 0},
      {"replace held target", true, false, true, 2, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(file, "contents\n");
    WriteFile(temporary, "rewritten\n");
    if (c.file_missing) {
      ASSERT_EQ(unlink((c.replace ? temporary : file).c_str()), 0);
    }
    const int holder = c.held ? HoldForReading() : -1;
    CountingPlatform platform;
    int no_source_hold = -1;
    int no_target_hold = -1;
    const int result = c.replace
                           ? ReplaceWithRetry(platform, temporary.c_str(), &no_source_hold,
                                              file.c_str(), &no_target_hold, c.retries, nullptr)
                           : RemoveWithRetry(platform, file.c_str(), c.retries);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(platform.waits, c.waits);
    EXPECT_EQ(platform.other_waits, 0);
    if (c.held) {
      EXPECT_EQ(ReadFile(file), "contents\n");
    }
    system.Close(holder);
  }
}

TEST_F(FileReplaceTest, RetriedRemoveAndReplaceSucceedOnceTheHoldEnds) {
  WriteFile(file, "contents\n");
  WriteFile(temporary, "rewritten\n");
  int holder = HoldForReading();
  CountingPlatform platform;
  platform.on_wait = [&](int waits) {
    if (waits == 2) system.Close(holder);
  };
  int no_source_hold = -1;
  int no_target_hold = -1;
  EXPECT_EQ(ReplaceWithRetry(platform, temporary.c_str(), &no_source_hold, file.c_str(),
                             &no_target_hold, 30, nullptr),
            0);
  EXPECT_EQ(platform.waits, 2);
  EXPECT_EQ(ReadFile(file), "rewritten\n");

  holder = HoldForReading();
  platform.waits = 0;
  platform.on_wait = [&](int waits) {
    if (waits == 1) system.Close(holder);
  };
  EXPECT_EQ(RemoveWithRetry(platform, file.c_str(), 30), 0);
  EXPECT_EQ(platform.waits, 1);
  EXPECT_FALSE(Exists(file));
}

}  // namespace
}  // namespace kestrane::test
