// What an unattended run tells its operator: standard output exactly as
// always, one line on standard error for each failure (which file, why) and
// for each hub definition line that needs attention, and no waiting where
// waiting cannot help.
#include "app/run_messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "nodelist/node_record.h"
#include "support/file_failure.h"
#include "support/message_text.h"
#include "support/seam/platform.h"
#include "testutil/hold.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::NodelistEntry;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;
using nodex::WriteIndexPair;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A routing file and a nodelist in directories of their own, both open to
// every user, so that an unprivileged run can create its temporary file
// and busy flag there unless a case takes that away.
struct OpenFixture {
  OpenFixture() {
    chmod(routing.path().c_str(), 0777);
    chmod(nodelist.path().c_str(), 0777);
    if (WriteIndexPair(base(), HubEntries(2, 280, 100, {101, 102})) < 0) std::abort();
    // Bare line feeds: the rewrite differs, so it is written.
    std::string big;
    while (big.size() < 20000) big += "DEFINE HUB1 2:280/100 old\n";
    WriteFile(route(), big);
    chmod(route().c_str(), 0666);
  }
  std::string route() const { return routing.File("ROUTE.CFG"); }
  std::string temp() const { return routing.File("ROUTE.TMP"); }
  std::string base() const { return nodelist.File("NODEX"); }

  TempDir routing;
  TempDir nodelist;
};

TEST(RunMessages, EveryFailureNamesItsFileAndCauseAtOnce) {
  struct Row {
    const char* what;
    // Prepares the fixture; returns the file the message must name.
    std::function<std::string(OpenFixture&)> prepare;
    const char* cause;
    bool unprivileged = false;
    std::function<void()> in_child = nullptr;
    const char* route_file = "ROUTE.CFG";  // the routing file the run is given
  };
  const std::vector<Row> rows = {
      {"a missing routing file",
       [](OpenFixture& f) {
         unlink(f.route().c_str());
         return f.route();
       },
       "No such file or directory"},
      {"a missing index",
       [](OpenFixture& f) {
         unlink((f.base() + ".DAT").c_str());
         unlink((f.base() + ".NDX").c_str());
         return f.base() + ".DAT";
       },
       "No such file or directory"},
      {"an empty index file",
       [](OpenFixture& f) {
         nodex::WriteStillFile(f.base() + ".NDX", "");
         return f.base() + ".NDX";
       },
       "not a version 7 index (shorter than its control block)"},
      {"an index of another format",
       [](OpenFixture& f) {
         nodex::WriteStillFile(f.base() + ".NDX", std::string(1024, '\0'));
         return f.base() + ".NDX";
       },
       "not a version 7 index"},  // nothing of the file's bytes
      {"a FIFO as the routing file",
       [](OpenFixture& f) {
         unlink(f.route().c_str());
         mkfifo(f.route().c_str(), 0666);
         return f.route();
       },
       "not a regular file"},
      {"a routing file named like its temporary file",
       [](OpenFixture& f) {
         rename(f.route().c_str(), f.temp().c_str());
         return f.temp();
       },
       "named like its own temporary file; rename the routing file", false, nullptr, "ROUTE.TMP"},
      {"a directory at the temporary name",
       [](OpenFixture& f) {
         mkdir(f.temp().c_str(), 0755);
         return f.temp();
       },
       "Is a directory"},
      {"a full disk", [](OpenFixture& f) { return f.temp(); }, "File too large", false,
       FileSizeLimit(4096)},
      {"an unreadable routing file",
       [](OpenFixture& f) {
         chmod(f.route().c_str(), 0);
         return f.route();
       },
       "Permission denied", true},
      {"an unreadable index",
       [](OpenFixture& f) {
         chmod((f.base() + ".DAT").c_str(), 0);
         return f.base() + ".DAT";
       },
       "Permission denied", true},
      {"a nodelist directory where the busy flag cannot be made",
       [](OpenFixture& f) {
         chmod(f.nodelist.path().c_str(), 0755);
         return f.base() + ".BSY";
       },
       "Permission denied", true},
      {"a routing directory where the temporary file cannot be made",
       [](OpenFixture& f) {
         chmod(f.routing.path().c_str(), 0755);
         return f.temp();
       },
       "Permission denied", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.unprivileged && !CanBecomeUnprivileged()) continue;
    OpenFixture fixture;
    const std::string before = ReadFile(fixture.route());
    const std::string file = row.prepare(fixture);
    const auto start = std::chrono::steady_clock::now();
    ProcessResult run =
        RunKestrane({fixture.routing.File(row.route_file), fixture.base()},
                    row.unprivileged ? std::function<void()>(BecomeUnprivileged) : row.in_child);
    EXPECT_LT(SecondsSince(start), 2.0) << "waited although waiting cannot help";
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, kError);
    EXPECT_EQ(run.errors, "kestrane: " + file + ": " + row.cause + "\n");
    if (Exists(fixture.route()) && file != fixture.route()) {
      EXPECT_EQ(ReadFile(fixture.route()), before) << "the routing file changed";
    }
  }
}

