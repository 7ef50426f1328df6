// Kestrane on Windows beside programs that use the system's own opens: the
// replace holds both files but for its one attempt, waits only for holds
// and fails at once where waiting cannot help, and takes names as Windows
// has them (any script, long paths, names that Windows takes as one,
// device names). Runs of the pass in this process count their waits
// instead of spending them; runs of kestrane.exe show the whole program.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/run_messages.h"
#include "app/update_route_file.h"
#include "support/windows/names.h"
#include "testutil/process.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ReadFile;
using nodex::WriteFile;

// Bare line feeds: the rewrite differs, so the replace happens.
constexpr char kHubLine[] = "DEFINE HUB1 2:280/100 old\n";

std::wstring Wide(const std::string& utf8) {
  std::wstring wide;
  if (!ToWide(utf8, &wide)) ADD_FAILURE() << "no UTF-8: " << utf8;
  return wide;
}

// An open of another program, by the system's own call, held while the
// object lives.
class NativeHold {
 public:
  NativeHold(const std::string& name, DWORD access, DWORD share)
      : handle_(
            CreateFileW(Wide(name).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~NativeHold() { Close(); }
  NativeHold(const NativeHold&) = delete;
  NativeHold& operator=(const NativeHold&) = delete;

  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// One run of the pass in this process; its stderr lines and waits.
struct InProcessRun {
  int result = 0;
  int waits = 0;
  std::vector<std::string> messages;
};

InProcessRun RunPass(const std::string& route, const std::string& base,
                     const std::function<void(int)>& on_wait = nullptr) {
  CountingPlatform platform;
  platform.on_wait = on_wait;
  RunReport report;
  InProcessRun run;
  run.result = UpdateRouteFile(platform, route.c_str(), base.c_str(), &report);
  run.waits = platform.waits;
  run.messages = RunMessages(report, run.result != 0);
  return run;
}

// ---- The replace ----

// At every wait of a replace that a native reader holds back, a writer of
// the routing file and a delete of the temporary file are tried: both files
// are held again by then, so both are refused, and nothing is lost.
TEST(WindowsReplace, AWriterAndADeleteMeetBothFilesHeldWhileAReaderHoldsTheReplaceBack) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  // A reader that shares reading and writing, but not deleting: the replace
  // waits for it.
  NativeHold reader(fixture.route(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(reader.held());
  int written = 0;
  int deleted = 0;
  InProcessRun run = RunPass(fixture.route(), fixture.base(), [&](int waits) {
    HANDLE writer = CreateFileW(Wide(fixture.route()).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (writer != INVALID_HANDLE_VALUE) {
      DWORD put = 0;
      ::WriteFile(writer, "appended\n", 9, &put, nullptr);
      CloseHandle(writer);
      ++written;
    }
    if (DeleteFileW(Wide(fixture.temp()).c_str())) ++deleted;
    if (waits == 3) reader.Close();
  });
  EXPECT_EQ(run.result, 0) << (run.messages.empty() ? "" : run.messages[0]);
  EXPECT_EQ(run.waits, 3);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.temp()));
}

TEST(WindowsReplace, AReaderThatOutlastsTheWaitsIsNamedAsAHold) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  NativeHold reader(fixture.route(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(reader.held());
  InProcessRun run = RunPass(fixture.route(), fixture.base());
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.waits, kRouteFileRetries);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{"kestrane: " + fixture.route() +
                                     ": held by another program; gave up after " + "30 retries"});
  EXPECT_EQ(fixture.Route(), kHubLine);
}

TEST(WindowsReplace, AReaderThatLetsGoIsWaitedFor) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  NativeHold reader(fixture.route(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(reader.held());
  InProcessRun run = RunPass(fixture.route(), fixture.base(), [&reader](int waits) {
    if (waits == 2) reader.Close();
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.waits, 2);
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
}

TEST(WindowsReplace, TheRewriteKeepsTheHiddenAndSystemAttributes) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  ASSERT_TRUE(SetFileAttributesW(Wide(fixture.route()).c_str(),
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  InProcessRun run = RunPass(fixture.route(), fixture.base());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  const DWORD attributes = GetFileAttributesW(Wide(fixture.route()).c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  // The contents are new: the archive attribute says so.
  EXPECT_NE(attributes & FILE_ATTRIBUTE_ARCHIVE, 0u);
  SetFileAttributesW(Wide(fixture.route()).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---- Every holder is a hold ----

// Another program's open, by CreateFileW in a process of its own (hold_file
// --native), with any access and sharing; held until killed, or for
// `seconds`. Null when it was refused.
std::unique_ptr<Child> HoldNatively(const std::string& name, const std::string& access,
                                    const std::string& sharing, int seconds = -1) {
  std::vector<std::string> argv{HOLD_FILE_BINARY_PATH, "--native", name, access, sharing};
  if (seconds >= 0) argv.push_back(std::to_string(seconds));
  for (int start = 1;; ++start) {
    auto child = std::make_unique<Child>(argv);
    if (child->WaitForOutput("held\n")) return child;
    if (!NeverStarted(child->Wait()) || start == kStarts) return nullptr;
  }
}

// The holders of a real desktop: the search indexer and virus scanners
// (reading, sharing everything, or with no data access at all), backup
// and sync clients, editors that watch a file. Where the system replaces
// and deletes with POSIX semantics, one that shares deleting, or holds no
// data access, is no hindrance: then there is nothing to wait for.
struct NativeHolder {
  const char* access;
  const char* sharing;
  bool passable;            // shares deleting, or has no access that share modes count
  bool refuses_the_reader;  // refuses the run's open of the routing file itself
};

constexpr NativeHolder kHolders[] = {
    {"none", "-", true, false},         {"attributes", "-", true, false},
    {"attributes", "rwd", true, false}, {"read", "rwd", true, false},
    {"read", "rd", true, false},        {"read", "rw", false, false},
    {"read", "r", false, false},        {"read", "-", false, true},
    {"write", "rwd", true, true},       {"append", "rw", false, true},
    {"read+write", "rwd", true, true},  {"delete", "rwd", true, true},
};

std::string Label(const NativeHolder& holder) {
  return std::string(holder.access) + " sharing " + holder.sharing;
}

// Of the routing file, whatever its access and sharing: refused opens and
// refused replaces alike are waited for, and the run ends 0 once it lets
// go.
TEST(WindowsHolders, EveryHolderOfTheRoutingFileIsWaitedFor) {
  for (const NativeHolder& holder : kHolders) {
    SCOPED_TRACE(Label(holder));
    RouteFixture fixture;
    fixture.WriteRoute(kHubLine);
    std::unique_ptr<Child> held = HoldNatively(fixture.route(), holder.access, holder.sharing);
    ASSERT_NE(held, nullptr);
    InProcessRun run = RunPass(fixture.route(), fixture.base(), [&held](int waits) {
      if (waits == 2) held->Kill();
    });
    EXPECT_EQ(run.result, 0) << (run.messages.empty() ? "" : run.messages[0]);
    if (holder.passable && !holder.refuses_the_reader) {
      EXPECT_TRUE(run.waits == 2 || run.waits == 0) << run.waits;
    } else {
      EXPECT_EQ(run.waits, 2);
    }
    EXPECT_EQ(fixture.Route(), kOneHubRewritten);
    EXPECT_FALSE(Exists(fixture.temp()));
  }
}

// Of a temporary file left at the name by an earlier run.
TEST(WindowsHolders, EveryHolderOfALeftoverTemporaryFileIsWaitedFor) {
  for (const NativeHolder& holder : kHolders) {
    SCOPED_TRACE(Label(holder));
    RouteFixture fixture;
    fixture.WriteRoute(kHubLine);
    WriteFile(fixture.temp(), "left from before");
    std::unique_ptr<Child> held = HoldNatively(fixture.temp(), holder.access, holder.sharing);
    ASSERT_NE(held, nullptr);
    InProcessRun run = RunPass(fixture.route(), fixture.base(), [&held](int waits) {
      if (waits == 2) held->Kill();
    });
    EXPECT_EQ(run.result, 0) << (run.messages.empty() ? "" : run.messages[0]);
    if (holder.passable) {
      EXPECT_TRUE(run.waits == 2 || run.waits == 0) << run.waits;
    } else {
      EXPECT_EQ(run.waits, 2);
    }
    EXPECT_EQ(fixture.Route(), kOneHubRewritten);
    EXPECT_FALSE(Exists(fixture.temp()));
  }
}

// The whole program beside holders of its own process that let go after a
// second: exit 0 and the rewrite, the waits on standard error under
// --verbose, never "Permission denied".
TEST(WindowsHolders, TheProgramWaitsForHoldersThatLetGo) {
  for (const NativeHolder& holder : kHolders) {
    SCOPED_TRACE(Label(holder));
    RouteFixture fixture;
    fixture.WriteRoute(kHubLine);
    std::unique_ptr<Child> held = HoldNatively(fixture.route(), holder.access, holder.sharing, 1);
    ASSERT_NE(held, nullptr);
    ProcessResult run = RunKestrane({fixture.route(), fixture.base()});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.output, kDone);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(fixture.Route(), kOneHubRewritten);
    EXPECT_FALSE(Exists(fixture.temp()));
  }
}

// ---- Only a hold is waited for ----

TEST(WindowsFailures, ReadOnlyRoutingFileFailsAtOnce) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  ASSERT_TRUE(SetFileAttributesW(Wide(fixture.route()).c_str(), FILE_ATTRIBUTE_READONLY));
  InProcessRun run = RunPass(fixture.route(), fixture.base());
  SetFileAttributesW(Wide(fixture.route()).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.waits, 0);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{"kestrane: " + fixture.route() + ": Permission denied"});
  EXPECT_EQ(fixture.Route(), kHubLine);
}

TEST(WindowsFailures, ReadOnlyLeftoverTemporaryFileIsReplacedAtOnce) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  WriteFile(fixture.temp(), "left from before");
  ASSERT_TRUE(SetFileAttributesW(Wide(fixture.temp()).c_str(), FILE_ATTRIBUTE_READONLY));
  InProcessRun run = RunPass(fixture.route(), fixture.base());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.waits, 0);
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.temp()));
}

// A busy flag left read-only by a program that died goes like any stale
// flag once the run is done, and so does a read-only file that a delete is
// asked for.
TEST(WindowsFailures, AReadOnlyStaleBusyFlagIsRemoved) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  WriteFile(fixture.flag(), "");
  ASSERT_TRUE(SetFileAttributesW(Wide(fixture.flag()).c_str(), FILE_ATTRIBUTE_READONLY));
  InProcessRun run = RunPass(fixture.route(), fixture.base());
  EXPECT_EQ(run.result, 0) << (run.messages.empty() ? "" : run.messages[0]);
  EXPECT_EQ(run.waits, 0);
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.flag()));
  SetFileAttributesW(Wide(fixture.flag()).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFailures, APendingDeleteAtTheTemporaryNameIsWaitedForLikeAHold) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  WriteFile(fixture.temp(), "left from before");
  // A program that shares deleting: the name's delete is granted, but the
  // file stays until it lets go.
  NativeHold holder(fixture.temp(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(holder.held());
  InProcessRun run = RunPass(fixture.route(), fixture.base(), [&holder](int waits) {
    if (waits == 2) holder.Close();
  });
  EXPECT_EQ(run.result, 0) << (run.messages.empty() ? "" : run.messages[0]);
  // Where the file system removes a name at once (Windows 10 on NTFS),
  // nothing is pending and there is nothing to wait for.
  EXPECT_TRUE(run.waits == 2 || run.waits == 0) << run.waits;
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
}

// ---- Names ----

TEST(WindowsNames, ARoutingFileNamedAsItsTemporaryFileByWindowsRulesFailsAtOnce) {
  RouteFixture fixture;
  WriteFile(fixture.temp(), "DEFINE HUB1 2:280/100 old\r\n");
  for (const char* name : {"route.tmp", "Route.Tmp", "ROUTE.TMP ", "ROUTE.TMP."}) {
    SCOPED_TRACE(name);
    InProcessRun run = RunPass(fixture.dir.File(name), fixture.base());
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.waits, 0);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find("named like its own temporary file"), std::string::npos)
        << run.messages[0];
  }
  EXPECT_EQ(ReadFile(fixture.temp()), "DEFINE HUB1 2:280/100 old\r\n");
}

