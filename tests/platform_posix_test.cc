// The POSIX platform: the lock protocol's corners (many write-only holders,
// a killed holder, a whole-file lock of a program outside the protocol),
// opens that never follow a link or wait, deletes and the replace refused
// while a file is held, and the failure classes of errno. The share-mode
// table itself is in share_modes_test.cc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "support/file_failure.h"
#include "support/posix/base.h"
#include "support/posix/name_changes.h"
#include "support/posix/share_lock.h"
#include "testutil/hold.h"
#include "testutil/planted.h"
#include "testutil/process.h"
#include "testutil/share_kinds.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ListDir;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

Platform& system = Platform::System();

std::unique_ptr<File> Open(const std::string& name, const OpenKind& kind,
                           FileError* error = nullptr) {
  return nodex::OpenByName(system, name.c_str(), kind.access, Creation::ExistingOnly, kind.share,
                           error);
}

std::unique_ptr<File> OpenAs(const std::string& name, Access access, Creation creation,
                             ShareMode share, FileError* error = nullptr) {
  return nodex::OpenByName(system, name.c_str(), access, creation, share, error);
}

// One delete or replace in this process, with holds of its own or none.
int RemoveFile(const std::string& name, FileError* error, File* held = nullptr) {
  return nodex::RemoveByName(system, name.c_str(), held, error);
}
int ReplaceFile(const std::string& source, const std::string& target, FileError* error,
                File* source_held = nullptr, File* target_held = nullptr) {
  return nodex::ReplaceByName(system, source.c_str(), source_held, target.c_str(), target_held,
                              error);
}

// The descriptors this process has open on the file of `name`, by the
// kernel's list of them, and how many of those are not closed on exec.
int DescriptorsOf(const std::string& name, int* kept_on_exec) {
  *kept_on_exec = 0;
  struct stat wanted;
  if (stat(name.c_str(), &wanted) != 0) return 0;
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int number = std::stoi(fd.path().filename().string());
    struct stat st;
    if (fstat(number, &st) != 0 || st.st_dev != wanted.st_dev || st.st_ino != wanted.st_ino) {
      continue;
    }
    ++count;
    if ((fcntl(number, F_GETFD) & FD_CLOEXEC) == 0) ++*kept_on_exec;
  }
  return count;
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  PosixPlatformTest() { WriteFile(file, "contents\n"); }

  TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
};

// ---- Share modes ----

TEST_F(PosixPlatformTest, ManyHoldersThatShareEverythingCoexist) {
  // Write-only opens mark themselves on free bytes of the lock ranges;
  // several at once must each find one.
  std::vector<std::unique_ptr<File>> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(Open(file, kKinds[i % 2]));
    ASSERT_NE(files.back(), nullptr) << i;
  }
  EXPECT_EQ(Probe(file, kKinds[0]), "held");
  EXPECT_EQ(Probe(file, kKinds[2]), "refused AccessDenied");  // they write
  files.clear();
  EXPECT_EQ(Probe(file, kKinds[5]), "held");
}

TEST_F(PosixPlatformTest, HolderKilledWithSigkillReleasesItsHold) {
  auto holder = HoldIn(file, kKinds[5]);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(Open(file, kKinds[0]), nullptr);
  holder->Kill();
  EXPECT_NE(Open(file, kKinds[5]), nullptr);
}

TEST_F(PosixPlatformTest, WholeFileLockOfAProgramOutsideTheProtocolRefusesEveryOpen) {
  int plain = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // start 0, length 0: the whole file and beyond
  ASSERT_EQ(fcntl(plain, F_OFD_SETLK, &whole), 0);
  for (const OpenKind& kind : kKinds) {
    FileError failure;
    EXPECT_EQ(Open(file, kind, &failure), nullptr) << kind.label;
    EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied) << kind.label;
  }
  close(plain);
}

// ---- Opens without holds ----

