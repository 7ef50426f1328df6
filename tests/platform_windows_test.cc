// The Windows platform: deletes and the replace refused while another
// process holds a file, this process's own holds kept through a refused
// one, the failure classes, and names that are no file of a disk. The
// share-mode table itself is in share_modes_test.cc.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "support/file_replace.h"
#include "support/windows/base.h"
#include "support/windows/names.h"
#include "testutil/hold.h"
#include "testutil/share_kinds.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::OpenByName;
using nodex::ReadFile;
using nodex::RemoveByName;
using nodex::ReplaceByName;
using nodex::TempDir;
using nodex::WriteFile;

Platform& system = Platform::System();

// The whole file, read through `file` from its start.
std::string Contents(File& file) {
  char buffer[256];
  const std::int64_t got = file.ReadAt(buffer, sizeof buffer, 0, nullptr);
  return got < 0 ? "(read failed)" : std::string(buffer, static_cast<std::size_t>(got));
}

// The \\?\ form of a whole path: another way to the same file, which
// a directory reached already by the plain form does not serve.
std::string Verbatim(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return "\\\\?\\" + name;
}

// An open of another program, by the system's own call, held while the
// object lives.
class NativeHold {
 public:
  NativeHold(const std::string& name, DWORD access, DWORD share) {
    std::wstring wide;
    if (ToWide(name, &wide)) {
      handle_ = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
  }
  ~NativeHold() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  NativeHold(const NativeHold&) = delete;
  NativeHold& operator=(const NativeHold&) = delete;

  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class WindowsPlatformTest : public ::testing::Test {
 protected:
  WindowsPlatformTest() { WriteFile(file, "contents\n"); }

  TempDir dir;
  std::string file = dir.File("ROUTE.CFG");
};

TEST_F(WindowsPlatformTest, DeleteAndReplaceRefusedWhileAnotherProcessHolds) {
  const std::string other = dir.File("OTHER");
  for (const OpenKind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    auto holder = HoldIn(file, kind);
    ASSERT_NE(holder, nullptr);
    FileError error;
    EXPECT_EQ(RemoveByName(system, file.c_str(), nullptr, &error), -1);
    EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    WriteFile(other, "other\n");
    EXPECT_EQ(ReplaceByName(system, other.c_str(), nullptr, file.c_str(), nullptr, &error), -1);
    EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    holder->Kill();
    EXPECT_EQ(ReadFile(file), "contents\n");
    EXPECT_EQ(ReplaceByName(system, other.c_str(), nullptr, file.c_str(), nullptr, &error), 0);
    EXPECT_EQ(ReadFile(file), "other\n");
    WriteFile(file, "contents\n");
  }
}

TEST_F(WindowsPlatformTest, TheReplaceWaitsForAHolderOfTheTarget) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "rewritten\n");
  auto holder = HoldIn(file, kKinds[2]);
  ASSERT_NE(holder, nullptr);
  CountingPlatform platform;
  platform.on_wait = [&holder](int waits) {
    if (waits == 2) holder->Kill();
  };
  ResolvedName placed;
  ASSERT_EQ(platform.Resolve(nullptr, file.c_str(), LastLink::Followed, &placed, nullptr), 0);
  Attempts attempts = Attempts::Retries(30);
  EXPECT_EQ(ReplaceWithRetry(platform, *placed.directory, "ROUTE.TMP", nullptr, "ROUTE.CFG",
                             nullptr, attempts, nullptr),
            0);
  EXPECT_EQ(platform.waits, 2);
  EXPECT_EQ(ReadFile(file), "rewritten\n");
}