TEST(WindowsNames, DeviceNamesAreRefusedAtOnce) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  for (const char* base : {"PRN", "COM9", "LPT1", "nul", "AUX.V7", "CON "}) {
    SCOPED_TRACE(base);
    InProcessRun run = RunPass(fixture.route(), base);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.waits, 0);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find(": a device, not a file"), std::string::npos) << run.messages[0];
    // Refused before anything of the nodelist was read: nothing left.
    EXPECT_FALSE(Exists(fixture.temp()));
  }
  for (const std::string& route : {std::string("NUL"), fixture.dir.File("COM2.CFG")}) {
    InProcessRun run = RunPass(route, fixture.base());
    EXPECT_EQ(run.messages,
              std::vector<std::string>{"kestrane: " + route + ": a device, not a file"});
    EXPECT_EQ(run.waits, 0);
  }
  EXPECT_EQ(fixture.Route(), kHubLine);
}

TEST(WindowsNames, NamesInAnyScriptWhateverTheCodePage) {
  // Cyrillic, Greek and CJK: no single ANSI code page holds them all.
  RouteFixture fixture;
  const std::string directory = fixture.dir.File(
      "\xD0\x9C\xD0\xB0\xD1\x80\xD1\x88\xD1\x80\xD1\x83\xD1\x82 \xCE\xB4\xCF\x81\xCF\x8C\xCE\xBC"
      "\xCE\xBF\xCF\x82 \xE8\xB7\xAF\xE7\x94\xB1");  // "Маршрут δρόμος 路由"
  ASSERT_TRUE(CreateDirectoryW(Wide(directory).c_str(), nullptr));
  const std::string route = directory + "/\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.cfg";  // Файл.cfg
  WriteFile(route, kHubLine);
  for (const char* data : {".DAT", ".NDX"}) {
    ASSERT_TRUE(CopyFileW(
        Wide(fixture.base() + data).c_str(),
        Wide(directory + "/\xD0\x98\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81" + data).c_str(),
        TRUE));
  }
  ProcessResult run =
      RunKestrane({route, directory + "/\xD0\x98\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81"});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.output, kDone);
  EXPECT_EQ(ReadFile(route), kOneHubRewritten);
  EXPECT_FALSE(Exists(directory + "/\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.TMP"));
}