// The base name given with an index file's extension, whose files are then
// missing: the line says to give it without. Other names get no hint.
TEST(RunMessages, ABaseNameWithTheIndexExtensionGetsAHint) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  const struct {
    std::string base;
    std::string hint;  // empty: none
  } rows[] = {
      {fixture.base() + ".NDX",
       " (give the nodelist's base name without .NDX: " + fixture.base() + ")"},
      {fixture.base() + ".DAT",
       " (give the nodelist's base name without .DAT: " + fixture.base() + ")"},
      {fixture.base() + ".ndx",
       " (give the nodelist's base name without .ndx: " + fixture.base() + ")"},
      {fixture.base() + ".Dat",
       " (give the nodelist's base name without .Dat: " + fixture.base() + ")"},
      {fixture.dir.File("OTHER"), ""},
      {fixture.dir.File("OTHER.V7"), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.base);
    const ProcessResult run = RunKestrane({fixture.route(), row.base});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.errors,
              "kestrane: " + row.base + ".DAT: No such file or directory" + row.hint + "\n");
    EXPECT_EQ(fixture.Route(), kOneHubLine);
  }
}

TEST(RunMessages, AFullFileSystemSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  OpenFixture fixture;
  TempDir small;
  if (mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  const std::string route = small.File("ROUTE.CFG");
  std::string contents;
  while (contents.size() < 40000) contents += "DEFINE HUB1 2:280/100 old\n";
  WriteFile(route, contents);
  ProcessResult run = RunKestrane({route, fixture.base()});
  const std::string after = ReadFile(route);
  umount(small.path().c_str());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.errors, "kestrane: " + small.File("ROUTE.TMP") + ": No space left on device\n");
  EXPECT_EQ(after, contents);
}

// The waits that another process's hold deserves, counted instead of spent:
// in-process runs of the pass with a platform whose sleeps cost nothing.
TEST(RunMessages, AHoldThatOutlastsTheWaitSaysHowLongItWasWaitedFor) {
  struct Row {
    const char* what;
    std::string held;  // the file another process holds with no sharing
    std::string named;
    int waits;
    const char* gave_up;
  };
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  WriteFile(fixture.temp(), "");
  const std::vector<Row> rows = {
      {"the routing file", fixture.route(), fixture.route(), 30, "gave up after 30 retries"},
      {"the temporary file", fixture.temp(), fixture.temp(), 30, "gave up after 30 retries"},
      {"the busy flag", fixture.flag(), fixture.flag(), 59, "gave up after 60 attempts"},
      {"the data file", fixture.base() + ".DAT", fixture.base() + ".DAT", 60,
       "gave up after 60 retries"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!Exists(row.held)) WriteFile(row.held, "");
    auto holder = Hold(row.held, "w", "readwrite");
    ASSERT_NE(holder, nullptr);
    CountingPlatform platform;
    RunReport report;
    EXPECT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report),
              -1);
    EXPECT_EQ(platform.waits, row.waits);
    EXPECT_EQ(RunMessages(report, true),
              std::vector<std::string>{"kestrane: " + row.named + ": held by another program; " +
                                       row.gave_up});
    EXPECT_EQ(fixture.Route(), kOneHubLine);
  }
}

TEST(RunMessages, ADirectoryLockAnotherProgramKeepsNamesTheDirectory) {
  // Another program keeps the routing file's directory locked: the
  // temporary file cannot be made there, and it is the directory, not a
  // temporary file that does not exist, that the message names.
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  const int directory = open(fixture.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(flock(directory, LOCK_EX), 0);
  CountingPlatform platform;
  RunReport report;
  EXPECT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report),
            -1);
  close(directory);
  EXPECT_EQ(platform.waits, 30);
  EXPECT_EQ(RunMessages(report, true),
            std::vector<std::string>{"kestrane: " + fixture.dir.path() +
                                     ": locked by another program; gave up after 30 retries"});
  EXPECT_EQ(fixture.Route(), kOneHubLine);
  EXPECT_FALSE(Exists(fixture.temp()));
}

