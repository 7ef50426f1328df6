// The shared file layer: share modes both ways across real processes, deletes
// and renames refused while a file is held, the retry loops counted through
// an injected sleep, the failure classes and SetExtension.
#include "support/shared_file.h"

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
#include "support/text_stream.h"

namespace kestrane::testing {
namespace {

// Counts the waits instead of spending them. `on_wait`, when set, runs at
// each wait with the number of waits so far (1 for the first).
struct CountingSleep {
  int waits = 0;
  std::function<void(int)> on_wait;

  // The returned function holds a pointer to this object, so the CountingSleep has to outlive the
  // retry call it is passed to and must not be copied or moved in between. It also checks that the
  // retry loop asks for the agreed wait each time.
  SleepFunction Function() {
    return [this](int milliseconds) {
      EXPECT_EQ(milliseconds, kRetryWaitMilliseconds);
      ++waits;
      // Runs after the count goes up and before the loop's next attempt, so a hook that ends a
      // hold at wait 2 lets the third attempt through.
      if (on_wait) on_wait(waits);
    };
  }
};

// One kind of open: the share mode and the access, with hold_file's words
// for them.
struct OpenKind {
  ShareMode share;
  Access access;
  // The two words are what another process is told; they must say the same as `share` and
  // `access`, or the tests across processes would compare different opens with one table cell.
  const char* share_arg;
  const char* access_arg;
  const char* label;
};

// The order carries meaning: the share modes come in pairs, with reading at even indexes and
// writing at odd ones. The rows and columns of kGranted follow it, and tests pick kinds by number,
// such as 2 for a reader that denies writing and 5 for a writer that denies everything. Reordering
// breaks both.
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

// Never creates the file, so a refused or failed open leaves nothing behind. Returns the handle,
// or -1 with the class in `failure` when the caller passes one. The caller closes the handle.
int Open(const std::string& name, const OpenKind& kind, FailureClass* failure = nullptr) {
  return OpenShared(name.c_str(), kind.access, Creation::ExistingOnly, kind.share, failure);
}

// hold_file holding the file in another process until killed, and its
// word on one more open of it.
std::unique_ptr<Child> HoldIn(const std::string& name, const OpenKind& kind) {
  // The access word goes before the share word, the reverse of the field order in OpenKind. Both
  // are plain strings, so the compiler would not notice a swap.
  return Hold(name, kind.access_arg, kind.share_arg);
}

// Gives one word or phrase without a line end, "held" or "refused AccessDenied" in these tests,
// while ActIn returns raw output that still ends in a line feed.
std::string Probe(const std::string& name, const OpenKind& kind) {
  return ProbeOpen(name, kind.access_arg, kind.share_arg);
}

// What hold_file prints for a delete, rename or replace (--remove, ...).
std::string ActIn(const std::vector<std::string>& args) {
  // The program's own path comes first, as argv[0], followed by the action and its file names.
  std::vector<std::string> argv{HOLD_FILE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv).output;
}

// Ends a holder with SIGKILL and reaps it; its hold is gone after this.
void KillHolder(Child& holder) {
  // A signal only asks for the process to end. Its locks go when the kernel closes its
  // descriptors, which has happened once the wait returns; without the wait, the next open could
  // still meet the old hold.
  holder.Kill(SIGKILL);
  holder.Wait();
}

// Googletest builds a new fixture for each test, so every test starts with a directory of its own
// that holds just ROUTE.CFG with "contents\n". Several tests compare the whole directory listing
// and rely on that.
class SharedFileTest : public ::testing::Test {
 protected:
  SharedFileTest() { WriteFile(file, "contents\n"); }

