#include "nodelist/busy_flag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nodex/temp_dir.h"
#include "support/attempts.h"
#include "testutil/hold.h"
#include "testutil/test_platform.h"

namespace kestrane {
namespace {

using nodex::Exists;
using nodex::ListDir;
using nodex::TempDir;
using test::Child;
using test::Hold;

// A busy flag of a base name, placed as the nodelist reader places it (the
// base name resolved, its directory kept while the flag lives) and taken as
// the reader takes it: one step at a time, a second apart.
class FlagOf {
 public:
  FlagOf(Platform& platform, const std::string& base) : platform_(platform) {
    if (platform.Resolve(nullptr, base.c_str(), LastLink::Kept, &placed_, &unplaced_) == 0) {
      flag_ = std::make_unique<BusyFlag>(*placed_.directory, placed_.entry.c_str(), base.c_str());
    }
  }

  // 0 when held within `attempts` hold steps; -1 with the failure in *error.
  int Acquire(int attempts, FileError* error) {
    if (flag_ == nullptr) {
      if (error != nullptr) *error = unplaced_;
      return -1;
    }
    Attempts steps = Attempts::Total(attempts);
    const BusyFlag::Step last = RetryEachSecond(platform_, BusyFlag::Step::Busy, [&] {
      const BusyFlag::Step step = flag_->TryAcquire(error);
      return step == BusyFlag::Step::Busy && !steps.Another() ? BusyFlag::Step::Failed : step;
    });
    return last == BusyFlag::Step::Held ? 0 : -1;
  }
  bool held() const { return flag_ != nullptr && flag_->held(); }
  const char* name() const { return flag_ != nullptr ? flag_->name() : ""; }

 private:
  Platform& platform_;
  ResolvedName placed_;  // before the flag, which lies in its directory
  FileError unplaced_;
  std::unique_ptr<BusyFlag> flag_;
};

class BusyFlagTest : public ::testing::Test {
 protected:
  BusyFlagTest() {
    platform.on_wait = [this](int waits) {
      if (waits == release_after && holder != nullptr) holder->Kill();
    };
  }