TEST_F(PosixPlatformTest, OpenFailuresAndCreation) {
  WriteFile(dir.File("plain"), "x");
  struct Case {
    std::string name;
    Access access;
    Creation creation;
    int expect_handle;  // 1 a handle, 0 none
    FailureClass failure;
  } cases[] = {
      {dir.File("missing"), Access::ReadOnly, Creation::ExistingOnly, 0, FailureClass::NotFound},
      {dir.File("no/such/dir"), Access::WriteOnly, Creation::CreateIfMissing, 0,
       FailureClass::NotFound},
      {dir.File("plain/below"), Access::ReadOnly, Creation::ExistingOnly, 0,
       FailureClass::NotFound},  // a file where a directory should be
      {dir.File(std::string(300, 'n')), Access::ReadOnly, Creation::ExistingOnly, 0,
       FailureClass::Other},  // too long for any file name
      {dir.path(), Access::ReadOnly, Creation::ExistingOnly, 0, FailureClass::Other},
      {dir.path(), Access::WriteOnly, Creation::CreateIfMissing, 0, FailureClass::Other},
      {dir.File("new"), Access::WriteOnly, Creation::CreateIfMissing, 1, FailureClass::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileError failure;
    const std::unique_ptr<File> opened =
        OpenAs(c.name, c.access, c.creation, ShareMode::DenyNone, &failure);
    EXPECT_EQ(opened != nullptr, c.expect_handle == 1);
    if (opened == nullptr) {
      EXPECT_EQ(failure.failure_class, c.failure);
    }
  }
  EXPECT_EQ(ReadFile(dir.File("new")), "");
}

TEST_F(PosixPlatformTest, CreateIfMissingKeepsContentsAndHandlesAreCloseOnExec) {
  std::unique_ptr<File> opened =
      OpenAs(file, Access::WriteOnly, Creation::CreateIfMissing, ShareMode::DenyNone);
  ASSERT_NE(opened, nullptr);
  int kept_on_exec = 0;
  EXPECT_EQ(DescriptorsOf(file, &kept_on_exec), 1);
  EXPECT_EQ(kept_on_exec, 0);
  opened.reset();
  EXPECT_EQ(DescriptorsOf(file, &kept_on_exec), 0);
  EXPECT_EQ(ReadFile(file), "contents\n");
}

TEST_F(PosixPlatformTest, ReadAtReadsWhatIsThereAndStopsAtTheEnd) {
  WriteFile(file, "0123456789");
  const std::unique_ptr<File> opened = Open(file, kKinds[2]);
  ASSERT_NE(opened, nullptr);
  struct Case {
    std::int64_t offset;
    std::size_t count;
    std::int64_t result;
    std::string bytes;
  } cases[] = {
      {0, 4, 4, "0123"}, {8, 4, 2, "89"}, {10, 4, 0, ""}, {100, 4, 0, ""}, {-1, 4, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    char buffer[8] = {};
    std::int64_t got = opened->ReadAt(buffer, c.count, c.offset, nullptr);
    EXPECT_EQ(got, c.result);
    if (got > 0) {
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), c.bytes);
    }
  }
}