  TempDir dir;
  // Has to stay below `dir`: members are initialised in the order they are declared, and this one
  // asks `dir` for its path.
  std::string file = dir.File("ROUTE.CFG");
};

// ---- Share modes ----

TEST_F(SharedFileTest, ShareModeTableAgainstAHolderInAnotherProcess) {
  for (int held = 0; held < 6; ++held) {
    // The holder lives for one pass of the outer loop, because two rows cannot overlap: the
    // DenyWrite reader of row 2 would itself be refused beside the DenyNone writer of row 1.
    auto holder = HoldIn(file, kKinds[held]);
    ASSERT_NE(holder, nullptr) << kKinds[held].label;
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(std::string("held ") + kKinds[held].label + ", asked " + kKinds[asked].label);
      // Starts as a class the refusal must not give, so the check below passes only if the open
      // really stored AccessDenied.
      FailureClass failure = FailureClass::Other;
      int handle = Open(file, kKinds[asked], &failure);
      if (kGranted[held][asked]) {
        EXPECT_GE(handle, 0);
      } else {
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(failure, FailureClass::AccessDenied);
      }
      // Closed before the next question, or a granted open would colour the answers after it. With
      // row 0 held, a DenyNone writer (column 1) left open would make column 2 refused although
      // the table grants it. After a refusal this passes -1.
      CloseHandle(handle);
    }
  }
}

TEST_F(SharedFileTest, ShareModeTableMirroredOtherProcessAsks) {
  for (int held = 0; held < 6; ++held) {
    int handle = Open(file, kKinds[held]);
    ASSERT_GE(handle, 0) << kKinds[held].label;
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(std::string("held ") + kKinds[held].label + ", asked " + kKinds[asked].label);
      // Here the lock holder is this process and the question comes from outside, which shows that
      // the marks set by OpenShared are visible to other processes and not only that it respects
      // theirs.
      EXPECT_EQ(Probe(file, kKinds[asked]),
                kGranted[held][asked] ? "held" : "refused AccessDenied");
    }
    CloseHandle(handle);
  }
}

// Open-file-description locks conflict between two opens of one process
// too, so the same rules hold for a process against itself.
TEST_F(SharedFileTest, ShareModeTableWithinOneProcess) {
  for (int held = 0; held < 6; ++held) {
    int holder = Open(file, kKinds[held]);
    ASSERT_GE(holder, 0);
    for (int asked = 0; asked < 6; ++asked) {
      SCOPED_TRACE(std::string("held ") + kKinds[held].label + ", asked " + kKinds[asked].label);
      // No child process is involved. Locks of the older per-process kind would let every one of
      // these opens through, since a process never conflicts with itself under them.
      int handle = Open(file, kKinds[asked]);
      EXPECT_EQ(handle >= 0, kGranted[held][asked] == 1);
      CloseHandle(handle);
    }
    CloseHandle(holder);
  }
}

TEST_F(SharedFileTest, ManyHoldersThatShareEverythingCoexist) {
  // Write-only opens mark themselves on free bytes of the lock ranges;
  // several at once must each find one.
  std::vector<int> handles;
  for (int i = 0; i < 8; ++i) {
    // Alternates DenyNone read and DenyNone write, so four readers and four writers are open
    // together at the end.
    handles.push_back(Open(file, kKinds[i % 2]));
    ASSERT_GE(handles.back(), 0) << i;
  }
  EXPECT_EQ(Probe(file, kKinds[0]), "held");
  EXPECT_EQ(Probe(file, kKinds[2]), "refused AccessDenied");  // they write
  for (int handle : handles) CloseHandle(handle);
  // The strictest kind tolerates no other open, so its success shows that none of the eight left a
  // mark behind.
  EXPECT_EQ(Probe(file, kKinds[5]), "held");
}

TEST_F(SharedFileTest, HolderKilledWithSigkillReleasesItsHold) {
  auto holder = HoldIn(file, kKinds[5]);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(Open(file, kKinds[0]), -1);
  KillHolder(*holder);
  // Asks for the most demanding kind on purpose: a leftover of any sort from the killed process
  // would refuse it.
  int handle = Open(file, kKinds[5]);
  EXPECT_GE(handle, 0);
  CloseHandle(handle);
}