  test::CountingPlatform platform;
  int& sleeps = platform.waits;
  TempDir dir;
  std::string base = dir.File("NODEX");
  std::string flag = dir.File("NODEX.BSY");
  int release_after = -1;         // the wait after which the holder is ended
  std::unique_ptr<Child> holder;  // another process holding the flag file
};

TEST_F(BusyFlagTest, TakenAtOnceWhenNobodyHoldsIt) {
  {
    FlagOf busy(platform, base);
    EXPECT_FALSE(busy.held());
    ASSERT_EQ(busy.Acquire(60, nullptr), 0);
    EXPECT_TRUE(busy.held());
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(nodex::ReadFile(flag), "");  // created empty
    // Readers admit one another; a writer is refused.
    EXPECT_EQ(test::ProbeOpen(flag, "r", "write"), "held");
    EXPECT_EQ(test::ProbeOpen(flag, "w", "none"), "refused AccessDenied");
  }
  EXPECT_FALSE(Exists(flag));  // released and deleted
}

TEST_F(BusyFlagTest, FlagNameReplacesTheExtension) {
  std::filesystem::create_directory(dir.File("net.v7"));
  const struct {
    std::string base;
    std::string flag;
  } cases[] = {
      {dir.File("NODEX"), dir.File("NODEX.BSY")},
      {dir.File("NODEX.V7"), dir.File("NODEX.BSY")},
      {dir.File("NODELIST.001.V7"), dir.File("NODELIST.001.BSY")},
      {dir.File("net.v7/NODEX"), dir.File("net.v7/NODEX.BSY")},
  };
  for (const auto& c : cases) {
    FlagOf busy(platform, c.base);
    EXPECT_EQ(std::string(busy.name()), c.flag);
    ASSERT_EQ(busy.Acquire(1, nullptr), 0);
    EXPECT_TRUE(Exists(c.flag));
  }
  EXPECT_EQ(ListDir(dir.path()), "net.v7");
  EXPECT_EQ(ListDir(dir.File("net.v7")), "");
}

TEST_F(BusyFlagTest, NameThatDoesNotFitIsNeverTaken) {
  const std::string too_long = dir.path() + "/" + std::string(kNameBufferSize, 'N');
  FlagOf busy(platform, too_long);
  EXPECT_STREQ(busy.name(), "");
  EXPECT_EQ(busy.Acquire(60, nullptr), -1);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(ListDir(dir.path()), "");
}

TEST_F(BusyFlagTest, SharedWithAnotherProcessAndDeletedByTheLastToRelease) {
  // Another process takes it first; ours is granted at once, and deletes
  // the file as the last to let go.
  holder = Hold(flag, "r", "write", 0, "create");
  ASSERT_NE(holder, nullptr);
  {
    FlagOf busy(platform, base);
    ASSERT_EQ(busy.Acquire(60, nullptr), 0);
    EXPECT_EQ(sleeps, 0);
    holder->Kill();
  }
  EXPECT_FALSE(Exists(flag));

  // Ours first; the other process still holds it when ours lets go, so our
  // delete is refused and the file stays.
  {
    FlagOf busy(platform, base);
    ASSERT_EQ(busy.Acquire(60, nullptr), 0);
    holder = Hold(flag, "r", "write");
    ASSERT_NE(holder, nullptr);
  }
  EXPECT_TRUE(Exists(flag));
  holder->Kill();
}

TEST_F(BusyFlagTest, TwoHoldersInOneProcess) {
  auto first = std::make_unique<FlagOf>(platform, base);
  auto second = std::make_unique<FlagOf>(platform, base);
  ASSERT_EQ(first->Acquire(60, nullptr), 0);
  ASSERT_EQ(second->Acquire(60, nullptr), 0);
  first.reset();
  EXPECT_TRUE(Exists(flag));
  second.reset();
  EXPECT_FALSE(Exists(flag));
  EXPECT_EQ(sleeps, 0);
}

TEST_F(BusyFlagTest, WriterHoldingTheFlagIsWaitedOut) {
  holder = Hold(flag, "w", "readwrite", 0, "create");
  ASSERT_NE(holder, nullptr);
  release_after = 3;
  {
    FlagOf busy(platform, base);
    ASSERT_EQ(busy.Acquire(60, nullptr), 0);
    EXPECT_EQ(sleeps, 3);  // the fourth hold step came after the writer ended
  }
  EXPECT_FALSE(Exists(flag));
}

TEST_F(BusyFlagTest, WriterThatStaysMakesEveryAttemptFail) {
  holder = Hold(flag, "w", "readwrite", 0, "create");
  ASSERT_NE(holder, nullptr);
  const struct {
    int attempts;
    int sleeps;
  } cases[] = {{5, 4}, {2, 1}, {1, 0}, {0, 0}, {-3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("Acquire(" + std::to_string(c.attempts) + ")");
    sleeps = 0;
    {
      FlagOf busy(platform, base);
      EXPECT_EQ(busy.Acquire(c.attempts, nullptr), -1);
      EXPECT_FALSE(busy.held());
      EXPECT_EQ(sleeps, c.sleeps);
    }
    EXPECT_TRUE(Exists(flag));  // a failed Acquire deletes nothing
  }
  holder->Kill();
}

// Where no flag can be made, no wait will change that: a missing directory,
// a link or a FIFO at the flag's name.
TEST_F(BusyFlagTest, FlagThatCannotBeMadeFailsAtOnce) {
  ASSERT_EQ(symlink("elsewhere", dir.File("LINKED.BSY").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("FIFO.BSY").c_str(), 0666), 0);
  const struct {
    std::string base;
    FileError why;
  } cases[] = {
      {dir.File("missing/NODEX"), {FailureClass::NotFound, ENOENT}},
      {dir.File("LINKED"), {FailureClass::Other, Reason::Link}},
      {dir.File("FIFO"), {FailureClass::Other, Reason::NotRegular}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    sleeps = 0;
    FlagOf busy(platform, c.base);
    FileError error;
    EXPECT_EQ(busy.Acquire(60, &error), -1);
    EXPECT_EQ(error.failure_class, c.why.failure_class);
    EXPECT_EQ(error.reason, c.why.reason);
    EXPECT_EQ(error.system_code, c.why.system_code);
    EXPECT_EQ(sleeps, 0);
  }
  EXPECT_EQ(ListDir(dir.path()), "FIFO.BSY LINKED.BSY");
}

TEST_F(BusyFlagTest, FlagFileLeftBehindIsTakenAndDeleted) {
  nodex::WriteFile(flag, "");
  {
    FlagOf busy(platform, base);
    ASSERT_EQ(busy.Acquire(1, nullptr), 0);
  }
  EXPECT_FALSE(Exists(flag));
}

}  // namespace
}  // namespace kestrane
