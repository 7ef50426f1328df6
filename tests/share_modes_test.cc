// The share-mode table, both ways, on whichever platform the tests are
// built for: a held open against one asked for in another process, the
// same the other way round, and two opens of one process (open-file-
// description locks and Windows share modes both part opens, not
// processes); and a new file refused in place of a held one.
#include <gtest/gtest.h>

#include <string>

#include "nodex/temp_dir.h"
#include "testutil/share_kinds.h"

namespace kestrane::test {
namespace {

class ShareModeTest : public ::testing::Test {
 protected:
  ShareModeTest() { nodex::WriteFile(file, "contents\n"); }

  int Open(const OpenKind& kind, FileError* error = nullptr) {
    return system.Open(file.c_str(), kind.access, Creation::ExistingOnly, kind.share, error);
  }

  Platform& system = Platform::System();
  nodex::TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
};

std::string Trace(int held, int asked) {
  return std::string("held ") + kKinds[held].label + ", asked " + kKinds[asked].label;
}

TEST_F(ShareModeTest, TableAgainstAHolderInAnotherProcess) {
  for (int held = 0; held < 6; ++held) {
    auto holder = HoldIn(file, kKinds[held]);
    ASSERT_NE(holder, nullptr) << kKinds[held].label;
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(Trace(held, asked));
      FileError error;
      const int handle = Open(kKinds[asked], &error);
      if (kGranted[held][asked]) {
        EXPECT_NE(handle, -1);
      } else {
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
        EXPECT_EQ(error.code, kErrorHeld);
      }
      system.Close(handle);
    }
  }
}

TEST_F(ShareModeTest, TableMirroredOtherProcessAsks) {
  for (int held = 0; held < 6; ++held) {
    const int handle = Open(kKinds[held]);
    ASSERT_NE(handle, -1) << kKinds[held].label;
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(Trace(held, asked));
      EXPECT_EQ(Probe(file, kKinds[asked]),
                kGranted[held][asked] ? "held" : "refused AccessDenied");
    }
    system.Close(handle);
  }
}

TEST_F(ShareModeTest, TableWithinOneProcess) {
  for (int held = 0; held < 6; ++held) {
    const int holder = Open(kKinds[held]);
    ASSERT_NE(holder, -1);
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(Trace(held, asked));
      const int handle = Open(kKinds[asked]);
      EXPECT_EQ(handle != -1, kGranted[held][asked] == 1);
      system.Close(handle);
    }
    system.Close(holder);
  }
}

// A new file in place of one that another process holds is refused, to be
// waited out, and the old file keeps its contents; once the hold ends, the
// name gets its new, empty file.
TEST_F(ShareModeTest, RefusedNewFileLeavesTheHeldOneAlone) {
  auto holder = HoldIn(file, kKinds[2]);  // a reader that denies writing
  ASSERT_NE(holder, nullptr);
  FileError failure;
  EXPECT_EQ(system.Open(file.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                        ShareMode::DenyReadWrite, &failure),
            -1);
  EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
  holder->Kill();
  EXPECT_EQ(nodex::ReadFile(file), "contents\n");

  const int handle = system.Open(file.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                                 ShareMode::DenyReadWrite, nullptr);
  ASSERT_NE(handle, -1);
  system.Close(handle);
  EXPECT_EQ(nodex::ReadFile(file), "");
}

}  // namespace
}  // namespace kestrane::test