TEST_F(SharedFileTest, RefusedCreateOrTruncateLeavesTheFileAlone) {
  auto holder = HoldIn(file, kKinds[2]);  // a reader that denies writing
  ASSERT_NE(holder, nullptr);
  FailureClass failure = FailureClass::Other;
  // The share check must come before the truncation. Emptying the file as part of the open itself
  // would destroy the contents even though the caller is then told it was refused; the read
  // further down would show that.
  EXPECT_EQ(OpenShared(file.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                       ShareMode::DenyReadWrite, &failure),
            -1);
  EXPECT_EQ(failure, FailureClass::AccessDenied);
  CountingSleep sleep;
  EXPECT_EQ(FopenWithRetry(file.c_str(), "wt", ShareMode::DenyReadWrite, 2, sleep.Function()),
            nullptr);
  EXPECT_EQ(ReadFile(file), "contents\n");

  KillHolder(*holder);
  // The same call as the refused one, now without a holder: it succeeds and empties the file, so
  // the earlier refusal was due to the hold alone.
  int handle = OpenShared(file.c_str(), Access::WriteOnly, Creation::CreateOrTruncate,
                          ShareMode::DenyReadWrite, nullptr);
  ASSERT_GE(handle, 0);
  CloseHandle(handle);
  EXPECT_EQ(ReadFile(file), "");
}

TEST_F(SharedFileTest, WholeFileLockOfAProgramOutsideTheProtocolRefusesEveryOpen) {
  int plain = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  // Zeroing the structure matters beyond start and length: open-file-description locks require
  // l_pid to be 0, and fcntl fails with EINVAL otherwise.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // start 0, length 0: the whole file and beyond
  ASSERT_EQ(fcntl(plain, F_OFD_SETLK, &whole), 0);
  // A write lock over the whole range conflicts with any other lock on it, so even the DenyNone
  // reader, which asks for the least, has to be turned away.
  for (const OpenKind& kind : kKinds) {
    FailureClass failure = FailureClass::Other;
    EXPECT_EQ(Open(file, kind, &failure), -1) << kind.label;
    EXPECT_EQ(failure, FailureClass::AccessDenied) << kind.label;
  }
  close(plain);
}

// ---- Opens without holds ----

TEST_F(SharedFileTest, OpenFailuresAndCreation) {
  WriteFile(dir.File("plain"), "x");
  // One row per way an open can fail without a holder. Linux itself lets a directory be opened for
  // reading, so the row that expects Other for it holds only while the layer turns directories
  // away.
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
    FailureClass failure = FailureClass::Other;
    int handle = OpenShared(c.name.c_str(), c.access, c.creation, ShareMode::DenyNone, &failure);
    EXPECT_EQ(handle >= 0, c.expect_handle == 1);
    // The class is compared only when there is no handle; the one in the row for "new", which
    // succeeds, plays no part.
    if (handle < 0) {
      EXPECT_EQ(failure, c.failure);
    }
    CloseHandle(handle);
  }
  EXPECT_EQ(ReadFile(dir.File("new")), "");
}

TEST_F(SharedFileTest, CreateIfMissingKeepsContentsAndHandlesAreCloseOnExec) {
  int handle = OpenShared(file.c_str(), Access::WriteOnly, Creation::CreateIfMissing,
                          ShareMode::DenyNone, nullptr);
  ASSERT_GE(handle, 0);
  // Without this flag a child process would inherit the descriptor. The lock belongs to the open
  // file description, so the hold would then last until the child closed its copy too.
  EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  CloseHandle(handle);
  EXPECT_EQ(ReadFile(file), "contents\n");
}