// A descriptor that answers EAGAIN is made to block once, so that the read
// or write is made again, and never again, so that no loop spins on it.
TEST(MadeBlocking, ClearsTheFlagOnceAndSaysWhetherItDid) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  char byte = 0;
  ASSERT_EQ(read(read_end.get(), &byte, 1), -1);
  ASSERT_EQ(errno, EAGAIN);
  EXPECT_TRUE(MadeBlocking(read_end.get()));
  EXPECT_EQ(fcntl(read_end.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_FALSE(MadeBlocking(read_end.get()));
  EXPECT_FALSE(MadeBlocking(-1));
}

TEST_F(PosixPlatformTest, ExistsForAnyKindOfName) {
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  EXPECT_TRUE(nodex::ExistsByName(system, file.c_str()));
  EXPECT_TRUE(nodex::ExistsByName(system, dir.path().c_str()));
  EXPECT_TRUE(nodex::ExistsByName(system, dir.File("dangling").c_str()));  // the name is there
  EXPECT_FALSE(nodex::ExistsByName(system, dir.File("missing").c_str()));
  EXPECT_FALSE(nodex::ExistsByName(system, dir.File("ROUTE.CFG/below").c_str()));
}

// What a script that tests each flag by the protocol's rule sees of one
// open of each kind: exactly the flags that open sets, whatever locks it
// took them with.
TEST_F(PosixPlatformTest, EachOpenShowsAScriptExactlyTheFlagsItSets) {
  const char* const kFlagNames[kShareFlagCount] = {"has_read",   "has_write", "deny_read",
                                                   "deny_write", "held",      "deleting"};
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    const std::unique_ptr<File> opened = Open(file, kind);
    ASSERT_NE(opened, nullptr);
    std::string seen;
    const UniqueFd script(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(script.get(), 0);
    for (int k = 0; k < kShareFlagCount; ++k) {
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = kShareLockBase + k * kShareFlagSpan;
      probe.l_len = kShareFlagSpan;
      ASSERT_EQ(fcntl(script.get(), F_OFD_GETLK, &probe), 0);
      if (probe.l_type != F_UNLCK) seen += std::string(seen.empty() ? "" : " ") + kFlagNames[k];
    }
    std::string expected = kind.access == Access::ReadOnly ? "has_read" : "has_write";
    if (kind.share == ShareMode::DenyReadWrite) expected += " deny_read";
    if (kind.share != ShareMode::DenyNone) expected += " deny_write";
    expected += " held";
    EXPECT_EQ(seen, expected);
  }
}

// Directory::Create makes a file only where nothing stands, and never opens
// or follows what does.
TEST_F(PosixPlatformTest, CreateMakesAnEmptyFileOnlyWhereNothingStands) {
  ASSERT_EQ(symlink("TARGET", dir.File("LINK").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("FIFO").c_str(), 0600), 0);
  struct Case {
    std::string name;
    int result;
    FailureClass failure;
  } cases[] = {
      {dir.File("NEW"), 0, FailureClass::Other},
      {file, 1, FailureClass::Other},              // its contents stay
      {dir.File("LINK"), 1, FailureClass::Other},  // TARGET is not made
      {dir.File("FIFO"), 1, FailureClass::Other},  // not opened, so no wait
      {dir.File("no/such"), -1, FailureClass::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileError failure;
    const int made = nodex::CreateByName(system, c.name.c_str(), &failure);
    EXPECT_EQ(made, c.result);
    if (made < 0) {
      EXPECT_EQ(failure.failure_class, c.failure);
    }
  }
  EXPECT_EQ(ReadFile(dir.File("NEW")), "");
  EXPECT_EQ(ReadFile(file), "contents\n");
  EXPECT_EQ(ListDir(dir.path()), "FIFO LINK NEW ROUTE.CFG");
}

// ---- Delete, replace ----

TEST_F(PosixPlatformTest, DeleteAndReplaceRefusedWhileAnotherProcessHolds) {
  const std::string other = dir.File("OTHER");
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    auto holder = HoldIn(file, kind);
    ASSERT_NE(holder, nullptr);
    FileError failure;
    EXPECT_EQ(RemoveFile(file, &failure), -1);
    EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
    WriteFile(other, "other\n");
    EXPECT_EQ(ReplaceFile(other, file, &failure), -1);  // held target
    EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
    EXPECT_EQ(ReplaceFile(file, other, &failure), -1);  // held source
    EXPECT_EQ(ReadFile(file), "contents\n");
    EXPECT_EQ(ReadFile(other), "other\n");

    holder->Kill();
    EXPECT_EQ(RemoveFile(file, nullptr), 0);
    EXPECT_EQ(ListDir(dir.path()), "OTHER");
    WriteFile(file, "contents\n");
  }
}

TEST_F(PosixPlatformTest, DeleteByAnotherProcessRefusedWhileThisOneHolds) {
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    const std::unique_ptr<File> opened = Open(file, kind);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(ActInAnotherProcess({"--remove", file}), "refused AccessDenied\n");
    EXPECT_TRUE(Exists(file));
  }
  EXPECT_EQ(ActInAnotherProcess({"--remove", file}), "done\n");
  EXPECT_EQ(ListDir(dir.path()), "");
}

TEST_F(PosixPlatformTest, DeletingAFileKeepsItFromBeingOpened) {
  // While a delete has the file open to check it, an open must not slip in;
  // here the delete's mark is made by hand and left standing.
  int marker = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(marker, 0);
  struct flock deleting {};
  deleting.l_type = F_RDLCK;
  deleting.l_whence = SEEK_SET;
  deleting.l_start = kShareLockBase + 5 * kShareFlagSpan;  // the deleting flag
  deleting.l_len = 1;
  ASSERT_EQ(fcntl(marker, F_OFD_SETLK, &deleting), 0);
  FileError failure;
  EXPECT_EQ(Open(file, kKinds[0], &failure), nullptr);
  EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
  close(marker);
  EXPECT_NE(Open(file, kKinds[0]), nullptr);
}

TEST_F(PosixPlatformTest, DeleteOfASymbolicLinkRemovesOnlyTheLink) {
  const std::string link = dir.File("LINK");
  ASSERT_EQ(symlink("ROUTE.CFG", link.c_str()), 0);
  auto holder = HoldIn(file, kKinds[5]);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(RemoveFile(link, nullptr), 0);
  EXPECT_EQ(ListDir(dir.path()), "ROUTE.CFG");
}

TEST_F(PosixPlatformTest, DeleteFailures) {
  struct Case {
    std::string name;
    FailureClass failure;
  } cases[] = {
      {dir.File("missing"), FailureClass::NotFound},
      {dir.File("no/such"), FailureClass::NotFound},
      {dir.File("ROUTE.CFG/below"), FailureClass::NotFound},
      {dir.path(), FailureClass::Other},  // a directory is not deleted as a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileError failure;
    EXPECT_EQ(RemoveFile(c.name, &failure), -1);
    EXPECT_EQ(failure.failure_class, c.failure);
  }
}

