// Opens attempted again while another process's hold refuses them, counted
// through a platform whose waits cost nothing.
#include "support/shared_open.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nodex/temp_dir.h"
#include "support/text_input.h"
#include "support/text_output.h"
#include "testutil/hold.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

class SharedOpenTest : public ::testing::Test {
 protected:
  SharedOpenTest() { WriteFile(file, "contents\n"); }

  // A hold of the file in this process that shares nothing.
  int HoldHere() {
    return system.Open(file.c_str(), Access::WriteOnly, Creation::ExistingOnly,
                       ShareMode::DenyReadWrite, nullptr);
  }

  Platform& system = Platform::System();
  TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
};

TEST_F(SharedOpenTest, OpenWithRetryWaitsOutOnlyRefusals) {
  struct Case {
    const char* label;
    std::string name;
    Access access;
    bool held;
    int retries;
    bool opened;
    int waits;
  } cases[] = {
      {"free file", file, Access::ReadOnly, false, 3, true, 0},
      {"missing file fails at once", dir.File("missing"), Access::ReadOnly, false, 5, false, 0},
      {"a directory fails at once", dir.path(), Access::WriteOnly, false, 5, false, 0},
      {"held, no retries: one attempt", file, Access::ReadOnly, true, 0, false, 0},
      {"held: retries + 1 attempts", file, Access::ReadOnly, true, 3, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int holder = c.held ? HoldHere() : -1;
    CountingPlatform platform;
    FileError error;
    const int handle = OpenWithRetry(platform, c.name.c_str(), c.access, Creation::ExistingOnly,
                                     ShareMode::DenyWrite, c.retries, &error);
    EXPECT_EQ(handle >= 0, c.opened);
    EXPECT_EQ(platform.waits, c.waits);
    EXPECT_EQ(platform.other_waits, 0);
    if (c.held) {
      EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
      EXPECT_EQ(error.code, kErrorHeld);
    }
    system.Close(handle);
    system.Close(holder);
  }
}

TEST_F(SharedOpenTest, RetriedOpenSucceedsOnceTheHoldEnds) {
  auto holder = Hold(file, "w", "readwrite");
  ASSERT_NE(holder, nullptr);
  CountingPlatform platform;
  platform.on_wait = [&holder](int waits) {
    if (waits == 2) holder->Kill();
  };
  const int handle = OpenWithRetry(platform, file.c_str(), Access::ReadOnly, Creation::ExistingOnly,
                                   ShareMode::DenyWrite, 30, nullptr);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(platform.waits, 2);
  system.Close(handle);
}

// Opens a stream of the kind asked for; whether there is one, and its
// failure.
template <class Stream>
bool OpensStream(Platform& platform, const std::string& name, FileError* error) {
  std::unique_ptr<Stream> stream =
      FopenWithRetry<Stream>(platform, name.c_str(), ShareMode::DenyWrite, error);
  if (stream != nullptr) {
    EXPECT_GE(stream->handle(), 0);
  }
  return stream != nullptr;
}

// The streams open in one attempt: the pass waits for a hold itself, with
// nothing held.
TEST_F(SharedOpenTest, FopenWithRetryOpensBothWaysInOneAttempt) {
  struct Case {
    const char* label;
    std::string name;
    bool output;  // a TextOutput ("wt"), or a TextInput ("rt")
    bool held;
    bool opened;
  } cases[] = {
      {"input", file, false, false, true},
      {"output creates", dir.File("ROUTE.TMP"), true, false, true},
      {"input of a missing file fails", dir.File("missing"), false, false, false},
      {"input held", file, false, true, false},
      {"output held", file, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int holder = c.held ? HoldHere() : -1;
    CountingPlatform platform;
    FileError error;
    const bool opened = c.output ? OpensStream<TextOutput>(platform, c.name, &error)
                                 : OpensStream<TextInput>(platform, c.name, &error);
    EXPECT_EQ(opened, c.opened);
    if (c.held) {
      EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    }
    EXPECT_EQ(platform.waits, 0);
    system.Close(holder);
  }
  EXPECT_EQ(ReadFile(file), "contents\n");
  EXPECT_EQ(ReadFile(dir.File("ROUTE.TMP")), "");
}

}  // namespace
}  // namespace kestrane::test