TEST_F(SharedFileTest, ReadAtReadsWhatIsThereAndStopsAtTheEnd) {
  WriteFile(file, "0123456789");
  int handle = Open(file, kKinds[2]);
  ASSERT_GE(handle, 0);
  // The file has ten bytes. Four asked for at offset 8 give the two that remain, "89"; at offset
  // 10 or 100 the result is 0, which means the end and not an error; a negative offset is an
  // error, -1.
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
    std::int64_t got = ReadAt(handle, buffer, c.count, c.offset);
    EXPECT_EQ(got, c.result);
    // The guard keeps a -1 from being turned into an enormous string length.
    if (got > 0) {
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), c.bytes);
    }
  }
  CloseHandle(handle);
  char buffer[4];
  // Nothing has been opened since the close, so the number cannot have been given to another file.
  EXPECT_EQ(ReadAt(handle, buffer, sizeof buffer, 0), -1);  // closed
}

TEST_F(SharedFileTest, FileExistsForAnyKindOfName) {
  // The link's target does not exist, so a check that follows links would report the name as
  // missing.
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  EXPECT_TRUE(FileExists(file.c_str()));
  EXPECT_TRUE(FileExists(dir.path().c_str()));
  EXPECT_TRUE(FileExists(dir.File("dangling").c_str()));  // the name is there
  EXPECT_FALSE(FileExists(dir.File("missing").c_str()));
  EXPECT_FALSE(FileExists(dir.File("ROUTE.CFG/below").c_str()));
}

// ---- Delete, rename, replace ----

TEST_F(SharedFileTest, DeleteAndRenameRefusedWhileAnotherProcessHolds) {
  const std::string other = dir.File("OTHER");
  const std::string renamed = dir.File("RENAMED");
  // Every kind of hold blocks a delete or rename, even the DenyNone ones that let others read and
  // write. After each kind the holder is ended and the same rename must work, which ties the
  // refusals to the hold.
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    auto holder = HoldIn(file, kind);
    ASSERT_NE(holder, nullptr);
    FailureClass failure = FailureClass::Other;
    EXPECT_EQ(RemoveFile(file.c_str(), &failure), -1);
    EXPECT_EQ(failure, FailureClass::AccessDenied);
    EXPECT_EQ(RenameFile(file.c_str(), renamed.c_str()), -1);
    // Written anew on each pass so that the replace has a source, and so that the checks below can
    // tell whether either file was touched by a refused replace.
    WriteFile(other, "other\n");
    EXPECT_EQ(ReplaceFile(other.c_str(), file.c_str(), &failure), -1);  // held target
    EXPECT_EQ(failure, FailureClass::AccessDenied);
    EXPECT_EQ(ReplaceFile(file.c_str(), other.c_str(), &failure), -1);  // held source
    EXPECT_EQ(ReadFile(file), "contents\n");
    EXPECT_EQ(ReadFile(other), "other\n");
    EXPECT_FALSE(Exists(renamed));

    KillHolder(*holder);
    EXPECT_EQ(RenameFile(file.c_str(), renamed.c_str()), 0);
    EXPECT_EQ(RemoveFile(renamed.c_str(), nullptr), 0);
    // The listing also shows that neither the refused nor the successful calls left an extra file
    // in the directory.
    EXPECT_EQ(ListDir(dir.path()), "OTHER");
    WriteFile(file, "contents\n");
  }
}

TEST_F(SharedFileTest, DeleteAndRenameByAnotherProcessRefusedWhileThisOneHolds) {
  const std::string renamed = dir.File("RENAMED");
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    int handle = Open(file, kind);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(ActIn({"--remove", file}), "refused AccessDenied\n");
    // Only the bare word is expected for a rename, with no class after it; RenameFile is called
    // without a place to store one.
    EXPECT_EQ(ActIn({"--rename", file, renamed}), "refused\n");
    EXPECT_TRUE(Exists(file));
    CloseHandle(handle);
  }
  EXPECT_EQ(ActIn({"--rename", file, renamed}), "done\n");
  EXPECT_EQ(ActIn({"--remove", renamed}), "done\n");
  EXPECT_EQ(ListDir(dir.path()), "");
}

