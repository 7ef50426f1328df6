// The share-mode table, both ways, on whichever platform the tests are
// built for: a held open against one asked for in another process, the
// same the other way round, and two opens of one process (open-file-
// description locks and Windows share modes both part opens, not
// processes); and a new file refused in place of a held one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "testutil/share_kinds.h"

namespace kestrane::test {
namespace {

class ShareModeTest : public ::testing::Test {
 protected:
  ShareModeTest() { nodex::WriteFile(file, "contents\n"); }

  std::unique_ptr<File> Open(const OpenKind& kind, FileError* error = nullptr) {
    return nodex::OpenByName(system, file.c_str(), kind.access, Creation::ExistingOnly, kind.share,
                             error);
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
      const std::unique_ptr<File> opened = Open(kKinds[asked], &error);
      if (kGranted[held][asked]) {
        EXPECT_NE(opened, nullptr);
      } else {
        EXPECT_EQ(opened, nullptr);
        EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
        EXPECT_EQ(error.reason, Reason::Held);
      }
    }
  }
}

TEST_F(ShareModeTest, TableMirroredOtherProcessAsks) {
  for (int held = 0; held < 6; ++held) {
    const std::unique_ptr<File> opened = Open(kKinds[held]);
    ASSERT_NE(opened, nullptr) << kKinds[held].label;
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(Trace(held, asked));
      EXPECT_EQ(Probe(file, kKinds[asked]),
                kGranted[held][asked] ? "held" : "refused AccessDenied");
    }
  }
}

TEST_F(ShareModeTest, TableWithinOneProcess) {
  for (int held = 0; held < 6; ++held) {
    const std::unique_ptr<File> holder = Open(kKinds[held]);
    ASSERT_NE(holder, nullptr);
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(Trace(held, asked));
      EXPECT_EQ(Open(kKinds[asked]) != nullptr, kGranted[held][asked] == 1);
    }
  }
}

// A new file in place of one that another process holds is refused, to be
// waited out, and the old file keeps its contents; once the hold ends, the
// name gets its new, empty file.
TEST_F(ShareModeTest, RefusedNewFileLeavesTheHeldOneAlone) {
  auto holder = HoldIn(file, kKinds[2]);  // a reader that denies writing
  ASSERT_NE(holder, nullptr);
  FileError failure;
  EXPECT_EQ(nodex::OpenByName(system, file.c_str(), Access::WriteOnly, Creation::NewInPlace,
                              ShareMode::DenyReadWrite, &failure),
            nullptr);
  EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
  holder->Kill();
  EXPECT_EQ(nodex::ReadFile(file), "contents\n");

  EXPECT_NE(nodex::OpenByName(system, file.c_str(), Access::WriteOnly, Creation::NewInPlace,
                              ShareMode::DenyReadWrite),
            nullptr);
  EXPECT_EQ(nodex::ReadFile(file), "");
}

}  // namespace
}  // namespace kestrane::test