// The routing file is let go of for the one attempt of the move, and a
// file to delete for the delete; after a refusal each is held again, as it
// was, by the same object.
TEST_F(WindowsPlatformTest, OwnHoldsAreHeldAgainAfterARefusedReplaceOrDelete) {
  const std::string temporary = dir.File("ROUTE.TMP");
  std::unique_ptr<File> temp = OpenByName(system, temporary.c_str(), Access::WriteOnly,
                                          Creation::NewInPlace, ShareMode::DenyReadWrite);
  ASSERT_NE(temp, nullptr);
  ASSERT_EQ(temp->Write("rewritten\n", 10, nullptr), 0);
  std::unique_ptr<File> route = OpenByName(system, file.c_str(), Access::ReadOnly,
                                           Creation::ExistingOnly, ShareMode::DenyWrite);
  ASSERT_NE(route, nullptr);
  {
    // A reader that shares reading and writing, but not deleting.
    NativeHold reader(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.held());
    FileError error;
    EXPECT_EQ(
        ReplaceByName(system, temporary.c_str(), temp.get(), file.c_str(), route.get(), &error),
        -1);
    EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    EXPECT_EQ(error.reason, Reason::Held);
    EXPECT_EQ(Contents(*route), "contents\n");
    // Held again with its own sharing: a writer is refused, a reader not.
    EXPECT_EQ(Probe(file, kKinds[1]), "refused AccessDenied");
    EXPECT_EQ(Probe(file, kKinds[0]), "held");

    EXPECT_EQ(RemoveByName(system, file.c_str(), route.get(), &error), -1);
    EXPECT_EQ(error.failure_class, FailureClass::AccessDenied);
    EXPECT_EQ(Contents(*route), "contents\n");
    EXPECT_EQ(Probe(file, kKinds[1]), "refused AccessDenied");
  }
  EXPECT_EQ(ReplaceByName(system, temporary.c_str(), temp.get(), file.c_str(), route.get()), 0);
  route.reset();
  // The new file took the name by its handle and is still held by it.
  EXPECT_EQ(Probe(file, kKinds[0]), "refused AccessDenied");
  temp.reset();
  EXPECT_EQ(ReadFile(file), "rewritten\n");
  EXPECT_FALSE(nodex::Exists(temporary));
}

// A held file whose name names another file by now is neither deleted nor
// replaced, and stays held.
TEST_F(WindowsPlatformTest, AHeldFileNoLongerAtItsNameIsMoved) {
  const std::string other = dir.File("OTHER");
  const std::string third = dir.File("THIRD");
  WriteFile(other, "other\n");
  WriteFile(third, "third\n");
  std::unique_ptr<File> held = OpenByName(system, other.c_str(), Access::ReadOnly,
                                          Creation::ExistingOnly, ShareMode::DenyNone);
  ASSERT_NE(held, nullptr);
  FileError error;
  EXPECT_EQ(RemoveByName(system, file.c_str(), held.get(), &error), -1);
  EXPECT_EQ(error.reason, Reason::Moved);
  EXPECT_EQ(ReplaceByName(system, third.c_str(), nullptr, file.c_str(), held.get(), &error), -1);
  EXPECT_EQ(error.reason, Reason::Moved);
  EXPECT_EQ(ReplaceByName(system, third.c_str(), held.get(), file.c_str(), nullptr, &error), -1);
  EXPECT_EQ(error.reason, Reason::Moved);
  EXPECT_EQ(Contents(*held), "other\n");
  EXPECT_EQ(ReadFile(file), "contents\n");
}

TEST_F(WindowsPlatformTest, NamesThatAreNoFileOfADisk) {
  struct Case {
    std::string name;
    Creation creation;
    FailureClass failure_class;
  } cases[] = {
      {dir.File("missing"), Creation::ExistingOnly, FailureClass::NotFound},
      {dir.File("missing/below"), Creation::CreateIfMissing, FailureClass::NotFound},
      {"NUL", Creation::ExistingOnly, FailureClass::Other},
      {"NUL", Creation::CreateIfMissing, FailureClass::Other},
      {dir.path(), Creation::ExistingOnly, FailureClass::Other},  // not waited for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileError error;
    EXPECT_EQ(OpenByName(system, c.name.c_str(), Access::WriteOnly, c.creation, ShareMode::DenyNone,
                         &error),
              nullptr);
    EXPECT_EQ(error.failure_class, c.failure_class);
  }
  // A device name is never written through, not even as a new file.
  FileError error;
  EXPECT_EQ(OpenByName(system, "NUL", Access::WriteOnly, Creation::NewInPlace,
                       ShareMode::DenyReadWrite, &error),
            nullptr);
}

TEST_F(WindowsPlatformTest, NewInPlaceMakesANewFileInPlaceOfTheOld) {
  const std::string temporary = dir.File("ROUTE.TMP");
  WriteFile(temporary, "left from before");
  std::unique_ptr<File> made = OpenByName(system, temporary.c_str(), Access::WriteOnly,
                                          Creation::NewInPlace, ShareMode::DenyReadWrite);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Probe(temporary, kKinds[0]), "refused AccessDenied");
  ASSERT_EQ(made->Write("new\n", 4, nullptr), 0);
  made.reset();
  EXPECT_EQ(ReadFile(temporary), "new\n");
}