TEST_F(SharedFileTest, DeletingAFileKeepsItFromBeingOpened) {
  // While a delete has the file open to check it, an open must not slip in;
  // here the delete's mark is made by hand and left standing.
  int marker = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(marker, 0);
  struct flock deleting {};
  // A read lock, because the marker is open for reading only and a write lock needs a descriptor
  // open for writing. One byte at kDeletingOffset is the entire mark, and it must stop even a
  // DenyNone reader.
  deleting.l_type = F_RDLCK;
  deleting.l_whence = SEEK_SET;
  deleting.l_start = kDeletingOffset;
  deleting.l_len = 1;
  ASSERT_EQ(fcntl(marker, F_OFD_SETLK, &deleting), 0);
  FailureClass failure = FailureClass::Other;
  EXPECT_EQ(Open(file, kKinds[0], &failure), -1);
  EXPECT_EQ(failure, FailureClass::AccessDenied);
  close(marker);
  int handle = Open(file, kKinds[0]);
  EXPECT_GE(handle, 0);
  CloseHandle(handle);
}

TEST_F(SharedFileTest, DeleteOfASymbolicLinkRemovesOnlyTheLink) {
  const std::string link = dir.File("LINK");
  ASSERT_EQ(symlink("ROUTE.CFG", link.c_str()), 0);
  auto holder = HoldIn(file, kKinds[5]);
  ASSERT_NE(holder, nullptr);
  // The target is held in the strictest way, so this succeeds only if the delete looks at the link
  // itself and not at the file it points to.
  EXPECT_EQ(RemoveFile(link.c_str(), nullptr), 0);
  EXPECT_EQ(ListDir(dir.path()), "ROUTE.CFG");
}

TEST_F(SharedFileTest, DeleteFailures) {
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
    // Starts as a class that no row expects, so a delete that fails without storing its class is
    // caught.
    FailureClass failure = FailureClass::AccessDenied;
    EXPECT_EQ(RemoveFile(c.name.c_str(), &failure), -1);
    EXPECT_EQ(failure, c.failure);
  }
}

TEST_F(SharedFileTest, RenameNeverReplaces) {
  const std::string target = dir.File("TARGET");
  WriteFile(target, "target\n");
  // The system's plain rename silently replaces an existing target, so this refusal depends on
  // RenameFile ruling that out. Both files must keep their contents.
  EXPECT_EQ(RenameFile(file.c_str(), target.c_str()), -1);
  EXPECT_EQ(ReadFile(file), "contents\n");
  EXPECT_EQ(ReadFile(target), "target\n");
  EXPECT_EQ(RenameFile(dir.File("missing").c_str(), dir.File("NEW").c_str()), -1);

  TempDir elsewhere;  // another directory, locked beside this one
  const std::string moved = elsewhere.File("MOVED");
  EXPECT_EQ(RenameFile(file.c_str(), moved.c_str()), 0);
  EXPECT_EQ(ReadFile(moved), "contents\n");
  EXPECT_FALSE(Exists(file));
}

TEST_F(SharedFileTest, ReplacePutsTheNewFileInPlace) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  FailureClass failure = FailureClass::Other;
  EXPECT_EQ(ReplaceFile(temporary.c_str(), file.c_str(), &failure), 0);
  EXPECT_EQ(ReadFile(file), "rewritten\n");
  EXPECT_EQ(ListDir(dir.path()), "ROUTE.CFG");

  // A missing target is no obstacle; a missing source is.
  WriteFile(temporary, "again\n");
  EXPECT_EQ(ReplaceFile(temporary.c_str(), dir.File("FRESH").c_str(), &failure), 0);
  EXPECT_EQ(ReadFile(dir.File("FRESH")), "again\n");
  // The temporary file has just become FRESH, so there is no source any more. The failure must
  // leave the existing target as it was.
  EXPECT_EQ(ReplaceFile(temporary.c_str(), file.c_str(), &failure), -1);
  EXPECT_EQ(failure, FailureClass::NotFound);
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

