// The replace attempted again while a hold refuses it, counted through a
// platform whose waits cost nothing.
#include "support/file_replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

// The hold and the replace go through different platforms: the system one opens the file, and a
// counting one passed to Replace tries the rename and records the waits. dir must stay declared
// before the two paths, whose initialisers call it.
class FileReplaceTest : public ::testing::Test {
 protected:
  // The hold lasts as long as the returned object. Though read-only and denying nothing to others,
  // it is enough to have the replace refused.
  std::unique_ptr<File> HoldForReading() {
    return nodex::OpenByName(system, file.c_str(), Access::ReadOnly, Creation::ExistingOnly,
                             ShareMode::DenyNone);
  }

  // The replace of the file by the temporary one, in their directory.
  int Replace(Platform& platform, int retries) {
    ResolvedName placed;
    EXPECT_EQ(platform.Resolve(nullptr, file.c_str(), LastLink::Kept, &placed, nullptr), 0);
    Attempts attempts = Attempts::Retries(retries);
    return ReplaceWithRetry(platform, *placed.directory, "ROUTE.TMP", nullptr, placed.entry.c_str(),
                            nullptr, attempts, nullptr);
  }

  Platform& system = Platform::System();
  TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
  std::string temporary = dir.File("ROUTE.TMP");
};

// Retries come on top of the first attempt, with one wait before each: 2 retries against a held
// file make 2 waits and then -1. A missing source fails without a wait, although 3 retries are
// allowed.
TEST_F(FileReplaceTest, ReplaceRetriesOnlyRefusals) {
  struct Case {
    const char* label;
    bool source_missing;
    bool held;  // the file is held throughout
    int retries;
    int result;
    int waits;
  } cases[] = {
      {"replace", false, false, 4, 0, 0},
      {"replace missing source fails at once", true, false, 3, -1, 0},
      {"replace held target", false, true, 2, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both files are written again for each row, because a replace that succeeds uses up the
    // temporary one.
    WriteFile(file, "contents\n");
    WriteFile(temporary, "rewritten\n");
    if (c.source_missing) {
      ASSERT_EQ(unlink(temporary.c_str()), 0);
    }
    const std::unique_ptr<File> holder = c.held ? HoldForReading() : nullptr;
    CountingPlatform platform;
    EXPECT_EQ(Replace(platform, c.retries), c.result);
    EXPECT_EQ(platform.waits, c.waits);
    EXPECT_EQ(platform.other_waits, 0);
    if (c.held) {
      EXPECT_EQ(ReadFile(file), "contents\n");
    }
  }
}

TEST_F(FileReplaceTest, RetriedReplaceSucceedsOnceTheHoldEnds) {
  WriteFile(file, "contents\n");
  WriteFile(temporary, "rewritten\n");
  std::unique_ptr<File> holder = HoldForReading();
  CountingPlatform platform;
  // The first two attempts are refused. The hold ends during the second wait, so the third attempt
  // succeeds and the remaining 28 retries go unused.
  platform.on_wait = [&](int waits) {
    if (waits == 2) holder.reset();
  };
  EXPECT_EQ(Replace(platform, 30), 0);
  EXPECT_EQ(platform.waits, 2);
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

}  // namespace
}  // namespace kestrane::test
