// Priorities for systemd's journal: when JOURNAL_STREAM names the very
// stream that standard error is (its device and inode), each warning line
// starts with "<4>" and each failure line with "<3>"; when it names
// anything else, or is no "device:inode", or is not set, every line is
// written as it is. Through the real binary, whose standard error is a pipe
// that the variable is set to name, or not, in the child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

// What JOURNAL_STREAM holds in the child, made from a descriptor's status.
struct Setting {
  const char* name;
  std::function<std::string(const struct stat& out, const struct stat& err)> value;  // null: unset
  bool journal;  // whether the lines carry priorities
};

std::string DeviceAndInode(const struct stat& status) {
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

const Setting kSettings[] = {
    {"standard error's",
     [](const struct stat&, const struct stat& err) { return DeviceAndInode(err); }, true},
    {"unset", nullptr, false},
    {"standard output's",
     [](const struct stat& out, const struct stat&) { return DeviceAndInode(out); }, false},
    {"another inode on standard error's device",
     [](const struct stat&, const struct stat& err) {
       return std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino + 1);
     },
     false},
    {"another device with standard error's inode",
     [](const struct stat&, const struct stat& err) {
       return std::to_string(err.st_dev + 1) + ":" + std::to_string(err.st_ino);
     },
     false},
    {"standard error's with more after it",
     [](const struct stat&, const struct stat& err) { return DeviceAndInode(err) + "x"; }, false},
    {"standard error's inode alone",
     [](const struct stat&, const struct stat& err) { return std::to_string(err.st_ino); }, false},
};

// Runs in the child, once its standard output and error are the pipes.
std::function<void()> InChild(const Setting& setting, const std::function<void()>& also) {
  return [&setting, also] {
    if (also) also();
    struct stat out {};
    struct stat err {};
    if (fstat(1, &out) != 0 || fstat(2, &err) != 0) _exit(125);
    if (setting.value) {
      setenv("JOURNAL_STREAM", setting.value(out, err).c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
  };
}

// A run, and what each line it writes on standard error is: W a warning,
// F a failure, N a note (the summary of --verbose), which keeps the
// journal's own priority.
struct RunCase {
  const char* name;
  std::function<std::vector<std::string>(const RouteFixture&)> arguments;
  std::string kinds;
  std::function<void()> in_child = nullptr;
};

const std::string kWarned = "DEFINE HUB1 2:280/100 old\r\nDEFINE HUB2 2:280/999\r\n";

std::vector<RunCase> Runs() {
  return {
      {"warning and summary",
       [](const RouteFixture& f) {
         f.WriteRoute(kWarned);
         return std::vector<std::string>{"-v", f.route(), f.base()};
       },
       "WN"},
      {"failure",
       [](const RouteFixture& f) {
         return std::vector<std::string>{f.route(), f.base()};
       },
       "F"},
      // The warnings of the lines read before the disk filled, then the
      // failure.
      {"warnings, then a failure",
       [](const RouteFixture& f) {
         std::string text = "DEFINE HUB2 2:280/999\r\nDEFINE HUB3 2:280/998\r\n";
         while (text.size() < 200000) text += "; filler line of the routing file\n";
         f.WriteRoute(text);
         return std::vector<std::string>{f.route(), f.base()};
       },
       "WWF", FileSizeLimit(4096)},
      {"wrong arguments", [](const RouteFixture&) { return std::vector<std::string>{"-x"}; }, "FF"},
  };
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(JournalPriority, OnlyWhenJournalStreamNamesStandardError) {
  for (const RunCase& run_case : Runs()) {
    SCOPED_TRACE(run_case.name);
    // The lines as they are, from a run with no journal at all; each run
    // sets its files up again in the same directory, so that the names in
    // its lines are the same.
    RouteFixture fixture;
    const ProcessResult plain =
        RunKestrane(run_case.arguments(fixture), InChild(kSettings[1], run_case.in_child));
    const std::vector<std::string> lines = Lines(plain.errors);
    ASSERT_EQ(lines.size(), run_case.kinds.size()) << plain.errors;
    // No line of its own looks like a priority.
    for (const std::string& line : lines) ASSERT_NE(line.substr(0, 1), "<") << line;

    for (const Setting& setting : kSettings) {
      SCOPED_TRACE(setting.name);
      const ProcessResult run =
          RunKestrane(run_case.arguments(fixture), InChild(setting, run_case.in_child));
      std::string expected;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const char kind = run_case.kinds[i];
        if (setting.journal && kind != 'N') expected += kind == 'F' ? "<3>" : "<4>";
        expected += lines[i] + "\n";
      }
      EXPECT_EQ(run.errors, expected);
      EXPECT_EQ(run.output, plain.output);
      EXPECT_EQ(run.exit_code, plain.exit_code);
    }
  }
}

}  // namespace
}  // namespace kestrane::test