TEST_F(SharedFileTest, ReplaceByAnotherProcessRefusedWhileTheTargetIsHeld) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  // A reader that denies writing is enough to block the replace, although a replace never writes
  // into the held file itself.
  int handle = Open(file, kKinds[2]);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ActIn({"--replace", temporary, file}), "refused AccessDenied\n");
  CloseHandle(handle);
  EXPECT_EQ(ActIn({"--replace", temporary, file}), "done\n");
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

// ---- Retry loops ----

TEST_F(SharedFileTest, OpenWithRetryWaitsOutOnlyRefusals) {
  // `retries` counts the attempts after the first, with one wait before each: 3 retries on a held
  // file make 4 attempts and 3 waits. A missing name or a directory costs no wait, as waiting
  // would not change the answer.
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
    // The hold can sit in this same process because the share rules part opens, not processes.
    int holder = c.held ? Open(file, kKinds[5]) : -1;
    CountingSleep sleep;
    int handle = OpenWithRetry(c.name.c_str(), c.access, Creation::ExistingOnly,
                               ShareMode::DenyWrite, c.retries, sleep.Function());
    EXPECT_EQ(handle >= 0, c.opened);
    EXPECT_EQ(sleep.waits, c.waits);
    CloseHandle(handle);
    CloseHandle(holder);
  }
}

TEST_F(SharedFileTest, RetriedOpenSucceedsOnceTheHoldEnds) {
  auto holder = HoldIn(file, kKinds[5]);
  ASSERT_NE(holder, nullptr);
  CountingSleep sleep;
  sleep.on_wait = [&holder](int waits) {
    // Attempts 1 and 2 fail, the hold ends during the second wait, and attempt 3 succeeds, so the
    // loop stops with 28 of its 30 retries unused.
    if (waits == 2) KillHolder(*holder);
  };
  int handle = OpenWithRetry(file.c_str(), Access::ReadOnly, Creation::ExistingOnly,
                             ShareMode::DenyWrite, 30, sleep.Function());
  EXPECT_GE(handle, 0);
  EXPECT_EQ(sleep.waits, 2);
  CloseHandle(handle);
}

