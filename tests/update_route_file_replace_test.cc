// No outside update lost at the replace. Another program that renames its
// update over the routing file, outside the lock protocol (as editors and
// scripts do), at any moment of a run: afterwards the routing file is their
// update or the complete rewrite of it, never a rewrite of the file it
// replaced. At random moments of many runs, and at the exact moments before
// and after the exchange of the two names, where a tracer holds the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testutil/races.h"
#include "testutil/route_fixture.h"
#include "testutil/tracer.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ReadFile;
using nodex::WriteFile;

std::string Theirs(int n) {
  return "DEFINE HUB1 2:280/100 theirs\r\n; update " + std::to_string(n) + "\r\n";
}
std::string TheirRewrite(int n) {
  return "DEFINE HUB1 2:280/100 101 102\r\n; update " + std::to_string(n) + "\r\n";
}

TEST(OutsideRenames, AtTheMomentsBeforeAndAfterTheExchangeNoUpdateIsLost) {
  if (!CanTrace()) GTEST_SKIP() << "no tracer for this machine's system calls";
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "just before the exchange" : "just after the exchange");
    RouteFixture fixture;
    fixture.WriteRoute(kOneHubLine);
    const std::string theirs = fixture.dir.File("THEIRS");
    WriteFile(theirs, Theirs(1));
    int exchanges = 0;
    const ProcessResult run = RunTraced(
        {KESTRANE_BINARY_PATH, fixture.route(), fixture.base()}, [&](int exchange, bool entry) {
          exchanges = exchange;
          if (exchange == 1 && entry == before) {
            ASSERT_EQ(std::rename(theirs.c_str(), fixture.route().c_str()), 0);
          }
        });
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    if (before) {
      // Swapped to the temporary name, found there, swapped back, and the
      // pass started over on their file: an exchange back, then the next
      // pass's own.
      EXPECT_EQ(exchanges, 3);
      EXPECT_EQ(fixture.Route(), TheirRewrite(1));
    } else {
      // Their rename came after the rewrite took the name: theirs stands.
      EXPECT_EQ(exchanges, 1);
      EXPECT_EQ(fixture.Route(), Theirs(1));
    }
    EXPECT_FALSE(Exists(fixture.temp()));
  }
}

// What other programs do at the moments of the exchange, outside the lock
// protocol, and what must stand afterwards: every outside file at one of
// the two names, the newest update of the routing file at its name where
// the run could tell, and standard error saying truthfully what stands
// where whenever a file of theirs is left at the temporary name.
struct MomentRow {
  const char* what;
  // Acts when the tracer holds the run at the first exchange's entry
  // (true) or return (false).
  std::function<void(const RouteFixture&, bool entry)> act;
  int exit_code;
  std::string route_after;  // the routing file afterwards
  std::string temp_after;   // the temporary file afterwards; empty: none
  std::string errors;  // standard error after "kestrane: "; {route} and {temp} stand for the names
};

constexpr char kAnother[] = "another file\r\n";
constexpr char kAppended[] = "; appended\r\n";

void RenameTo(const RouteFixture& f, const char* from, const std::string& to) {
  ASSERT_EQ(std::rename(f.dir.File(from).c_str(), to.c_str()), 0) << from;
}
void Append(const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, kAppended, sizeof kAppended - 1), static_cast<ssize_t>(sizeof kAppended - 1));
  close(fd);
}

std::string Filled(std::string text, const RouteFixture& f) {
  for (const auto& [key, name] : {std::pair<std::string, std::string>{"{route}", f.route()},
                                  std::pair<std::string, std::string>{"{temp}", f.temp()}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), name);
  }
  return text;
}