TEST_F(PosixPlatformTest, ReplacePutsTheNewFileInPlace) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  FileError failure;
  EXPECT_EQ(ReplaceFile(temporary, file, &failure), 0);
  EXPECT_EQ(ReadFile(file), "rewritten\n");
  EXPECT_EQ(ListDir(dir.path()), "ROUTE.CFG");

  // A missing target is no obstacle; a missing source is.
  WriteFile(temporary, "again\n");
  EXPECT_EQ(ReplaceFile(temporary, dir.File("FRESH"), &failure), 0);
  EXPECT_EQ(ReadFile(dir.File("FRESH")), "again\n");
  EXPECT_EQ(ReplaceFile(temporary, file, &failure), -1);
  EXPECT_EQ(failure.failure_class, FailureClass::NotFound);
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

TEST_F(PosixPlatformTest, ReplaceByAnotherProcessRefusedWhileTheTargetIsHeld) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  std::unique_ptr<File> opened = Open(file, kKinds[2]);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(ActInAnotherProcess({"--replace", temporary, file}), "refused AccessDenied\n");
  opened.reset();
  EXPECT_EQ(ActInAnotherProcess({"--replace", temporary, file}), "done\n");
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

// ---- Names that are not what they seem ----

TEST_F(PosixPlatformTest, OpensOfExistingFilesRefuseWhatIsNotARegularFileAtOnce) {
  const std::string victim = dir.File("VICTIM");
  WriteFile(victim, "victim\n");
  struct Case {
    Planted what;
    Reason reason;
  } cases[] = {
      {Planted::Symlink, Reason::Link},      {Planted::DanglingSymlink, Reason::Link},
      {Planted::Fifo, Reason::NotRegular},   {Planted::Directory, Reason::NotRegular},
      {Planted::Device, Reason::NotRegular},
  };
  for (const Case& c : cases) {
    const std::string name = dir.File("PLANTED");
    std::filesystem::remove_all(name);
    if (!Plant(c.what, name, victim)) continue;  // no device nodes here
    for (Creation creation : {Creation::ExistingOnly, Creation::CreateIfMissing}) {
      for (const OpenKind& kind : kKinds) {
        SCOPED_TRACE(std::string(kind.label) + " of " + Describe(c.what));
        FileError error;
        // A FIFO without a writer would hang a blocking open: it must not.
        EXPECT_EQ(OpenAs(name, kind.access, creation, kind.share, &error), nullptr);
        EXPECT_EQ(error.failure_class, FailureClass::Other);
        EXPECT_EQ(error.reason, c.reason);
      }
    }
    EXPECT_FALSE(Exists(victim + ".missing"));  // nothing created at a link's target
  }
  EXPECT_EQ(ReadFile(victim), "victim\n");
}