TEST_F(SharedFileTest, FopenWithRetryModesAndWaits) {
  int holder = -1;
  // Only the exact modes "rt" and "wt" are accepted. Anything else fails at once, without a wait
  // and without touching the file, even "w+", which the C library would take as leave to empty it.
  struct Case {
    const char* label;
    std::string name;
    const char* mode;
    bool held;
    int retries;
    bool opened;
    int waits;
  } cases[] = {
      {"rt", file, "rt", false, 3, true, 0},
      {"wt creates", dir.File("ROUTE.TMP"), "wt", false, 3, true, 0},
      {"rt missing fails at once", dir.File("missing"), "rt", false, 3, false, 0},
      {"unknown mode r", file, "r", false, 3, false, 0},
      {"unknown mode rb", file, "rb", false, 3, false, 0},
      {"unknown mode w+", file, "w+", false, 3, false, 0},
      {"empty mode", file, "", false, 3, false, 0},
      {"rt held, no retries", file, "rt", true, 0, false, 0},
      {"wt held", file, "wt", true, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // DenyReadWrite refuses readers and writers alike, so one kind of hold serves both the "rt"
    // and the "wt" row.
    holder = c.held ? Open(file, kKinds[4]) : -1;
    CountingSleep sleep;
    std::unique_ptr<TextStream> stream =
        FopenWithRetry(c.name.c_str(), c.mode, ShareMode::DenyWrite, c.retries, sleep.Function());
    EXPECT_EQ(stream != nullptr, c.opened);
    if (stream) {
      EXPECT_GE(stream->handle(), 0);
    }
    EXPECT_EQ(sleep.waits, c.waits);
    CloseHandle(holder);
  }
  CountingSleep sleep;
  EXPECT_EQ(FopenWithRetry(file.c_str(), nullptr, ShareMode::DenyNone, 3, sleep.Function()),
            nullptr);
  // Checked after all rows: neither the rejected modes nor the refused "wt" emptied the file,
  // while the row that creates ROUTE.TMP left it there, empty.
  EXPECT_EQ(ReadFile(file), "contents\n");
  EXPECT_EQ(ReadFile(dir.File("ROUTE.TMP")), "");
}

TEST_F(SharedFileTest, RemoveAndReplaceRetryWhateverTheFailure) {
  const std::string temporary = dir.File("ROUTE.TMP");
  // Unlike the opens, these loops also retry a missing file: removing a missing name with 4
  // retries waits 4 times before it gives -1, where OpenWithRetry would give up with none.
  struct Case {
    const char* label;
    bool replace;       // ReplaceWithRetry(temporary, file), else RemoveWithRetry(file)
    bool file_missing;  // the file (removed) or the temporary (replaced) is missing
    bool held;          // the file is held throughout
    int retries;
    int result;
    int waits;
  } cases[] = {
      {"remove", false, false, false, 4, 0, 0},
      {"remove missing", false, true, false, 4, -1, 4},
      {"remove missing, no retries", false, true, false, 0, -1, 0},
      {"remove held", false, false, true, 2, -1, 2},
      {"replace", true, false, false, 4, 0, 0},
      {"replace missing source", true, true, false, 3, -1, 3},
      {"replace held target", true, false, true, 2, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both files are put back for each row, since a remove or replace that succeeded in an earlier
    // row used one of them up.
    WriteFile(file, "contents\n");
    WriteFile(temporary, "rewritten\n");
    if (c.file_missing) {
      ASSERT_EQ(unlink((c.replace ? temporary : file).c_str()), 0);
    }
    // The weakest kind of hold, which shares everything, is already enough to refuse a remove or a
    // replace.
    int holder = c.held ? Open(file, kKinds[0]) : -1;
    CountingSleep sleep;
    int result =
        c.replace ? ReplaceWithRetry(temporary.c_str(), file.c_str(), c.retries, sleep.Function())
                  : RemoveWithRetry(file.c_str(), c.retries, sleep.Function());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sleep.waits, c.waits);
    if (c.held) {
      EXPECT_EQ(ReadFile(file), "contents\n");
    }
    CloseHandle(holder);
  }
}

TEST_F(SharedFileTest, RetriedRemoveAndReplaceSucceedOnceTheHoldEnds) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  int holder = Open(file, kKinds[2]);
  CountingSleep sleep;
  sleep.on_wait = [&holder](int waits) {
    if (waits == 2) CloseHandle(holder);
  };
  EXPECT_EQ(ReplaceWithRetry(temporary.c_str(), file.c_str(), 30, sleep.Function()), 0);
  EXPECT_EQ(sleep.waits, 2);
  EXPECT_EQ(ReadFile(file), "rewritten\n");

  // Opens whatever now has the name, which is the file the replace put there; the first handle was
  // closed inside the hook.
  holder = Open(file, kKinds[2]);
  // The hook compares against the running total. Left at 2, the next wait would count as 3, the
  // hook waiting for 1 would never close the handle, and the remove would run out of retries.
  sleep.waits = 0;
  sleep.on_wait = [&holder](int waits) {
    if (waits == 1) CloseHandle(holder);
  };
  EXPECT_EQ(RemoveWithRetry(file.c_str(), 30, sleep.Function()), 0);
  EXPECT_EQ(sleep.waits, 1);
  EXPECT_FALSE(Exists(file));
}

// ---- Failure classes ----