TEST(RunMessages, ANodelistDirectoryIsNamedAsTheDirectory) {
  OpenFixture fixture;
  const std::string directory = fixture.nodelist.path();
  const std::string not_a_base =
      ": a directory, not the nodelist's base name (the index files' name without .NDX and "
      ".DAT, as in NODEX)";
  const struct {
    std::string base;
    std::string line;
  } cases[] = {
      {directory + "/missing/NODEX", directory + "/missing: No such file or directory"},
      {directory + "/NODEX.DAT/NODEX", directory + "/NODEX.DAT: Not a directory"},
      {directory, directory + not_a_base},
      {directory + "/", directory + "/" + not_a_base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string before = ReadFile(fixture.route());
    const ProcessResult run = RunKestrane({fixture.route(), c.base});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.errors, "kestrane: " + c.line + "\n");
    EXPECT_EQ(ReadFile(fixture.route()), before);
  }
}

// ---- Names that could forge a line ----

// Names with a line end, a terminal escape, a forged line and bytes that
// are no UTF-8.
const std::vector<std::string> kHostileNames = {"RO\nUTE.CFG", "\x1b]0;owned\x07.CFG",
                                                "x\r\nkestrane: ROUTE.CFG: Done !", "K\xf6ln.CFG",
                                                std::string("a\xc2\x9b") + "2J.CFG"};

// One line of printable text: no control byte, no DEL, nothing that is no
// UTF-8, no C1 control.
::testing::AssertionResult OneCleanLine(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F)
      return ::testing::AssertionFailure() << "byte " << int{c} << " in " << line;
    if (c < 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool valid =
        length > 0 && i + length <= line.size() &&
        !(c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xA0);
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(line[i + k]) & 0xC0) == 0x80;
    }
    if (!valid) return ::testing::AssertionFailure() << "no UTF-8 at " << i << " in " << line;
    i += length - 1;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Lines(const std::string& errors) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < errors.size();) {
    const std::size_t end = errors.find('\n', start);
    lines.push_back(errors.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(RunMessages, EveryKindOfLineKeepsAHostileNameOnOneLine) {
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    const std::vector<RunReport> reports = [&] {
      std::vector<RunReport> made(6);
      for (RunReport& report : made) report.route_name = name;
      made[0].failure = FileFailure{name, FileError{FailureClass::NotFound, ENOENT}};
      made[1].failure = FileFailure{name, {FailureClass::AccessDenied, Reason::Held}};
      made[1].failure.retries = 30;
      made[2].failure = FileFailure{name + ".NDX", FileError{}};
      made[2].failure.detail = "does not match";
      made[2].failure.sentence = true;
      made[2].failure.other_file = name + ".DAT";
      made[3].failure = FileFailure{name, FileError{FailureClass::Other, Reason::Link}};
      made[3].failure.link_owner = 65534;
      made[4].access_lost = AccessLost{true, true, 0, 0};
      made[5].warnings.push_back(
          {HubLineWarning::Kind::NotInNodelist, 3, NetAddress{2, 280, 9, 0}});
      return made;
    }();
    for (const RunReport& report : reports) {
      const std::vector<std::string> lines = RunMessages(report, !report.failure.file.empty());
      EXPECT_FALSE(lines.empty());
      for (const std::string& line : lines) EXPECT_TRUE(OneCleanLine(line));
    }
  }
}

TEST(RunMessages, HostileNamesReachStandardErrorQuotedOnOneLineEach) {
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    OpenFixture fixture;
    const std::string route = fixture.routing.File(name);
    // A hub warning about the routing file, then its failure when it is gone.
    WriteFile(route, "DEFINE HUB3 2:280/999 old\r\n");
    ProcessResult run = RunKestrane({route, fixture.base()});
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> lines = Lines(run.errors);
    EXPECT_EQ(lines.size(), 1u) << run.errors;
    for (const std::string& line : lines) EXPECT_TRUE(OneCleanLine(line));
    unlink(route.c_str());
    run = RunKestrane({route, fixture.base()});
    EXPECT_EQ(run.exit_code, 2);
    lines = Lines(run.errors);
    EXPECT_EQ(lines.size(), 1u) << run.errors;
    for (const std::string& line : lines) EXPECT_TRUE(OneCleanLine(line));
    // Another user's link by that name, and a nodelist in a directory of it.
    if (geteuid() == 0) {
      ASSERT_EQ(symlink("elsewhere", route.c_str()), 0);
      ASSERT_EQ(lchown(route.c_str(), 65534, 65534), 0);
      run = RunKestrane({route, fixture.base()});
      EXPECT_EQ(run.exit_code, 2);
      lines = Lines(run.errors);
      EXPECT_EQ(lines.size(), 1u) << run.errors;
      for (const std::string& line : lines) EXPECT_TRUE(OneCleanLine(line));
    }
    run = RunKestrane({fixture.route(), fixture.nodelist.File(name + "/NODEX")});
    EXPECT_EQ(run.exit_code, 2);
    lines = Lines(run.errors);
    EXPECT_EQ(lines.size(), 1u) << run.errors;
    for (const std::string& line : lines) EXPECT_TRUE(OneCleanLine(line));
  }
}