TEST_F(PosixPlatformTest, NewInPlacePutsANewPrivateFileInPlaceOfWhateverStoodThere) {
  const std::string victim = dir.File("VICTIM");
  const std::string name = dir.File("ROUTE.TMP");
  for (Planted what : {Planted::Symlink, Planted::DanglingSymlink, Planted::HardLink, Planted::Fifo,
                       Planted::Device}) {
    SCOPED_TRACE(Describe(what));
    WriteFile(victim, "victim\n");
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    const FileFacts before = FactsOf(victim);
    if (!Plant(what, name, victim)) continue;
    // The umask must not matter: the new file is its owner's alone.
    const mode_t old_umask = umask(0);
    FileError error;
    std::unique_ptr<File> made =
        OpenAs(name, Access::WriteOnly, Creation::NewInPlace, ShareMode::DenyReadWrite, &error);
    umask(old_umask);
    ASSERT_NE(made, nullptr) << DescribeError(error);
    ASSERT_EQ(made->Write("new\n", 4, nullptr), 0);
    struct stat opened;
    ASSERT_EQ(lstat(name.c_str(), &opened), 0);
    EXPECT_TRUE(S_ISREG(opened.st_mode));
    EXPECT_EQ(opened.st_mode & 07777, 0600u);
    EXPECT_EQ(opened.st_nlink, 1u);
    made.reset();
    EXPECT_EQ(ReadFile(name), "new\n");
    // A hard link at the name is gone, its file left alone.
    EXPECT_EQ(FactsOf(victim), before);
    EXPECT_FALSE(Exists(victim + ".missing"));
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
}

TEST_F(PosixPlatformTest, NewInPlaceRefusesADirectoryAndWaitsForAHolder) {
  const std::string name = dir.File("ROUTE.TMP");
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  FileError error;
  EXPECT_EQ(OpenAs(name, Access::WriteOnly, Creation::NewInPlace, ShareMode::DenyReadWrite, &error),
            nullptr);
  EXPECT_EQ(error.failure_class, FailureClass::Other);
  ASSERT_EQ(rmdir(name.c_str()), 0);

  // A file that another process holds is another run's temporary file: its
  // name is not taken from under it.
  WriteFile(name, "theirs\n");
  auto holder = HoldIn(name, kKinds[1]);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(OpenAs(name, Access::WriteOnly, Creation::NewInPlace, ShareMode::DenyReadWrite, &error),
            nullptr);
  EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
  EXPECT_EQ(ReadFile(name), "theirs\n");
}

TEST_F(PosixPlatformTest, AFileHeldOutsideTheProtocolSeesNothingOfTheNewOne) {
  const std::string name = dir.File("ROUTE.TMP");
  WriteFile(name, "planted\n");
  const int spy = open(name.c_str(), O_RDWR | O_CLOEXEC);  // no share mode: outside the layer
  ASSERT_GE(spy, 0);
  std::unique_ptr<File> made =
      OpenAs(name, Access::WriteOnly, Creation::NewInPlace, ShareMode::DenyReadWrite);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->Write("secret\n", 7, nullptr), 0);
  made.reset();
  ASSERT_EQ(write(spy, "spy", 3), 3);  // writes into the old file, not the new one
  char seen[64] = {};
  EXPECT_EQ(pread(spy, seen, sizeof seen, 0), 8);
  EXPECT_STREQ(seen, "spynted\n");
  close(spy);
  EXPECT_EQ(ReadFile(name), "secret\n");
}

TEST_F(PosixPlatformTest, OwnHoldsDoNotRefuseTheirOwnReplaceOrRemove) {
  const std::string temporary = dir.File("ROUTE.TMP");
  std::unique_ptr<File> route = Open(file, kKinds[2]);  // DenyWrite read, like the pass
  std::unique_ptr<File> temp =
      OpenAs(temporary, Access::WriteOnly, Creation::NewInPlace, ShareMode::DenyReadWrite);
  ASSERT_NE(route, nullptr);
  ASSERT_NE(temp, nullptr);
  ASSERT_EQ(temp->Write("rewritten\n", 10, nullptr), 0);
  // Another process's replace is refused while the route is held...
  WriteFile(dir.File("OTHER"), "other\n");
  EXPECT_EQ(ActInAnotherProcess({"--replace", dir.File("OTHER"), file}), "refused AccessDenied\n");
  // ... and a reader elsewhere refuses ours.
  auto reader = HoldIn(file, kKinds[0]);
  ASSERT_NE(reader, nullptr);
  FileError error;
  EXPECT_EQ(ReplaceFile(temporary, file, &error, temp.get(), route.get()), -1);
  EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
  reader->Kill();
  ASSERT_EQ(ReplaceFile(temporary, file, &error, temp.get(), route.get()), 0);
  // The holds stay the caller's, to let go of.
  temp.reset();
  route.reset();
  EXPECT_EQ(ReadFile(file), "rewritten\n");
  EXPECT_EQ(ListDir(dir.path()), "OTHER ROUTE.CFG");

  std::unique_ptr<File> held = Open(file, kKinds[5]);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(RemoveFile(file, nullptr, held.get()), 0);
  held.reset();
  EXPECT_EQ(ListDir(dir.path()), "OTHER");
}

TEST_F(PosixPlatformTest, ReplaceAndRemoveThroughHoldsNoticeANameThatWasReplaced) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  const std::string newer = dir.File("NEWER");
  for (bool swap_target : {true, false}) {
    SCOPED_TRACE(swap_target ? "routing file replaced" : "temporary file replaced");
    WriteFile(file, "contents\n");
    std::unique_ptr<File> route = Open(file, kKinds[2]);
    std::unique_ptr<File> temp = Open(temporary, kKinds[1]);
    ASSERT_NE(route, nullptr);
    ASSERT_NE(temp, nullptr);
    // A program outside the protocol renames its own file over one of them.
    WriteFile(newer, "theirs\n");
    ASSERT_EQ(rename(newer.c_str(), (swap_target ? file : temporary).c_str()), 0);
    FileError error;
    EXPECT_EQ(ReplaceFile(temporary, file, &error, temp.get(), route.get()), -1);
    EXPECT_EQ(error.reason, Reason::Moved);
    EXPECT_EQ(ReadFile(swap_target ? file : temporary), "theirs\n");
    EXPECT_EQ(
        RemoveFile(swap_target ? file : temporary, &error, swap_target ? route.get() : temp.get()),
        -1);
    EXPECT_EQ(error.reason, Reason::Moved);
    WriteFile(temporary, "rewritten\n");
  }
}

