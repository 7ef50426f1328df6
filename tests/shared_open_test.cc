// The opens of the text streams: both ways, in one attempt.
#include "support/shared_open.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "support/text/input.h"
#include "support/text/output.h"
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
  std::unique_ptr<File> HoldHere() {
    return nodex::OpenByName(system, file.c_str(), Access::WriteOnly, Creation::ExistingOnly,
                             ShareMode::DenyReadWrite);
  }

  Platform& system = Platform::System();
  TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
};

// Opens a stream of the kind asked for; whether there is one, and its
// failure.
template <class Stream>
bool OpensStream(Platform& platform, const std::string& name, FileError* error) {
  const ResolvedName placed = nodex::Place(platform, name.c_str());
  EXPECT_NE(placed.directory, nullptr);
  std::unique_ptr<Stream> stream =
      FopenWithRetry<Stream>(*placed.directory, placed.entry.c_str(), ShareMode::DenyWrite, error);
  if (stream != nullptr) {
    EXPECT_NE(stream->file(), nullptr);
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
    const std::unique_ptr<File> holder = c.held ? HoldHere() : nullptr;
    CountingPlatform platform;
    FileError error;
    const bool opened = c.output ? OpensStream<TextOutput>(platform, c.name, &error)
                                 : OpensStream<TextInput>(platform, c.name, &error);
    EXPECT_EQ(opened, c.opened);
    if (c.held) {
      EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    }
    EXPECT_EQ(platform.waits, 0);
  }
  EXPECT_EQ(ReadFile(file), "contents\n");
  EXPECT_EQ(ReadFile(dir.File("ROUTE.TMP")), "");
}

}  // namespace
}  // namespace kestrane::test
