// The POSIX platform: the lock protocol's corners (many write-only holders,
// a killed holder, a whole-file lock of a program outside the protocol),
// opens that never follow a link or wait, deletes, renames and the replace
// refused while a file is held, and the failure classes of errno. The
// share-mode table itself is in share_modes_test.cc.
#include "support/platform_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nodex/temp_dir.h"
#include "support/share_lock.h"
#include "testutil/hold.h"
#include "testutil/planted.h"
#include "testutil/process.h"
#include "testutil/share_kinds.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ListDir;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

Platform& system = Platform::System();

int Open(const std::string& name, const OpenKind& kind, FileError* error = nullptr) {
  return system.Open(name.c_str(), kind.access, Creation::ExistingOnly, kind.share, error);
}

void CloseHandle(int handle) { system.Close(handle); }

// One delete, rename or replace in this process, with nothing of its own held.
int RemoveFile(const std::string& name, FileError* error) {
  int no_hold = -1;
  return system.Remove(name.c_str(), &no_hold, error);
}
int RenameFile(const std::string& old_name, const std::string& new_name) {
  return system.Rename(old_name.c_str(), new_name.c_str(), nullptr);
}
int ReplaceFile(const std::string& source, const std::string& target, FileError* error) {
  int no_source_hold = -1;
  int no_target_hold = -1;
  return system.Replace(source.c_str(), &no_source_hold, target.c_str(), &no_target_hold, error);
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
  std::vector<int> handles;
  for (int i = 0; i < 8; ++i) {
    handles.push_back(Open(file, kKinds[i % 2]));
    ASSERT_GE(handles.back(), 0) << i;
  }
  EXPECT_EQ(Probe(file, kKinds[0]), "held");
  EXPECT_EQ(Probe(file, kKinds[2]), "refused AccessDenied");  // they write
  for (int handle : handles) CloseHandle(handle);
  EXPECT_EQ(Probe(file, kKinds[5]), "held");
}

TEST_F(PosixPlatformTest, HolderKilledWithSigkillReleasesItsHold) {
  auto holder = HoldIn(file, kKinds[5]);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(Open(file, kKinds[0]), -1);
  holder->Kill();
  int handle = Open(file, kKinds[5]);
  EXPECT_GE(handle, 0);
  CloseHandle(handle);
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
    EXPECT_EQ(Open(file, kind, &failure), -1) << kind.label;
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
    int handle = system.Open(c.name.c_str(), c.access, c.creation, ShareMode::DenyNone, &failure);
    EXPECT_EQ(handle >= 0, c.expect_handle == 1);
    if (handle < 0) {
      EXPECT_EQ(failure.failure_class, c.failure);
    }
    CloseHandle(handle);
  }
  EXPECT_EQ(ReadFile(dir.File("new")), "");
}

TEST_F(PosixPlatformTest, CreateIfMissingKeepsContentsAndHandlesAreCloseOnExec) {
  int handle = system.Open(file.c_str(), Access::WriteOnly, Creation::CreateIfMissing,
                           ShareMode::DenyNone, nullptr);
  ASSERT_GE(handle, 0);
  EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  CloseHandle(handle);
  EXPECT_EQ(ReadFile(file), "contents\n");
}

TEST_F(PosixPlatformTest, ReadAtReadsWhatIsThereAndStopsAtTheEnd) {
  WriteFile(file, "0123456789");
  int handle = Open(file, kKinds[2]);
  ASSERT_GE(handle, 0);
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
    std::int64_t got = system.ReadAt(handle, buffer, c.count, c.offset, nullptr);
    EXPECT_EQ(got, c.result);
    if (got > 0) {
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), c.bytes);
    }
  }
  CloseHandle(handle);
  char buffer[4];
  EXPECT_EQ(system.ReadAt(handle, buffer, sizeof buffer, 0, nullptr), -1);  // closed
}

TEST_F(PosixPlatformTest, ExistsForAnyKindOfName) {
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  EXPECT_TRUE(system.Exists(file.c_str()));
  EXPECT_TRUE(system.Exists(dir.path().c_str()));
  EXPECT_TRUE(system.Exists(dir.File("dangling").c_str()));  // the name is there
  EXPECT_FALSE(system.Exists(dir.File("missing").c_str()));
  EXPECT_FALSE(system.Exists(dir.File("ROUTE.CFG/below").c_str()));
}