// A program outside the protocol that writes into the held routing file in
// place leaves its name and file as they were, but not its size or times:
// the replace sees it and leaves both names alone.
TEST_F(PosixPlatformTest, ReplaceNoticesAHeldTargetWrittenIntoSinceItsOpen) {
  const std::string temporary = dir.File("ROUTE.TMP");
  struct Row {
    const char* what;
    std::function<void(const std::string&)> write;
  } rows[] = {
      {"a line appended",
       [](const std::string& name) {
         const int fd = open(name.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "more\n", 5), 5);
         close(fd);
       }},
      {"the same size written over, the modification time set back",
       [](const std::string& name) {
         struct stat before;
         ASSERT_EQ(stat(name.c_str(), &before), 0);
         WriteFile(name, "CONTENTS\n");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(file, "contents\n");
    WriteFile(temporary, "rewritten\n");
    std::unique_ptr<File> route = Open(file, kKinds[2]);
    std::unique_ptr<File> temp = Open(temporary, kKinds[1]);
    ASSERT_NE(route, nullptr);
    ASSERT_NE(temp, nullptr);
    row.write(file);
    const std::string written = ReadFile(file);
    FileError error;
    EXPECT_EQ(ReplaceFile(temporary, file, &error, temp.get(), route.get()), -1);
    EXPECT_EQ(error.reason, Reason::Moved);
    EXPECT_EQ(ReadFile(file), written);
    ASSERT_TRUE(Exists(temporary));
    EXPECT_EQ(ReadFile(temporary), "rewritten\n");
  }
}

TEST_F(PosixPlatformTest, ResolveFollowsOwnLinksOnlyOnEveryComponent) {
  std::filesystem::create_directories(dir.File("sub/deeper"));
  WriteFile(dir.File("sub/deeper/TARGET"), "target\n");
  ASSERT_EQ(symlink("deeper/TARGET", dir.File("sub/RELATIVE").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("sub/RELATIVE").c_str(), dir.File("ABSOLUTE").c_str()), 0);
  ASSERT_EQ(symlink("sub/RELATIVE", dir.File("CHAIN").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.File("SUBLINK").c_str()), 0);
  ASSERT_EQ(symlink("LOOP2", dir.File("LOOP1").c_str()), 0);
  ASSERT_EQ(symlink("LOOP1", dir.File("LOOP2").c_str()), 0);
  ASSERT_EQ(symlink("sub/deeper/TARGET", dir.File("FOREIGN").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.File("FOREIGNDIR").c_str()), 0);
  const bool foreign = lchown(dir.File("FOREIGN").c_str(), 65534, 65534) == 0 &&
                       lchown(dir.File("FOREIGNDIR").c_str(), 65534, 65534) == 0;
  const std::string target = dir.File("sub/deeper/TARGET");
  struct Case {
    std::string name;
    LastLink last;
    int code;              // 0 resolved, else the system's error number
    std::string resolved;  // the name the walk arrived at, or where it stopped
  } cases[] = {
      {file, LastLink::Followed, 0, file},
      {dir.File("missing"), LastLink::Followed, 0, dir.File("missing")},  // for the open to report
      {dir.File("sub/RELATIVE"), LastLink::Followed, 0, target},
      {dir.File("ABSOLUTE"), LastLink::Followed, 0, target},
      {dir.File("CHAIN"), LastLink::Followed, 0, target},
      {dir.File("SUBLINK/deeper/TARGET"), LastLink::Kept, 0, target},   // a directory's link
      {dir.File("ABSOLUTE"), LastLink::Kept, 0, dir.File("ABSOLUTE")},  // kept as it is
      {dir.File("LOOP1"), LastLink::Followed, ELOOP, ""},
      {dir.File("ROUTE.CFG/below"), LastLink::Kept, ENOTDIR, file},
      {dir.File("missing/below"), LastLink::Kept, ENOENT, dir.File("missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedName placed;
    FileError error;
    ASSERT_EQ(system.Resolve(nullptr, c.name.c_str(), c.last, &placed, &error),
              c.code == 0 ? 0 : -1);
    if (c.code != 0) {
      EXPECT_EQ(error.reason, Reason::System);
      EXPECT_EQ(error.system_code, c.code);
      EXPECT_EQ(placed.directory, nullptr);
      if (!c.resolved.empty()) {
        EXPECT_EQ(placed.name(), c.resolved);
      }
      continue;
    }
    EXPECT_EQ(std::filesystem::path(placed.name()).lexically_normal(),
              std::filesystem::path(c.resolved).lexically_normal());
    // The entry is found through the directory's handle.
    if (c.resolved == target) {
      const std::unique_ptr<File> opened =
          placed.directory->Open(placed.entry.c_str(), Access::ReadOnly, Creation::ExistingOnly,
                                 ShareMode::DenyNone, nullptr);
      ASSERT_NE(opened, nullptr);
      char read_back[16] = {};
      EXPECT_EQ(opened->ReadAt(read_back, sizeof read_back, 0, nullptr), 7);
    }
  }
  // The name in messages is the name as written, its separators single,
  // whether the directories were opened at once or one by one after a link.
  for (const std::string& written :
       {dir.File("sub//deeper/./TARGET"), dir.File("SUBLINK//deeper/./TARGET")}) {
    SCOPED_TRACE(written);
    ResolvedName placed;
    ASSERT_EQ(system.Resolve(nullptr, written.c_str(), LastLink::Followed, &placed, nullptr), 0);
    EXPECT_EQ(placed.name(), dir.File("sub/deeper/./TARGET"));
  }
  if (foreign && geteuid() == 0) {
    // Another user's link leads nowhere, at the end or on the way, followed
    // or not at the end.
    for (const std::string& name : {dir.File("FOREIGN"), dir.File("FOREIGNDIR/deeper/TARGET")}) {
      SCOPED_TRACE(name);
      ResolvedName placed;
      FileError error;
      EXPECT_EQ(system.Resolve(nullptr, name.c_str(), LastLink::Followed, &placed, &error), -1);
      EXPECT_EQ(error.reason, Reason::Link);
      EXPECT_EQ(placed.link_owner, 65534);
      EXPECT_EQ(placed.name().substr(0, dir.File("FOREIGN").size()), dir.File("FOREIGN"));
    }
  }
}

TEST_F(PosixPlatformTest, CopyAccessGivesTheNewFileNoMoreThanTheOldOne) {
  const std::string temporary = dir.File("ROUTE.TMP");
  for (mode_t mode : {0600, 0640, 0444, 0755, 02750}) {
    SCOPED_TRACE(mode);
    // chown clears the set-group-ID bit, so it goes first.
    const bool owner_changed = chown(file.c_str(), 65534, 65534) == 0;
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    std::unique_ptr<File> route = Open(file, kKinds[0]);
    std::unique_ptr<File> temp =
        OpenAs(temporary, Access::WriteOnly, Creation::NewInPlace, ShareMode::DenyReadWrite);
    ASSERT_NE(route, nullptr);
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(temp->CopyAccessFrom(*route, nullptr, nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat(temporary.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (owner_changed) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
  }
}

// ---- Files close themselves ----

// The descriptors of this process, by the kernel's list.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Every file and directory the layer hands out closes when it is destroyed,
// and every way the layer can fail, early or late in an operation, leaves
// nothing open behind.
TEST_F(PosixPlatformTest, NothingIsLeftOpenWhateverBecomesOfTheCalls) {
  const std::string victim = dir.File("VICTIM");
  WriteFile(victim, "victim\n");
  const std::pair<Planted, std::string> planted[] = {{Planted::Symlink, dir.File("LINK")},
                                                     {Planted::DanglingSymlink, dir.File("GONE")},
                                                     {Planted::Fifo, dir.File("FIFO")},
                                                     {Planted::Directory, dir.File("DIR")}};
  for (const auto& [what, name] : planted) ASSERT_TRUE(Plant(what, name, victim));
  WriteFile(dir.File("HELD"), "held\n");
  auto holder = HoldIn(dir.File("HELD"), kKinds[5]);
  ASSERT_NE(holder, nullptr);
  const std::size_t before = OpenDescriptors();
  {
    // Granted, and then destroyed.
    std::unique_ptr<File> reading = Open(file, kKinds[0]);
    std::unique_ptr<File> writing =
        OpenAs(dir.File("NEW"), Access::WriteOnly, Creation::NewInPlace, ShareMode::DenyReadWrite);
    ASSERT_NE(reading, nullptr);
    ASSERT_NE(writing, nullptr);
    EXPECT_EQ(writing->CopyAccessFrom(*reading, nullptr, nullptr), 0);
    ResolvedName placed;
    ASSERT_EQ(system.Resolve(nullptr, file.c_str(), LastLink::Followed, &placed, nullptr), 0);
    EXPECT_GT(OpenDescriptors(), before);
  }
  EXPECT_EQ(OpenDescriptors(), before) << "a granted file or directory stayed open";
  // Refused at every step of an open: no such name, not a regular file, a
  // link, another process's hold, a new file in place of a held one.
  for (const std::string& name : {dir.File("missing"), dir.File("LINK"), dir.File("GONE"),
                                  dir.File("FIFO"), dir.File("DIR"), dir.File("HELD")}) {
    SCOPED_TRACE(name);
    for (Creation creation :
         {Creation::ExistingOnly, Creation::CreateIfMissing, Creation::NewInPlace}) {
      if (name == dir.File("missing") && creation != Creation::ExistingOnly) continue;
      for (Access access : {Access::ReadOnly, Access::WriteOnly}) {
        (void)OpenAs(name, access, creation, ShareMode::DenyReadWrite);
      }
    }
    (void)RemoveFile(name, nullptr);
    WriteFile(dir.File("SOURCE"), "source\n");
    (void)ReplaceFile(dir.File("SOURCE"), name, nullptr);
  }
  // Refused deletes and replaces through holds of this process's own.
  {
    std::unique_ptr<File> route = Open(file, kKinds[2]);
    WriteFile(dir.File("MOVED"), "moved\n");
    ASSERT_EQ(rename(dir.File("MOVED").c_str(), file.c_str()), 0);  // outside the protocol
    EXPECT_EQ(RemoveFile(file, nullptr, route.get()), -1);
    EXPECT_EQ(ReplaceFile(dir.File("HELD"), file, nullptr, nullptr, route.get()), -1);
  }
  // Resolutions that fail on the way.
  ResolvedName placed;
  EXPECT_EQ(system.Resolve(nullptr, dir.File("missing/below").c_str(), LastLink::Followed, &placed,
                           nullptr),
            -1);
  EXPECT_EQ(system.Resolve(nullptr, dir.File("ROUTE.CFG/below").c_str(), LastLink::Followed,
                           &placed, nullptr),
            -1);
  EXPECT_EQ(OpenDescriptors(), before) << "a failed call left something open";
}

// ---- Failure classes ----

// The pauses within one attempt go through the platform, which a test's
// platform counts instead of spending: a directory that another open keeps
// locked is polled 100 times before the act gives up, and a share-mode
// conflict is tested again 3 times before it is reported.
TEST(PosixPausesTest, GoThroughThePlatform) {
  nodex::TempDir dir;
  {
    test::CountingPlatform platform;
    UniqueFd holder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
    UniqueFd directory(open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    LockedDirectory locked(platform);
    FileError error;
    EXPECT_EQ(locked.Lock(directory.get(), &error), -1);
    EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    EXPECT_EQ(error.reason, Reason::DirectoryHeld);
    EXPECT_EQ(platform.pauses, 100);
    EXPECT_EQ(platform.waits, 0);
  }
  {
    test::CountingPlatform platform;
    nodex::WriteFile(dir.File("HELD"), "x");
    UniqueFd reader(open(dir.File("HELD").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd writer(open(dir.File("HELD").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(SetThenTest(platform, reader.get(), true, kHasRead | kDenyWrite | kHeld, kHasWrite),
              LockOutcome::Granted);
    EXPECT_EQ(platform.pauses, 0);
    EXPECT_EQ(SetThenTest(platform, writer.get(), false, kHasWrite | kHeld, kDenyWrite),
              LockOutcome::Conflict);
    EXPECT_EQ(platform.pauses, 3);
    EXPECT_EQ(platform.waits, 0);
  }
}

TEST(FailureClassFromErrnoTest, Table) {
  struct Case {
    int error;
    FailureClass failure;
  } cases[] = {
      {ENOENT, FailureClass::NotFound},
      {ENOTDIR, FailureClass::NotFound},
      // Permanent: only another process's hold is waited for, and the layer
      // reports that itself.
      {ENAMETOOLONG, FailureClass::Other},
      {EACCES, FailureClass::Other},
      {EPERM, FailureClass::Other},
      {ELOOP, FailureClass::Other},
      {EISDIR, FailureClass::Other},
      {EROFS, FailureClass::Other},
      {ENOSPC, FailureClass::Other},
      {EMFILE, FailureClass::Other},
      {ENOMEM, FailureClass::Other},
      {EAGAIN, FailureClass::Other},
      {EIO, FailureClass::Other},
      {0, FailureClass::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureClassFromErrno(c.error), c.failure) << std::strerror(c.error);
  }
}

}  // namespace
}  // namespace kestrane::test
