// The Windows platform: deletes and the replace refused while another
// process holds a file, the failure classes, and names that are no file of
// a disk. The share-mode table itself is in share_modes_test.cc.
#include <gtest/gtest.h>

#include <string>

#include "nodex/temp_dir.h"
#include "support/file_replace.h"
#include "testutil/hold.h"
#include "testutil/share_kinds.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

Platform& system = Platform::System();

class WindowsPlatformTest : public ::testing::Test {
 protected:
  WindowsPlatformTest() { WriteFile(file, "contents\n"); }

  int Open(const OpenKind& kind, FileError* error = nullptr) {
    return system.Open(file.c_str(), kind.access, Creation::ExistingOnly, kind.share, error);
  }

  TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
};

TEST_F(WindowsPlatformTest, DeleteAndReplaceRefusedWhileAnotherProcessHolds) {
  const std::string other = dir.File("OTHER");
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    auto holder = HoldIn(file, kind);
    ASSERT_NE(holder, nullptr);
    FileError error;
    int no_hold = -1;
    EXPECT_EQ(system.Remove(file.c_str(), &no_hold, &error), -1);
    EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    WriteFile(other, "other\n");
    int no_source_hold = -1;
    int no_target_hold = -1;
    EXPECT_EQ(system.Replace(other.c_str(), &no_source_hold, file.c_str(), &no_target_hold, &error),
              -1);
    EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    holder->Kill();
    EXPECT_EQ(ReadFile(file), "contents\n");
    EXPECT_EQ(system.Replace(other.c_str(), &no_source_hold, file.c_str(), &no_target_hold, &error),
              0);
    EXPECT_EQ(ReadFile(file), "other\n");
    WriteFile(file, "contents\n");
  }
}

TEST_F(WindowsPlatformTest, TheReplaceWaitsForAHolderOfTheTarget) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  auto holder = HoldIn(file, kKinds[2]);
  ASSERT_NE(holder, nullptr);
  CountingPlatform platform;
  platform.on_wait = [&holder](int waits) {
    if (waits == 2) holder->Kill();
  };
  int no_source_hold = -1;
  int no_target_hold = -1;
  EXPECT_EQ(ReplaceWithRetry(platform, temporary.c_str(), &no_source_hold, file.c_str(),
                             &no_target_hold, 30, nullptr),
            0);
  EXPECT_EQ(platform.waits, 2);
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

TEST_F(WindowsPlatformTest, NamesThatAreNoFileOfADisk) {
  struct Case {
    std::string name;
    Creation creation;
    FailureClass failure_class;
  } cases[] = {
      {dir.File("missing"), Creation::ExistingOnly, FailureClass::NotFound},
      {dir.File("missing/below"), Creation::CreateIfMissing, FailureClass::NotFound},
      {"NUL", Creation::ExistingOnly, FailureClass::Other},
      {"NUL", Creation::CreateIfMissing, FailureClass::Other},
      {dir.path(), Creation::ExistingOnly, FailureClass::Other},  // not waited for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileError error;
    EXPECT_EQ(
        system.Open(c.name.c_str(), Access::WriteOnly, c.creation, ShareMode::DenyNone, &error),
        -1);
    EXPECT_EQ(error.failure_class, c.failure_class);
  }
  // A device name is never written through, not even as a new file.
  FileError error;
  EXPECT_EQ(system.Open("NUL", Access::WriteOnly, Creation::CreateOrTruncate,
                        ShareMode::DenyReadWrite, &error),
            -1);
}

TEST_F(WindowsPlatformTest, CreateOrTruncateMakesANewFileInPlaceOfTheOld) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "left from before");
  const int handle = system.Open(temporary.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                                 ShareMode::DenyReadWrite, nullptr);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(Probe(temporary, kKinds[0]), "refused AccessDenied");
  ASSERT_EQ(system.Write(handle, "new\n", 4, nullptr), 0);
  system.Close(handle);
  EXPECT_EQ(ReadFile(temporary), "new\n");
}

}  // namespace
}  // namespace kestrane::test