// ---- Delete, rename, replace ----

TEST_F(PosixPlatformTest, DeleteAndRenameRefusedWhileAnotherProcessHolds) {
  const std::string other = dir.File("OTHER");
  const std::string renamed = dir.File("RENAMED");
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    auto holder = HoldIn(file, kind);
    ASSERT_NE(holder, nullptr);
    FileError failure;
    EXPECT_EQ(RemoveFile(file, &failure), -1);
    EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
    EXPECT_EQ(RenameFile(file, renamed), -1);
    WriteFile(other, "other\n");
    EXPECT_EQ(ReplaceFile(other, file, &failure), -1);  // held target
    EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
    EXPECT_EQ(ReplaceFile(file, other, &failure), -1);  // held source
    EXPECT_EQ(ReadFile(file), "contents\n");
    EXPECT_EQ(ReadFile(other), "other\n");
    EXPECT_FALSE(Exists(renamed));

    holder->Kill();
    EXPECT_EQ(RenameFile(file, renamed), 0);
    EXPECT_EQ(RemoveFile(renamed, nullptr), 0);
    EXPECT_EQ(ListDir(dir.path()), "OTHER");
    WriteFile(file, "contents\n");
  }
}

TEST_F(PosixPlatformTest, DeleteAndRenameByAnotherProcessRefusedWhileThisOneHolds) {
  const std::string renamed = dir.File("RENAMED");
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    int handle = Open(file, kind);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(ActInAnotherProcess({"--remove", file}), "refused AccessDenied\n");
    EXPECT_EQ(ActInAnotherProcess({"--rename", file, renamed}), "refused\n");
    EXPECT_TRUE(Exists(file));
    CloseHandle(handle);
  }
  EXPECT_EQ(ActInAnotherProcess({"--rename", file, renamed}), "done\n");
  EXPECT_EQ(ActInAnotherProcess({"--remove", renamed}), "done\n");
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
  EXPECT_EQ(Open(file, kKinds[0], &failure), -1);
  EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
  close(marker);
  int handle = Open(file, kKinds[0]);
  EXPECT_GE(handle, 0);
  CloseHandle(handle);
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

TEST_F(PosixPlatformTest, RenameNeverReplaces) {
  const std::string target = dir.File("TARGET");
  WriteFile(target, "target\n");
  EXPECT_EQ(RenameFile(file, target), -1);
  EXPECT_EQ(ReadFile(file), "contents\n");
  EXPECT_EQ(ReadFile(target), "target\n");
  EXPECT_EQ(RenameFile(dir.File("missing"), dir.File("NEW")), -1);

  // Within its directory only: the layer locks the one directory it acts in.
  TempDir elsewhere;
  EXPECT_EQ(RenameFile(file, elsewhere.File("MOVED")), -1);
  const std::string moved = dir.File("MOVED");
  EXPECT_EQ(RenameFile(file, moved), 0);
  EXPECT_EQ(ReadFile(moved), "contents\n");
  EXPECT_FALSE(Exists(file));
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
  int handle = Open(file, kKinds[2]);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ActInAnotherProcess({"--replace", temporary, file}), "refused AccessDenied\n");
  CloseHandle(handle);
  EXPECT_EQ(ActInAnotherProcess({"--replace", temporary, file}), "done\n");
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

// ---- Names that are not what they seem ----

TEST_F(PosixPlatformTest, OpensOfExistingFilesRefuseWhatIsNotARegularFileAtOnce) {
  const std::string victim = dir.File("VICTIM");
  WriteFile(victim, "victim\n");
  struct Case {
    Planted what;
    int code;
  } cases[] = {
      {Planted::Symlink, kErrorLink},      {Planted::DanglingSymlink, kErrorLink},
      {Planted::Fifo, kErrorNotRegular},   {Planted::Directory, kErrorNotRegular},
      {Planted::Device, kErrorNotRegular},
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
        EXPECT_EQ(system.Open(name.c_str(), kind.access, creation, kind.share, &error), -1);
        EXPECT_EQ(error.failure_class, FailureClass::Other);
        EXPECT_EQ(error.code, c.code);
      }
    }
    EXPECT_FALSE(Exists(victim + ".missing"));  // nothing created at a link's target
  }
  EXPECT_EQ(ReadFile(victim), "victim\n");
}

