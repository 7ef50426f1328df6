// The POSIX platform: share modes both ways across real processes and within
// one, opens that never follow a link or wait, deletes, renames and the
// replace refused while a file is held, and the failure classes of errno.
#include "support/platform_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/hold.h"
#include "support/process.h"
#include "support/share_lock.h"
#include "support/temp_dir.h"

namespace kestrane::testing {
namespace {

// One kind of open: the share mode and the access, with hold_file's words
// for them.
struct OpenKind {
  ShareMode share;
  Access access;
  const char* share_arg;
  const char* access_arg;
  const char* label;
};

constexpr OpenKind kKinds[6] = {
    {ShareMode::DenyNone, Access::ReadOnly, "none", "r", "DenyNone read"},
    {ShareMode::DenyNone, Access::WriteOnly, "none", "w", "DenyNone write"},
    {ShareMode::DenyWrite, Access::ReadOnly, "write", "r", "DenyWrite read"},
    {ShareMode::DenyWrite, Access::WriteOnly, "write", "w", "DenyWrite write"},
    {ShareMode::DenyReadWrite, Access::ReadOnly, "readwrite", "r", "DenyReadWrite read"},
    {ShareMode::DenyReadWrite, Access::WriteOnly, "readwrite", "w", "DenyReadWrite write"},
};

// The share-mode table: row = the open already held, column = the open
// asked for next, both in kKinds order. 1 granted, 0 refused.
constexpr int kGranted[6][6] = {
    {1, 1, 1, 1, 0, 0},  // DenyNone read: refuses only those that deny reading
    {1, 1, 0, 0, 0, 0},  // DenyNone write: refuses those that deny writing
    {1, 0, 1, 0, 0, 0},  // DenyWrite read: readers that let it read
    {1, 0, 0, 0, 0, 0},  // DenyWrite write: only a DenyNone reader
    {0, 0, 0, 0, 0, 0},  // DenyReadWrite read: nobody
    {0, 0, 0, 0, 0, 0},  // DenyReadWrite write: nobody
};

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

// hold_file holding the file in another process until killed, and its
// word on one more open of it.
std::unique_ptr<Child> HoldIn(const std::string& name, const OpenKind& kind) {
  return Hold(name, kind.access_arg, kind.share_arg);
}

std::string Probe(const std::string& name, const OpenKind& kind) {
  return ProbeOpen(name, kind.access_arg, kind.share_arg);
}

// What hold_file prints for a delete, rename or replace (--remove, ...).
std::string ActIn(const std::vector<std::string>& args) {
  std::vector<std::string> argv{HOLD_FILE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv).output;
}

// Ends a holder with SIGKILL and reaps it; its hold is gone after this.
void KillHolder(Child& holder) {
  holder.Kill(SIGKILL);
  holder.Wait();
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  PosixPlatformTest() { WriteFile(file, "contents\n"); }

  TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
};

// ---- Share modes ----

TEST_F(PosixPlatformTest, ShareModeTableAgainstAHolderInAnotherProcess) {
  for (int held = 0; held < 6; ++held) {
    auto holder = HoldIn(file, kKinds[held]);
    ASSERT_NE(holder, nullptr) << kKinds[held].label;
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(std::string("held ") + kKinds[held].label + ", asked " + kKinds[asked].label);
      FileError failure;
      int handle = Open(file, kKinds[asked], &failure);
      if (kGranted[held][asked]) {
        EXPECT_GE(handle, 0);
      } else {
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
      }
      CloseHandle(handle);
    }
  }
}

TEST_F(PosixPlatformTest, ShareModeTableMirroredOtherProcessAsks) {
  for (int held = 0; held < 6; ++held) {
    int handle = Open(file, kKinds[held]);
    ASSERT_GE(handle, 0) << kKinds[held].label;
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(std::string("held ") + kKinds[held].label + ", asked " + kKinds[asked].label);
      EXPECT_EQ(Probe(file, kKinds[asked]),
                kGranted[held][asked] ? "held" : "refused AccessDenied");
    }
    CloseHandle(handle);
  }
}

// Open-file-description locks conflict between two opens of one process
// too, so the same rules hold for a process against itself.
TEST_F(PosixPlatformTest, ShareModeTableWithinOneProcess) {
  for (int held = 0; held < 6; ++held) {
    int holder = Open(file, kKinds[held]);
    ASSERT_GE(holder, 0);
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(std::string("held ") + kKinds[held].label + ", asked " + kKinds[asked].label);
      int handle = Open(file, kKinds[asked]);
      EXPECT_EQ(handle >= 0, kGranted[held][asked] == 1);
      CloseHandle(handle);
    }
    CloseHandle(holder);
  }
}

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
  KillHolder(*holder);
  int handle = Open(file, kKinds[5]);
  EXPECT_GE(handle, 0);
  CloseHandle(handle);
}

TEST_F(PosixPlatformTest, RefusedCreateOrTruncateLeavesTheFileAlone) {
  auto holder = HoldIn(file, kKinds[2]);  // a reader that denies writing
  ASSERT_NE(holder, nullptr);
  FileError failure;
  EXPECT_EQ(system.Open(file.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                        ShareMode::DenyReadWrite, &failure),
            -1);
  EXPECT_EQ(failure.failure_class, FailureClass::AccessDenied);
  EXPECT_EQ(ReadFile(file), "contents\n");

  KillHolder(*holder);
  int handle = system.Open(file.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                           ShareMode::DenyReadWrite, nullptr);
  ASSERT_GE(handle, 0);
  CloseHandle(handle);
  EXPECT_EQ(ReadFile(file), "");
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
       FailureClass::NotFound},  // too long for any file name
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

    KillHolder(*holder);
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
    EXPECT_EQ(ActIn({"--remove", file}), "refused AccessDenied\n");
    EXPECT_EQ(ActIn({"--rename", file, renamed}), "refused\n");
    EXPECT_TRUE(Exists(file));
    CloseHandle(handle);
  }
  EXPECT_EQ(ActIn({"--rename", file, renamed}), "done\n");
  EXPECT_EQ(ActIn({"--remove", renamed}), "done\n");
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

  TempDir elsewhere;  // another directory, locked beside this one
  const std::string moved = elsewhere.File("MOVED");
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
  EXPECT_EQ(ActIn({"--replace", temporary, file}), "refused AccessDenied\n");
  CloseHandle(handle);
  EXPECT_EQ(ActIn({"--replace", temporary, file}), "done\n");
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

// ---- Failure classes ----

TEST(FailureClassFromErrnoTest, Table) {
  struct Case {
    int error;
    FailureClass failure;
  } cases[] = {
      {ENOENT, FailureClass::NotFound},
      {ENOTDIR, FailureClass::NotFound},
      {ENAMETOOLONG, FailureClass::NotFound},
      {EACCES, FailureClass::AccessDenied},
      {EPERM, FailureClass::AccessDenied},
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
}  // namespace kestrane::testing