TEST(FailureClassFromErrnoTest, Table) {
  // EAGAIN is Other here, though it is how fcntl reports a conflicting lock; the AccessDenied that
  // the share tests expect for a held file therefore cannot come from passing that errno through
  // this function.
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

// ---- SetExtension ----

TEST(SetExtensionTest, Table) {
  // The extension starts at the last dot of the final name part and is replaced from there;
  // without such a dot the new one is appended. Both slashes end a directory part, so the dots in
  // "NET.V7/ROUTE" and "..\ROUTE" do not count.
  struct Case {
    const char* before;
    const char* extension;
    const char* after;
  } cases[] = {
      {"ROUTE.CFG", ".TMP", "ROUTE.TMP"},
      {"ROUTE", ".TMP", "ROUTE.TMP"},
      {"ROUTE.OLD.CFG", ".TMP", "ROUTE.OLD.TMP"},
      {"ROUTE.", ".TMP", "ROUTE.TMP"},
      {"C:\\NET\\ROUTE.CFG", ".TMP", "C:\\NET\\ROUTE.TMP"},
      {"C:\\NET.V7\\ROUTE", ".TMP", "C:\\NET.V7\\ROUTE.TMP"},
      {"..\\ROUTE", ".TMP", "..\\ROUTE.TMP"},
      // The forward slash separates directories on Linux: the dot is the
      // directory's.
      {"NET.V7/ROUTE", ".TMP", "NET.V7/ROUTE.TMP"},
      {"../ROUTE", ".TMP", "../ROUTE.TMP"},
      {"net.v7/route.cfg", ".TMP", "net.v7/route.TMP"},
      {"NODEX", ".BSY", "NODEX.BSY"},
      {"", ".BSY", ".BSY"},
      {"route.cfg", ".tmp", "route.tmp"},  // letters as given
  };
  for (const Case& c : cases) {
    char buffer[kNameBufferSize];
    std::strcpy(buffer, c.before);
    EXPECT_EQ(SetExtension(buffer, sizeof buffer, c.extension), 0) << c.before;
    EXPECT_STREQ(buffer, c.after) << c.before;
  }
}

TEST(SetExtensionTest, ResultMustFitTheBufferWhole) {
  // What counts is the length after the cut. 256 characters plus ".TMP" and the zero need 261
  // bytes, one too many, while the longer 251 + ".CFGXY" shrinks to 251 first and then needs only
  // 256. In ".d/x" the dot belongs to a directory, so 257 + 4 + 1 = 262 does not fit.
  struct Case {
    std::string before;
    int result;
    std::string after;  // empty: the buffer is unchanged
  } cases[] = {
      // 255 + ".TMP" is 259 characters and the zero: exactly full.
      {std::string(255, 'x'), 0, std::string(255, 'x') + ".TMP"},
      {std::string(256, 'x'), -1, ""},
      {std::string(251, 'x') + ".CFGXY", 0, std::string(251, 'x') + ".TMP"},  // cut first
      {std::string(255, 'x') + ".", 0, std::string(255, 'x') + ".TMP"},
      {std::string(253, 'x') + ".d/x", -1, ""},  // no extension to cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.size());
    char buffer[kNameBufferSize];
    // Fills the bytes after the name with a known value, so that comparing the whole buffer later
    // also catches a write beyond the terminating zero.
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.before.c_str(), c.before.size() + 1);
    char copy[kNameBufferSize];
    std::memcpy(copy, buffer, sizeof buffer);
    EXPECT_EQ(SetExtension(buffer, sizeof buffer, ".TMP"), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(buffer), c.after);
    } else {
      EXPECT_EQ(std::memcmp(buffer, copy, sizeof buffer), 0);
    }
  }
  // With no zero in its four bytes, the search for the end has to stop at the given size. The call
  // must fail and leave the bytes alone, not read on into whatever follows.
  char unterminated[4] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(SetExtension(unterminated, sizeof unterminated, ".X"), -1);
  EXPECT_EQ(std::memcmp(unterminated, "ABCD", 4), 0);
}

}  // namespace
}  // namespace kestrane::testing