TEST_F(PosixPlatformTest, CreateOrTruncatePutsANewPrivateFileInPlaceOfWhateverStoodThere) {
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
    const int handle = system.Open(name.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                                   ShareMode::DenyReadWrite, &error);
    umask(old_umask);
    ASSERT_GE(handle, 0) << error.code;
    ASSERT_EQ(system.Write(handle, "new\n", 4, nullptr), 0);
    struct stat opened;
    ASSERT_EQ(fstat(handle, &opened), 0);
    EXPECT_TRUE(S_ISREG(opened.st_mode));
    EXPECT_EQ(opened.st_mode & 07777, 0600u);
    EXPECT_EQ(opened.st_nlink, 1u);
    system.Close(handle);
    EXPECT_EQ(ReadFile(name), "new\n");
    // A hard link at the name is gone, its file left alone.
    EXPECT_EQ(FactsOf(victim), before);
    EXPECT_FALSE(Exists(victim + ".missing"));
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
}

TEST_F(PosixPlatformTest, CreateOrTruncateRefusesADirectoryAndWaitsForAHolder) {
  const std::string name = dir.File("ROUTE.TMP");
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  FileError error;
  EXPECT_EQ(system.Open(name.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                        ShareMode::DenyReadWrite, &error),
            -1);
  EXPECT_EQ(error.failure_class, FailureClass::Other);
  ASSERT_EQ(rmdir(name.c_str()), 0);

  // A file that another process holds is another run's temporary file: its
  // name is not taken from under it.
  WriteFile(name, "theirs\n");
  auto holder = HoldIn(name, kKinds[1]);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(system.Open(name.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                        ShareMode::DenyReadWrite, &error),
            -1);
  EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
  EXPECT_EQ(ReadFile(name), "theirs\n");
}

TEST_F(PosixPlatformTest, AFileHeldOutsideTheProtocolSeesNothingOfTheNewOne) {
  const std::string name = dir.File("ROUTE.TMP");
  WriteFile(name, "planted\n");
  const int spy = open(name.c_str(), O_RDWR | O_CLOEXEC);  // no share mode: outside the layer
  ASSERT_GE(spy, 0);
  const int handle = system.Open(name.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                                 ShareMode::DenyReadWrite, nullptr);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(system.Write(handle, "secret\n", 7, nullptr), 0);
  system.Close(handle);
  ASSERT_EQ(write(spy, "spy", 3), 3);  // writes into the old file, not the new one
  char seen[64] = {};
  EXPECT_EQ(pread(spy, seen, sizeof seen, 0), 8);
  EXPECT_STREQ(seen, "spynted\n");
  close(spy);
  EXPECT_EQ(ReadFile(name), "secret\n");
}

TEST_F(PosixPlatformTest, OwnHoldsDoNotRefuseTheirOwnReplaceOrRemove) {
  const std::string temporary = dir.File("ROUTE.TMP");
  int route = Open(file, kKinds[2]);  // DenyWrite read, like the pass
  int temp = system.Open(temporary.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                         ShareMode::DenyReadWrite, nullptr);
  ASSERT_GE(route, 0);
  ASSERT_GE(temp, 0);
  ASSERT_EQ(system.Write(temp, "rewritten\n", 10, nullptr), 0);
  // Another process's replace is refused while the route is held...
  WriteFile(dir.File("OTHER"), "other\n");
  EXPECT_EQ(ActInAnotherProcess({"--replace", dir.File("OTHER"), file}), "refused AccessDenied\n");
  // ... and a reader elsewhere refuses ours.
  auto reader = HoldIn(file, kKinds[0]);
  ASSERT_NE(reader, nullptr);
  FileError error;
  EXPECT_EQ(system.Replace(temporary.c_str(), &temp, file.c_str(), &route, &error), -1);
  EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
  EXPECT_GE(temp, 0);
  EXPECT_GE(route, 0);
  reader->Kill();
  ASSERT_EQ(system.Replace(temporary.c_str(), &temp, file.c_str(), &route, &error), 0);
  EXPECT_EQ(temp, -1);  // both holds ended
  EXPECT_EQ(route, -1);
  EXPECT_EQ(ReadFile(file), "rewritten\n");
  EXPECT_EQ(ListDir(dir.path()), "OTHER ROUTE.CFG");

  int held = Open(file, kKinds[5]);
  ASSERT_GE(held, 0);
  ASSERT_EQ(system.Remove(file.c_str(), &held, nullptr), 0);
  EXPECT_EQ(held, -1);
  EXPECT_EQ(ListDir(dir.path()), "OTHER");
}