// Directory::Create makes a file only where nothing stands, and holds
// nothing: the file it made can be opened at once in any share mode.
TEST_F(WindowsPlatformTest, CreateMakesAnEmptyFileOnlyWhereNothingStands) {
  struct Case {
    std::string name;
    int result;
  } cases[] = {{dir.File("NEW"), 0}, {file, 1}, {dir.File("no\\such"), -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileError failure;
    const int made = nodex::CreateByName(system, c.name.c_str(), &failure);
    EXPECT_EQ(made, c.result);
    if (made < 0) {
      EXPECT_EQ(failure.failure_class, FailureClass::NotFound);
    }
  }
  EXPECT_EQ(ReadFile(dir.File("NEW")), "");
  EXPECT_EQ(ReadFile(file), "contents\n");
  EXPECT_EQ(Probe(dir.File("NEW"), kKinds[5]), "held");
}

// A file's volume is asked once per open file and once per directory; the
// statuses after that come from the file alone and must say what a status
// from scratch says, as the file changes and when another file takes the
// name.
TEST_F(WindowsPlatformTest, StatusesAfterTheFirstSayWhatAFreshOneSays) {
  const auto same = [](const FileStatus& a, const FileStatus& b) {
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.modified, b.modified);
    EXPECT_EQ(a.changed, b.changed);
    EXPECT_EQ(a.directory, b.directory);
  };
  ResolvedName placed;
  ASSERT_EQ(system.Resolve(nullptr, file.c_str(), LastLink::Followed, &placed, nullptr), 0);
  Directory& directory = *placed.directory;
  std::unique_ptr<File> open = directory.Open("ROUTE.CFG", Access::ReadOnly, Creation::ExistingOnly,
                                              ShareMode::DenyNone, nullptr);
  ASSERT_NE(open, nullptr);
  FileStatus first;
  FileStatus by_name;
  ASSERT_EQ(open->GetStatus(&first, nullptr), 0);
  ASSERT_EQ(directory.GetStatus("ROUTE.CFG", &by_name, nullptr), 0);
  same(first, by_name);

  // Grown, through another open.
  WriteFile(file, "contents, and more of them\n");
  FileStatus again;
  ASSERT_EQ(open->GetStatus(&again, nullptr), 0);
  ASSERT_EQ(directory.GetStatus("ROUTE.CFG", &by_name, nullptr), 0);
  EXPECT_EQ(again.size, 27);
  EXPECT_TRUE(again.SameFile(first));
  EXPECT_GE(again.modified, first.modified);
  same(again, by_name);
  // Fresh statuses come through another directory's handle: the plain
  // form's is held already, and would serve a walk by it.
  const std::string fresh_name = Verbatim(file);
  ResolvedName fresh;
  ASSERT_EQ(system.Resolve(nullptr, fresh_name.c_str(), LastLink::Followed, &fresh, nullptr), 0);
  FileStatus from_scratch;
  ASSERT_EQ(fresh.directory->GetStatus("ROUTE.CFG", &from_scratch, nullptr), 0);
  same(again, from_scratch);
  // A file opened once the directory knows its volume has it from there.
  std::unique_ptr<File> reopened = directory.Open(
      "ROUTE.CFG", Access::ReadOnly, Creation::ExistingOnly, ShareMode::DenyNone, nullptr);
  ASSERT_NE(reopened, nullptr);
  FileStatus through_reopened;
  ASSERT_EQ(reopened->GetStatus(&through_reopened, nullptr), 0);
  same(through_reopened, from_scratch);
  reopened.reset();

  // Another file at the name; the open one is still the old.
  const std::string other = dir.File("OTHER");
  WriteFile(other, "other\n");
  open.reset();
  ASSERT_EQ(ReplaceByName(system, other.c_str(), nullptr, file.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(directory.GetStatus("ROUTE.CFG", &by_name, nullptr), 0);
  EXPECT_FALSE(by_name.SameFile(first));
  EXPECT_EQ(by_name.size, 6);
  ASSERT_EQ(system.Resolve(nullptr, fresh_name.c_str(), LastLink::Followed, &fresh, nullptr), 0);
  ASSERT_EQ(fresh.directory->GetStatus("ROUTE.CFG", &from_scratch, nullptr), 0);
  same(by_name, from_scratch);
  // A directory's status the same way.
  FileStatus subdirectory;
  ASSERT_TRUE(CreateDirectoryA(dir.File("SUB").c_str(), nullptr));
  ASSERT_EQ(directory.GetStatus("SUB", &subdirectory, nullptr), 0);
  EXPECT_TRUE(subdirectory.directory);
  ASSERT_EQ(system.Resolve(nullptr, fresh_name.c_str(), LastLink::Followed, &fresh, nullptr), 0);
  ASSERT_EQ(fresh.directory->GetStatus("SUB", &from_scratch, nullptr), 0);
  same(subdirectory, from_scratch);
}

// A name resolved from a directory found before: an entry alone shares
// that directory's handle, any other name is walked to, and each directory
// found serves after the one it was resolved from is gone.
TEST_F(WindowsPlatformTest, NamesResolvedFromAFoundDirectoryOutliveIt) {
  ASSERT_TRUE(CreateDirectoryA(dir.File("sub").c_str(), nullptr));
  WriteFile(dir.File("NODEX.DAT"), "beside\n");
  WriteFile(dir.File("sub/NODEX.DAT"), "below\n");
  TempDir elsewhere;
  WriteFile(elsewhere.File("NODEX.DAT"), "elsewhere\n");
  const struct Case {
    std::string name;
    const char* contents;
  } cases[] = {
      {"NODEX.DAT", "beside\n"},
      {"NODEX.DAT.", "beside\n"},  // the same entry by Windows rules
      {"sub/NODEX.DAT", "below\n"},
      {"sub\\..\\NODEX.DAT", "beside\n"},
      {elsewhere.File("NODEX.DAT"), "elsewhere\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = std::make_unique<ResolvedName>();
    ASSERT_EQ(system.Resolve(nullptr, file.c_str(), LastLink::Followed, base.get(), nullptr), 0);
    ResolvedName placed;
    ASSERT_EQ(
        system.Resolve(base->directory.get(), c.name.c_str(), LastLink::Followed, &placed, nullptr),
        0);
    FileStatus before;
    ASSERT_EQ(placed.directory->GetStatus(placed.entry.c_str(), &before, nullptr), 0);
    base.reset();
    std::unique_ptr<File> open =
        placed.directory->Open(placed.entry.c_str(), Access::ReadOnly, Creation::ExistingOnly,
                               ShareMode::DenyNone, nullptr);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(Contents(*open), c.contents);
    FileStatus after;
    ASSERT_EQ(placed.directory->GetStatus(placed.entry.c_str(), &after, nullptr), 0);
    EXPECT_TRUE(after.SameFile(before));
  }
}

// A name whose directory an earlier walk reached by the same path is looked
// at through that directory's handle while something holds it: the
// directory it finds is the one found first, even after another directory
// took the path. Once nothing holds it, the path is walked again.
TEST_F(WindowsPlatformTest, ANameInADirectoryHeldAlreadyIsLookedForThere) {
  ASSERT_TRUE(CreateDirectoryA(dir.File("sub").c_str(), nullptr));
  WriteFile(dir.File("sub/NODEX.DAT"), "first\n");
  const std::string route = dir.File("sub/ROUTE.CFG");
  const std::string nodelist = dir.File("sub/NODEX.DAT");
  WriteFile(route, "route\n");
  auto first = std::make_unique<ResolvedName>(nodex::Place(system, route.c_str()));
  ASSERT_NE(first->directory, nullptr);
  // Another directory at the path, the first one moved away.
  ASSERT_TRUE(MoveFileA(dir.File("sub").c_str(), dir.File("moved").c_str()));
  ASSERT_TRUE(CreateDirectoryA(dir.File("sub").c_str(), nullptr));
  WriteFile(nodelist, "second\n");

  const auto contents_at = [](const ResolvedName& placed) {
    std::unique_ptr<File> open =
        placed.directory->Open(placed.entry.c_str(), Access::ReadOnly, Creation::ExistingOnly,
                               ShareMode::DenyNone, nullptr);
    return open == nullptr ? std::string("(not opened)") : Contents(*open);
  };
  {
    ResolvedName beside;
    ASSERT_EQ(system.Resolve(nullptr, nodelist.c_str(), LastLink::Followed, &beside, nullptr), 0);
    EXPECT_EQ(contents_at(beside), "first\n");
    // Its look at the entry, on the held directory's volume, says what a
    // fresh look there says.
    ASSERT_TRUE(beside.entry_status.has_value());
    FileStatus fresh;
    ASSERT_EQ(first->directory->GetStatus("NODEX.DAT", &fresh, nullptr), 0);
    EXPECT_TRUE(beside.entry_status->SameFile(fresh));
  }
  first.reset();
  const ResolvedName again = nodex::Place(system, nodelist.c_str());
  ASSERT_NE(again.directory, nullptr);
  EXPECT_EQ(contents_at(again), "second\n");
}

// A delete through this process's own hold takes the name at once, before
// the caller lets go of the file, whether the hold has delete access of its
// own (a new file in place) or not (a file read).
TEST_F(WindowsPlatformTest, ADeleteThroughTheOwnHoldTakesTheNameAtOnce) {
  const struct Case {
    const char* label;
    Access access;
    Creation creation;
    ShareMode share;
  } cases[] = {
      {"new in place", Access::WriteOnly, Creation::NewInPlace, ShareMode::DenyReadWrite},
      {"read", Access::ReadOnly, Creation::ExistingOnly, ShareMode::DenyWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(file, "contents\n");
    const ResolvedName placed = nodex::Place(system, file.c_str());
    ASSERT_NE(placed.directory, nullptr);
    std::unique_ptr<File> held =
        placed.directory->Open("ROUTE.CFG", c.access, c.creation, c.share, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(placed.directory->Remove("ROUTE.CFG", held.get(), nullptr), 0);
    EXPECT_FALSE(nodex::Exists(file));
    EXPECT_FALSE(placed.directory->Exists("ROUTE.CFG"));
  }
}

// The check that a file may be written, made through this process's own
// hold of it, judges the file at the name: a read-only one is refused, and
// after a replace the names tell where each file is now.
TEST_F(WindowsPlatformTest, TheWriteCheckThroughTheOwnHoldJudgesTheFileAtTheName) {
  const ResolvedName placed = nodex::Place(system, file.c_str());
  ASSERT_NE(placed.directory, nullptr);
  Directory& directory = *placed.directory;
  // Another file held beside it, which the check of the routing file's
  // name must not take for it.
  WriteFile(dir.File("OTHER"), "other\n");
  std::unique_ptr<File> other = directory.Open("OTHER", Access::ReadOnly, Creation::ExistingOnly,
                                               ShareMode::DenyWrite, nullptr);
  ASSERT_NE(other, nullptr);
  FileError error;
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(directory.CheckWritable("ROUTE.CFG", &error), -1);
  std::unique_ptr<File> route = directory.Open(
      "ROUTE.CFG", Access::ReadOnly, Creation::ExistingOnly, ShareMode::DenyWrite, nullptr);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(directory.CheckWritable("ROUTE.CFG", &error), -1);
  EXPECT_TRUE(IsLackOfAccess(error));
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(directory.CheckWritable("ROUTE.CFG", nullptr), 0);

  std::unique_ptr<File> temp = directory.Open("ROUTE.TMP", Access::WriteOnly, Creation::NewInPlace,
                                              ShareMode::DenyReadWrite, nullptr);
  ASSERT_NE(temp, nullptr);
  ASSERT_EQ(directory.Replace("ROUTE.TMP", temp.get(), "ROUTE.CFG", route.get(), nullptr), 0);
  route.reset();
  // The temporary file's hold is at the routing file's name now, and
  // nothing is at its own.
  EXPECT_EQ(directory.CheckWritable("ROUTE.TMP", &error), -1);
  EXPECT_EQ(error.failure_class, FailureClass::NotFound);
  EXPECT_EQ(directory.CheckWritable("ROUTE.CFG", nullptr), 0);
}

// A status names its file's volume as the volume's serial number tells
// volumes apart: the same for two files on one volume, whatever the way
// each was reached, and another for a file on another volume (under Wine
// its drives: the one of the temporary directory, and Z:, the Unix root).
TEST_F(WindowsPlatformTest, AStatusTellsVolumesApartAsTheirSerialNumbersDo) {
  WriteFile(dir.File("OTHER"), "other\n");
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0U);
  const auto serial_of = [](const std::string& name, DWORD* serial) {
    const HANDLE handle = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool told =
        GetVolumeInformationByHandleW(handle, nullptr, 0, serial, nullptr, nullptr, nullptr, 0);
    CloseHandle(handle);
    return told;
  };
  const auto status_of = [](const std::string& name, FileStatus* status) {
    const ResolvedName placed = nodex::Place(system, name.c_str());
    return placed.directory != nullptr &&
           placed.directory->GetStatus(placed.entry.c_str(), status, nullptr) == 0;
  };
  const std::string others[] = {
      dir.File("OTHER"),
      Verbatim(dir.File("OTHER")),  // the same file by its \\?\ path
      dir.path(),
      std::string(windows) + "\\win.ini",
      "Z:\\",
  };
  FileStatus route;
  DWORD route_serial = 0;
  ASSERT_TRUE(status_of(file, &route));
  ASSERT_TRUE(serial_of(file, &route_serial));
  int other_volumes = 0;
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    DWORD serial = 0;
    if (!serial_of(other, &serial)) continue;  // no such volume here
    FileStatus status;
    ASSERT_TRUE(status_of(other, &status));
    EXPECT_EQ(status.device == route.device, serial == route_serial);
    if (serial != route_serial) ++other_volumes;
  }
  // Under Wine, Z: is another drive than the temporary directory's.
  if (UnderWine()) {
    EXPECT_GT(other_volumes, 0);
  }
}

}  // namespace
}  // namespace kestrane::test
