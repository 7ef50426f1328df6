// The record of a directory's names around the replace's exchange of two
// names: which of them other programs changed before the exchange and which
// after, read from the kernel's own events (inotify), and no record at all
// where the events hold no exchange of the two.
#include "support/posix/rename_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

// The inotify instances this process has open, each with how many watches.
std::map<int, int> InotifyInstances() {
  std::map<int, int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
    if (failed || target != "anon_inode:inotify") continue;
    const int fd = std::stoi(entry.path().filename().string());
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    int watches = 0;
    for (std::string line; std::getline(info, line);) watches += line.rfind("inotify wd:", 0) == 0;
    found[fd] = watches;
  }
  return found;
}

// A run leaves as many finished records to its exit as it was told, each
// without its watch, and closes any after those; a process told nothing
// closes every one.
TEST(RenameWatch, AFinishedRecordIsLeftToTheExitOnlyAsOftenAsTold) {
  TempDir dir;
  const UniqueFd directory(open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(directory.get(), 0);
  const std::map<int, int> before = InotifyInstances();
  { RenameWatch closed(directory.get()); }
  EXPECT_EQ(InotifyInstances(), before);

  LeaveFinishedRecordsToTheExit(1);
  std::map<int, int> watching;
  {
    RenameWatch left(directory.get());
    watching = InotifyInstances();
  }
  const std::map<int, int> after = InotifyInstances();
  { RenameWatch closed_again(directory.get()); }  // beyond the one it was told
  EXPECT_EQ(InotifyInstances(), after);
  std::vector<int> kept;
  for (const auto& [fd, watches] : after) {
    if (before.count(fd) == 0) kept.push_back(fd);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(watching.at(kept[0]), 1);  // watched while the record was kept
  EXPECT_EQ(after.at(kept[0]), 0);     // and no more once it was finished
  close(kept[0]);
  EXPECT_EQ(InotifyInstances(), before);
}

}  // namespace
}  // namespace kestrane::test