TEST_F(PosixPlatformTest, ReplaceAndRemoveThroughHoldsNoticeANameThatWasReplaced) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  const std::string newer = dir.File("NEWER");
  for (bool swap_target : {true, false}) {
    SCOPED_TRACE(swap_target ? "routing file replaced" : "temporary file replaced");
    WriteFile(file, "contents\n");
    int route = Open(file, kKinds[2]);
    int temp = Open(temporary, kKinds[1]);
    ASSERT_GE(route, 0);
    ASSERT_GE(temp, 0);
    // A program outside the protocol renames its own file over one of them.
    WriteFile(newer, "theirs\n");
    ASSERT_EQ(rename(newer.c_str(), (swap_target ? file : temporary).c_str()), 0);
    FileError error;
    EXPECT_EQ(system.Replace(temporary.c_str(), &temp, file.c_str(), &route, &error), -1);
    EXPECT_EQ(error.code, kErrorMoved);
    EXPECT_EQ(ReadFile(swap_target ? file : temporary), "theirs\n");
    EXPECT_EQ(system.Remove((swap_target ? file : temporary).c_str(), swap_target ? &route : &temp,
                            &error),
              -1);
    EXPECT_EQ(error.code, kErrorMoved);
    system.Close(route);
    system.Close(temp);
    WriteFile(temporary, "rewritten\n");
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
    int code;              // 0 resolved, else the error code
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
    ASSERT_EQ(system.Resolve(kWorkingDirectory, c.name.c_str(), c.last, &placed, &error),
              c.code == 0 ? 0 : -1);
    if (c.code != 0) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(placed.directory, -1);
      if (!c.resolved.empty()) {
        EXPECT_EQ(placed.name(), c.resolved);
      }
      continue;
    }
    EXPECT_EQ(std::filesystem::path(placed.name()).lexically_normal(),
              std::filesystem::path(c.resolved).lexically_normal());
    // The entry is found through the directory's handle.
    if (c.resolved == target) {
      const int handle = system.OpenAt(placed.directory, placed.entry.c_str(), Access::ReadOnly,
                                       Creation::ExistingOnly, ShareMode::DenyNone, nullptr);
      ASSERT_GE(handle, 0);
      char read_back[16] = {};
      EXPECT_EQ(system.ReadAt(handle, read_back, sizeof read_back, 0, nullptr), 7);
      system.Close(handle);
    }
    system.Close(placed.directory);
  }
  if (foreign && geteuid() == 0) {
    // Another user's link leads nowhere, at the end or on the way, followed
    // or not at the end.
    for (const std::string& name : {dir.File("FOREIGN"), dir.File("FOREIGNDIR/deeper/TARGET")}) {
      SCOPED_TRACE(name);
      ResolvedName placed;
      FileError error;
      EXPECT_EQ(
          system.Resolve(kWorkingDirectory, name.c_str(), LastLink::Followed, &placed, &error), -1);
      EXPECT_EQ(error.code, kErrorLink);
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
    int route = Open(file, kKinds[0]);
    int temp = system.Open(temporary.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                           ShareMode::DenyReadWrite, nullptr);
    ASSERT_GE(route, 0);
    ASSERT_GE(temp, 0);
    ASSERT_EQ(system.CopyAccess(route, temp, nullptr, nullptr), 0);
    struct stat st;
    ASSERT_EQ(fstat(temp, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (owner_changed) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    system.Close(route);
    system.Close(temp);
  }
}

// ---- Failure classes ----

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
