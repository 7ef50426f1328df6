// The record of a directory's names around the replace's exchange of two
// names: which of them other programs changed before the exchange and which
// after, read from the kernel's own events (inotify), and no record at all
// where the events hold no exchange of the two.
#include "support/posix/rename_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "support/posix/base.h"

namespace kestrane::test {
namespace {

using nodex::TempDir;
using nodex::WriteFile;

constexpr char kSource[] = "ROUTE.TMP";
constexpr char kTarget[] = "ROUTE.CFG";

// What a step does in the watched directory.
enum class Act {
  Exchange,          // the replace's own exchange of the two names
  RenameOverTarget,  // another program renames its file over the target
  RemoveSource,      // another program removes the file at the source's name
  // The source moved out to another directory, a file moved in over the
  // target, the target moved out and the source moved back: the four
  // events of an exchange, in its order, of four moves that are none.
  MovesThroughAnotherDirectory,
};

struct WatchCase {
  const char* name;
  std::vector<Act> acts;
  bool known;  // an exchange is on record; the rest false when not
  bool source_before = false;
  bool target_before = false;
  bool source_after = false;
  bool target_after = false;
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class RenameWatchTest : public testing::TestWithParam<WatchCase> {
 protected:
  std::string In(const char* entry) const { return dir_.File(entry); }
  std::string Out(const char* entry) const { return elsewhere_.File(entry); }

  void Do(Act act) {
    switch (act) {
      case Act::Exchange:
        ASSERT_EQ(renameat2(AT_FDCWD, In(kSource).c_str(), AT_FDCWD, In(kTarget).c_str(),
                            RENAME_EXCHANGE),
                  0);
        return;
      case Act::RenameOverTarget:
        WriteFile(Out("THEIRS"), "theirs\n");
        ASSERT_EQ(std::rename(Out("THEIRS").c_str(), In(kTarget).c_str()), 0);
        return;
      case Act::RemoveSource:
        ASSERT_EQ(unlink(In(kSource).c_str()), 0);
        return;
      case Act::MovesThroughAnotherDirectory:
        WriteFile(Out("THEIRS"), "theirs\n");
        ASSERT_EQ(std::rename(In(kSource).c_str(), Out("SOURCE").c_str()), 0);
        ASSERT_EQ(std::rename(Out("THEIRS").c_str(), In(kTarget).c_str()), 0);
        ASSERT_EQ(std::rename(In(kTarget).c_str(), Out("TARGET").c_str()), 0);
        ASSERT_EQ(std::rename(Out("SOURCE").c_str(), In(kSource).c_str()), 0);
        return;
    }
  }

  TempDir dir_;
  TempDir elsewhere_;
};

TEST_P(RenameWatchTest, TellsWhatOthersChangedAroundTheExchange) {
  const WatchCase& c = GetParam();
  WriteFile(In(kSource), "copy\n");
  WriteFile(In(kTarget), "routing\n");
  UniqueFd directory(open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(directory.get(), 0);
  RenameWatch watch(directory.get());
  for (Act act : c.acts) ASSERT_NO_FATAL_FAILURE(Do(act));
  const NameChanges changes = watch.Read(kSource, kTarget);
  EXPECT_EQ(changes.known, c.known);
  EXPECT_EQ(changes.source_before, c.source_before);
  EXPECT_EQ(changes.target_before, c.target_before);
  EXPECT_EQ(changes.source_after, c.source_after);
  EXPECT_EQ(changes.target_after, c.target_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenameWatchTest,
    testing::Values(
        // The exchange's own four events are no other program's.
        WatchCase{.name = "TheExchangeAlone", .acts = {Act::Exchange}, .known = true},
        WatchCase{.name = "ARenameOverTheTargetBefore",
                  .acts = {Act::RenameOverTarget, Act::Exchange},
                  .known = true,
                  .target_before = true},
        WatchCase{.name = "ARenameOverTheTargetAfter",
                  .acts = {Act::Exchange, Act::RenameOverTarget},
                  .known = true,
                  .target_after = true},
        WatchCase{.name = "TheSourceRemovedAfter",
                  .acts = {Act::Exchange, Act::RemoveSource},
                  .known = true,
                  .source_after = true},
        WatchCase{.name = "NoExchange", .acts = {Act::RenameOverTarget}, .known = false},
        // Four moves whose events pair up with no others: no exchange.
        WatchCase{.name = "MovesThatLookLikeAnExchange",
                  .acts = {Act::MovesThroughAnotherDirectory},
                  .known = false}),
    [](const testing::TestParamInfo<WatchCase>& row) { return std::string(row.param.name); });

TEST(RenameWatch, WithoutADirectoryHasNoRecord) {
  RenameWatch watch(-1);
  EXPECT_FALSE(watch.Read(kSource, kTarget).known);
}

}  // namespace
}  // namespace kestrane::test