// Names that a message could show alike, each through a whole run that
// fails on it: every one is quoted as a shell would read it back, so that
// the line tells them apart.
TEST(RunMessages, NamesThatDifferAreQuotedApart) {
  OpenFixture fixture;
  const std::string dir = fixture.routing.path();
  ASSERT_EQ(
      dir.find_first_not_of("/-_.0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
      std::string::npos)
      << "the test's own directory needs quoting: " << dir;
  const struct {
    const char* what;
    std::string name;
    std::string shown;  // after the directory
  } rows[] = {
      {"a line end", "RO\nUTE.CFG", "/RO'$'\\n''UTE.CFG'"},
      {"a backslash and an n", "RO\\nUTE.CFG", "/RO\\nUTE.CFG'"},
      {"the quoted name spelled out", "'RO\\nUTE.CFG'", "/'\\''RO\\nUTE.CFG'\\'''"},
      {"a quote", "it's.CFG", "/it'\\''s.CFG'"},
      {"a blank", "my route.CFG", "/my route.CFG'"},
      {"U+2028 LINE SEPARATOR", "a\xe2\x80\xa8.CFG", "/a'$'\\342\\200\\250''.CFG'"},
      {"U+202E RIGHT-TO-LEFT OVERRIDE",
       "\xe2\x80\xae"
       "GFC.x",
       "/'$'\\342\\200\\256''GFC.x'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const ProcessResult run = RunKestrane({fixture.routing.File(row.name), fixture.base()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.errors, "kestrane: '" + dir + row.shown + ": No such file or directory\n");
  }
}

// An empty name is shown as '' and is no directory: an empty base name
// gives .DAT, .NDX and .BSY in the working directory, as the name rules make
// of it.
TEST(RunMessages, EmptyNames) {
  OpenFixture fixture;
  const auto run_in = [](const std::string& dir, const std::string& route,
                         const std::string& base) {
    return test::Run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\" \"$3\"", dir,
                      KESTRANE_BINARY_PATH, route, base});
  };
  const std::string dir = fixture.routing.path();
  ProcessResult run = run_in(dir, "", fixture.base());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.errors, "kestrane: '': No such file or directory\n");

  run = run_in(dir, "ROUTE.CFG", "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.errors, "kestrane: .DAT: No such file or directory\n");
  // The data file found where the empty base puts it, the index missing,
  // and the busy flag made and removed beside them.
  WriteFile(fixture.routing.File(".DAT"), "");
  run = run_in(dir, "ROUTE.CFG", "");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.errors, "kestrane: .NDX: No such file or directory\n");
  EXPECT_FALSE(Exists(fixture.routing.File(".BSY")));
  EXPECT_FALSE(Exists(fixture.routing.File("..DAT")));
}

// ---- Warnings ----

std::vector<NodelistEntry> WarningNodelist() {
  std::vector<NodelistEntry> entries = HubEntries(2, 280, 100, {101, 102});
  std::vector<std::uint16_t> many;
  for (std::uint16_t n = 1001; n <= 1060; ++n) many.push_back(n);
  for (const NodelistEntry& entry : HubEntries(2, 280, 1000, many)) entries.push_back(entry);
  return entries;
}