TEST(OutsideRenames, AtTheMomentsOfTheExchangeNothingIsLostOrMisreported) {
  if (!CanTrace()) GTEST_SKIP() << "no tracer for this machine's system calls";
  const std::string tangled =
      "{route}: renamed by other programs at the moment of the replace; it now holds ";
  const std::vector<MomentRow> rows = {
      {"two updates renamed over the routing file back to back before the exchange",
       [](const RouteFixture& f, bool entry) {
         if (!entry) return;
         RenameTo(f, "THEIRS", f.route());
         RenameTo(f, "NEWER", f.route());
       },
       0, TheirRewrite(2), "", ""},
      {"two updates back to back, the first before the exchange and the second after it",
       [](const RouteFixture& f, bool entry) {
         RenameTo(f, entry ? "THEIRS" : "NEWER", f.route());
       },
       2, Theirs(2), Theirs(1),
       tangled + "another program's file, and {temp} another program's file, which the next run "
                 "removes\n"},
      {"two updates back to back after the exchange",
       [](const RouteFixture& f, bool entry) {
         if (entry) return;
         RenameTo(f, "THEIRS", f.route());
         RenameTo(f, "NEWER", f.route());
       },
       0, Theirs(2), "", ""},
      {"a file renamed over the temporary file before the exchange",
       [](const RouteFixture& f, bool entry) {
         if (entry) RenameTo(f, "OTHER", f.temp());
       },
       2, kOneHubLine, kAnother,
       tangled + "the routing file as it was read, and {temp} another program's file, which the "
                 "next run removes\n"},
      {"a file renamed over the temporary file after the exchange",
       [](const RouteFixture& f, bool entry) {
         if (!entry) RenameTo(f, "OTHER", f.temp());
       },
       0, kOneHubRewritten, kAnother,
       "{temp}: another program renamed a file to this name at the moment of the replace; it "
       "stands there, and the next run removes it\n"},
      {"an append to the routing file by its name before the exchange",
       [](const RouteFixture& f, bool entry) {
         if (entry) Append(f.route());
       },
       0, std::string(kOneHubRewritten) + kAppended, "", ""},
      {"an append to the routing file by its name after the exchange, into the rewrite",
       [](const RouteFixture& f, bool entry) {
         if (!entry) Append(f.route());
       },
       0, std::string(kOneHubRewritten) + kAppended, "", ""},
      {"an append through an open of the file as it was read, after the exchange",
       [](const RouteFixture& f, bool entry) {
         if (!entry) Append(f.temp());
       },
       0, std::string(kOneHubRewritten) + kAppended, "", ""},
  };
  for (const MomentRow& row : rows) {
    SCOPED_TRACE(row.what);
    RouteFixture fixture;
    fixture.WriteRoute(kOneHubLine);
    WriteFile(fixture.dir.File("THEIRS"), Theirs(1));
    WriteFile(fixture.dir.File("NEWER"), Theirs(2));
    WriteFile(fixture.dir.File("OTHER"), kAnother);
    const ProcessResult run = RunTraced({KESTRANE_BINARY_PATH, fixture.route(), fixture.base()},
                                        [&](int exchange, bool entry) {
                                          if (exchange == 1) row.act(fixture, entry);
                                        });
    EXPECT_EQ(run.exit_code, row.exit_code) << run.errors;
    EXPECT_EQ(run.errors, row.errors.empty() ? "" : "kestrane: " + Filled(row.errors, fixture));
    ASSERT_TRUE(Exists(fixture.route()));
    EXPECT_EQ(fixture.Route(), row.route_after);
    EXPECT_EQ(Exists(fixture.temp()), !row.temp_after.empty());
    if (!row.temp_after.empty() && Exists(fixture.temp())) {
      EXPECT_EQ(ReadFile(fixture.temp()), row.temp_after);
    }
  }
}

// Renamed over both names before the exchange: the exchange moved both of
// their files, and is undone, so that each stands at the name it was
// renamed to; nothing of theirs is removed, and standard error says which
// is where.
TEST(OutsideRenames, BothNamesRenamedBeforeTheExchangeGoBackToTheirNamesAndAreSaid) {
  if (!CanTrace()) GTEST_SKIP() << "no tracer for this machine's system calls";
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  WriteFile(fixture.dir.File("THEIRS"), Theirs(1));
  WriteFile(fixture.dir.File("OTHER"), kAnother);
  const ProcessResult run = RunTraced({KESTRANE_BINARY_PATH, fixture.route(), fixture.base()},
                                      [&](int exchange, bool entry) {
                                        if (exchange == 1 && entry) {
                                          RenameTo(fixture, "THEIRS", fixture.route());
                                          RenameTo(fixture, "OTHER", fixture.temp());
                                        }
                                      });
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.errors, "kestrane: " + fixture.route() +
                            ": renamed by other programs at the moment of the replace; it now "
                            "holds another program's file, and " +
                            fixture.temp() +
                            " another program's file, which the next run removes\n");
  EXPECT_EQ(fixture.Route(), Theirs(1));
  EXPECT_EQ(ReadFile(fixture.temp()), kAnother);
}

TEST(OutsideRenames, AtRandomMomentsOfManyRunsNoUpdateIsLost) {
  const ScenarioReport report = RenamesAtRandomMoments(300, 15);
  std::printf("  %s\n", report.summary.c_str());
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace kestrane::test