// A name as the system takes it whatever its length: `\\?\` and backslashes.
std::wstring Verbatim(const std::string& name) {
  std::wstring wide = Wide(name);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return L"\\\\?\\" + wide;
}

TEST(WindowsNames, NamesLongerThanTheOldLimitOfWindows) {
  RouteFixture fixture;
  std::vector<std::string> directories;
  std::string directory = fixture.dir.path();
  while (directory.size() < 400) {
    directory += "/" + std::string(60, 'd');
    ASSERT_TRUE(CreateDirectoryW(Verbatim(directory).c_str(), nullptr)) << GetLastError();
    directories.push_back(directory);
  }
  const std::string route = directory + "/ROUTE.CFG";
  HANDLE file =
      CreateFileW(Verbatim(route).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  ::WriteFile(file, kHubLine, static_cast<DWORD>(std::strlen(kHubLine)), &put, nullptr);
  CloseHandle(file);

  ProcessResult run = RunKestrane({route, fixture.base()});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.output, kDone);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(Verbatim(route).c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, std::strlen(kOneHubRewritten));
  EXPECT_EQ(GetFileAttributesW(Verbatim(directory + "/ROUTE.TMP").c_str()),
            INVALID_FILE_ATTRIBUTES);

  // Gone again by the same names, which the test directory's removal may
  // not reach.
  DeleteFileW(Verbatim(route).c_str());
  for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
    RemoveDirectoryW(Verbatim(*it).c_str());
  }
}

}  // namespace
}  // namespace kestrane::test