TEST(RunMessages, HubLinesThatNeedAttentionAreWarnedAboutAndTheRunSucceeds) {
  RouteFixture fixture(WarningNodelist());
  fixture.WriteRoute(
      "; a routing file\r\n"
      "DEFINE HUB1 2:280/1000\r\n"      // 2: 41 members, 19 left out
      "DEFINE HUB2 2:280/100\r\n"       // 3: all fit
      "DEFINE HUB3 2:280/999 old\r\n"   // 4: not in the nodelist
      "DEFINE HUB4 2:280/1020 old\r\n"  // 5: a member, not a hub
      "DEFINE HUB5 2:280/1000\r\n"      // 6: starts over: 41 members again, 19 left out
      "DEFINE HUB5 2:280/1000\r\n");    // 7: the rest; nothing left out
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kDone);
  const std::string route = fixture.route();
  EXPECT_EQ(run.errors,
            "kestrane: " + route +
                ":2: hub 2:280/1000: 19 members do not fit; add another DEFINE HUB line for "
                "2:280/1000 right after this one [members-cut]\n"
                "kestrane: " +
                route +
                ":4: 2:280/999 is not in the nodelist; the line is left as it was "
                "[not-in-nodelist]\n"
                "kestrane: " +
                route +
                ":5: 2:280/1020 is not a hub in the nodelist; the line is left as it was "
                "[not-a-hub]\n");

  // A list cut by the limit on a hub's last line, at the end of the file.
  fixture.WriteRoute("DEFINE HUB1 2:280/1000\r\n");
  run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.errors, "kestrane: " + route +
                            ":1: hub 2:280/1000: 19 members do not fit; add another DEFINE HUB "
                            "line for 2:280/1000 right after this one [members-cut]\n");
}

TEST(RunMessages, NothingOnStandardErrorWhenAllIsWell) {
  RouteFixture fixture(WarningNodelist());
  fixture.WriteRoute(
      "DEFINE HUB1 2:280/1000\r\nDEFINE HUB1 2:280/1000\r\nDEFINE HUB 2:280/100\r\n");
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.errors, "");
  // The same again: the rewrite is what the file holds, and still nothing.
  run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kDone);
  EXPECT_EQ(run.errors, "");
}

// The layer's own reasons and the system's error numbers are told apart by
// the field they stand in, not by their value: each reason has its words
// whatever number the system field holds, and a system number has the
// system's words even where it equals a reason's place in its enum.
TEST(DescribeErrorTest, ReasonsAndSystemNumbersNeverMeet) {
  const struct {
    Reason reason;
    const char* text;
  } reasons[] = {
      {Reason::Held, "held by another program"},
      {Reason::NotRegular, "not a regular file"},
      {Reason::Moved, "replaced by another program during the run"},
      {Reason::Link, "a symbolic link, not followed"},
      {Reason::NameTooLong, "name too long"},
      {Reason::NoMemory, "out of memory"},
      {Reason::BadRequest, "not a request this program makes"},
      {Reason::Unsupported, "not supported for this file"},
      {Reason::DirectoryHeld, "locked by another program"},
      {Reason::Tangled,
       "renamed by other programs at the moment of the replace; nothing of theirs removed"},
      {Reason::Device, "a device, not a file"},
      {Reason::Uncheckable, "left by another user; this user cannot check it; remove it"},
  };
  for (const auto& c : reasons) {
    SCOPED_TRACE(c.text);
    FileError own{FailureClass::Other, c.reason};
    EXPECT_EQ(own.system_code, 0);
    EXPECT_EQ(DescribeError(own), c.text);
    own.system_code = EIO;  // a stray number does not change the reason's words
    EXPECT_EQ(DescribeError(own), c.text);
    const int same_value = static_cast<int>(c.reason);
    const FileError system{FailureClass::Other, same_value};
    EXPECT_EQ(system.reason, Reason::System);
    EXPECT_EQ(DescribeError(system), SystemErrorText(same_value));
  }
  // In a whole message too: a system number is the system's words.
  EXPECT_EQ(DescribeFailure(FileFailure{"ROUTE.CFG", FileError{FailureClass::Other, EIO}}),
            QuoteName("ROUTE.CFG") + ": " + SystemErrorText(EIO));
}

}  // namespace
}  // namespace kestrane::test
