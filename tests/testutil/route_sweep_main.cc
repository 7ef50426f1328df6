// route_sweep: routing files of random size and content, from one seed,
// through the Linux build and (when given) the Windows build under Wine, on
// one nodelist index of random shape made from the same seed.
//
// Usage:
//   route_sweep --seed N --cases N --work DIR --linux KESTRANE
//               [--windows KESTRANE.EXE --wine WINE-RUN] [--only K] [--jobs N]
//
// For each case: the Linux build rewrites its copy of the routing file and
// then runs again on its rewrite, which must be left untouched (a rewrite is
// its own rewrite, unless a line's text holds a carriage return that a
// second read drops); the Windows build, when given, rewrites another copy,
// which must come out byte-identical, with the same exit code and the same
// standard output and standard error once CR LF is read as LF. Both run in
// the case's own directory with relative names, so that their messages name
// the same files. A failed case keeps its directory under DIR and is named
// with its number: --only K runs it alone again. Exit codes: 0 every case
// held, 1 a case failed, 2 wrong arguments or a tool that could not run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nodelist/node_record.h"
#include "nodex/index_writer.h"
#include "nodex/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrane::NetAddress;
using kestrane::nodex::NodelistEntry;
using kestrane::nodex::ReadFile;
using kestrane::nodex::WriteFile;

struct Options {
  std::uint64_t seed = 1;
  int cases = 10;
  int only = -1;
  int jobs = 4;
  std::string work;
  std::string linux_binary;
  std::string windows_binary;
  std::string wine;
};

// Random numbers from one seed, the same on every machine: plain modulo on
// the generator's own output, no library distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
    return low + Below(high - low + 1);
  }
  bool Chance(int percent) { return Below(100) < static_cast<std::uint64_t>(percent); }

 private:
  std::mt19937_64 engine_;
};

// The index: nets of one zone, each with a host, hubs with anything from no
// member to a few hundred (node numbers of one to five digits), points among
// the members, and nodes under no hub.
struct Nodelist {
  std::vector<NodelistEntry> entries;
  std::vector<NetAddress> hubs;
  std::vector<NetAddress> others;  // in the nodelist, but no hub
};

Nodelist MakeNodelist(Random& random) {
  Nodelist list;
  const int nets = static_cast<int>(random.Between(5, 25));
  std::uint16_t net = 0;
  for (int n = 0; n < nets; ++n) {
    net = static_cast<std::uint16_t>(net + random.Between(1, 2000));
    auto entry = [&](std::uint16_t node, std::uint16_t hub_node, std::uint16_t flags,
                     std::uint16_t point = 0) {
      NodelistEntry e;
      e.address = {2, net, node, point};
      e.hub_node = hub_node;
      e.node_flags = flags;
      e.phone = "-Unpublished-";
      list.entries.push_back(e);
    };
    entry(0, 0, 0x0002);  // the host
    list.others.push_back({2, net, 0, 0});
    int node = 0;
    // Numbers grow by steps that pass through every length of digits.
    auto next_node = [&]() -> int {
      const int step = random.Chance(10) ? static_cast<int>(random.Between(100, 9000))
                                         : static_cast<int>(random.Between(1, 30));
      node += step;
      return node;
    };
    const int hubs = static_cast<int>(random.Between(0, 6));
    for (int h = 0; h < hubs && node < 60000; ++h) {
      const int hub = next_node();
      if (hub > 65000) break;
      entry(static_cast<std::uint16_t>(hub), static_cast<std::uint16_t>(hub), kestrane::kFlagHub);
      list.hubs.push_back({2, net, static_cast<std::uint16_t>(hub), 0});
      const int members = random.Chance(20) ? 0 : static_cast<int>(random.Between(1, 300));
      for (int m = 0; m < members; ++m) {
        const int member = next_node();
        if (member > 65535) break;
        entry(static_cast<std::uint16_t>(member), static_cast<std::uint16_t>(hub), 0);
        if (random.Chance(5)) {
          entry(static_cast<std::uint16_t>(member), 0, kestrane::kFlagPoint,
                static_cast<std::uint16_t>(random.Between(1, 20)));
        }
      }
    }
    for (int k = static_cast<int>(random.Between(0, 5)); k > 0; --k) {
      const int plain = next_node();
      if (plain > 65535) break;
      entry(static_cast<std::uint16_t>(plain), 0, 0);
      list.others.push_back({2, net, static_cast<std::uint16_t>(plain), 0});
    }
  }
  return list;
}

std::string PlainText(Random& random, std::size_t length) {
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ;:/.@-\t";
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    if (random.Chance(1)) {
      text += static_cast<char>(0x80 + random.Below(0x80));  // a byte of another code page
    } else {
      text += kChars[random.Below(sizeof kChars - 1)];
    }
  }
  return text;
}

// One hub definition line's text, for `address`, in one of the forms that
// the rewrite recognises.
std::string HubLine(Random& random, const NetAddress& address) {
  static const char* kDefine[] = {"DEFINE", "define", "Define"};
  static const char* kHub[] = {"HUB", "hub", "HubNorth", "HUB1", "HUBX"};
  static const char* kTail[] = {"", " old", " 1 2 3", "@fidonet", "@fidonet 7", " ; note"};
  std::string line = random.Chance(10) ? " " : "";
  line += kDefine[random.Below(3)];
  line += random.Chance(10) ? "\t" : " ";
  line += kHub[random.Below(5)];
  line += " " + kestrane::AddressText(address);
  line += kTail[random.Below(6)];
  return line;
}

// A routing file: mostly plain lines, in some files hub lines (also several
// lines of one hub in a row, addresses that are no hub or not in the
// nodelist), lines longer than the line buffer, zero bytes, Ctrl-Z, lone
// carriage returns, and line ends of one kind or mixed.
std::string MakeRoutingFile(Random& random, const Nodelist& list) {
  constexpr std::uint64_t kKiB = 1024;
  std::size_t size = 0;
  switch (random.Below(10)) {
    case 0:
      size = random.Below(16);
      break;
    case 1:
    case 2:
      size = random.Below(4096);
      break;
    case 3:
    case 4:
    case 5:
      size = random.Below(kKiB * 256);
      break;
    case 6:
    case 7:
    case 8:
      size = random.Between(kKiB * 400, kKiB * 1536);
      break;
    default:
      size = random.Between(kKiB * 1536, kKiB * 4096);
      break;
  }
  const bool with_hubs = !list.hubs.empty() && random.Chance(75);
  const int ends = static_cast<int>(random.Below(3));  // 0 CR LF, 1 LF, 2 mixed
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    std::string line;
    const auto kind = random.Below(100);
    if (with_hubs && kind < 12) {
      NetAddress address = list.hubs[random.Below(list.hubs.size())];
      if (random.Chance(10)) address = list.others[random.Below(list.others.size())];
      if (random.Chance(5)) address.node = static_cast<std::uint16_t>(random.Below(65536));
      const int repeats = random.Chance(40) ? static_cast<int>(random.Between(2, 6)) : 1;
      for (int r = 0; r < repeats; ++r) {
        line += HubLine(random, address);
        if (r + 1 < repeats) line += random.Chance(20) ? "\r\n; between\r\n" : "\r\n";
      }
    } else if (kind < 14) {
      line = PlainText(random, random.Between(1500, 6000));
      if (with_hubs && random.Chance(30)) {
        line.insert(0, HubLine(random, list.hubs[random.Below(list.hubs.size())]) + " ");
      }
    } else if (kind < 15) {
      static const char* kOdd[] = {"a\0b", "x\x1ay", "\x1a", "c\rd", "e\r\r", "\r"};
      const auto which = random.Below(6);
      line = std::string(kOdd[which], which == 0 ? 3 : std::strlen(kOdd[which]));
    } else {
      line = PlainText(random, random.Below(120));
    }
    text += line;
    switch (ends == 2 ? random.Below(4) : static_cast<std::uint64_t>(ends)) {
      case 0:
        text += "\r\n";
        break;
      case 1:
        text += "\n";
        break;
      case 2:
        text += "\r\r\n";
        break;
      default:
        text += random.Chance(50) ? "\n" : "\r\n";
        break;
    }
  }
  if (random.Chance(10) && !text.empty()) text.pop_back();  // a last line without its end
  return text;
}

struct Outcome {
  int exit_code = -1;
  std::string output;
  std::string errors;
};

// Runs argv in `dir` with standard input from /dev/null and both outputs
// into files there. posix_spawn, not fork: the sweep runs cases on several
// threads, and a child forked from one of them may not allocate.
bool RunIn(const std::string& dir, const std::vector<std::string>& argv, Outcome* outcome) {
  const std::string out = dir + "/.stdout";
  const std::string err = dir + "/.stderr";
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  outcome->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome->output = ReadFile(out);
  outcome->errors = ReadFile(err);
  fs::remove(out);
  fs::remove(err);
  return outcome->exit_code != 127;
}

std::string WithLineFeeds(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

// Whether reading `rewrite` under the byte rules gives back the lines that
// were written: a carriage return inside a line is read as dropped (and the
// byte after it as kept), so only one that ends a line's text, right before
// the line end's own, survives a second run.
bool RoundTrips(const std::string& rewrite) {
  for (std::size_t i = rewrite.find('\r'); i != std::string::npos; i = rewrite.find('\r', i + 1)) {
    if (rewrite.compare(i, 2, "\r\n") == 0) continue;
    if (rewrite.compare(i, 3, "\r\r\n") == 0) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Whether `text` holds fewer line feeds than carriage returns that stand
// before anything but a line feed: so many, at least, has a file that the
// run refuses as one of CR line ends (some of those, as before a Ctrl-Z or
// another carriage return, join no lines).
bool FewerLineFeedsThanLoneCarriageReturns(const std::string& text) {
  std::int64_t line_feeds = 0;
  std::int64_t lone = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line_feeds;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ++lone;
  }
  return line_feeds < lone;
}

// Runs case k; "" when it held, else what went wrong.
std::string RunCase(const Options& options, const Nodelist& list, int k, bool* ran_again) {
  Random random(options.seed * 1000003 + static_cast<std::uint64_t>(k));
  const std::string routing = MakeRoutingFile(random, list);
  const std::string dir = options.work + "/case-" + std::to_string(k);
  fs::remove_all(dir);
  fs::create_directories(dir + "/linux");
  WriteFile(dir + "/before.cfg", routing);
  WriteFile(dir + "/linux/ROUTE.CFG", routing);
  // Each build reads its own copy of the index: the two builds' share
  // modes know nothing of each other, so one build's run could delete the
  // busy flag that a run of the other holds.
  const std::string linux_base = "../../index-linux/NODEX";
  const std::string windows_base = "../../index-windows/NODEX";

  Outcome linux_run;
  if (!RunIn(dir + "/linux", {options.linux_binary, "ROUTE.CFG", linux_base}, &linux_run)) {
    return "the Linux build did not run";
  }
  // A file of CR line ends is refused and left as it was; both builds must
  // agree on it as on a rewrite.
  const bool refused =
      linux_run.exit_code == 2 &&
      linux_run.errors.find(": its lines end in a carriage return alone") != std::string::npos;
  if (linux_run.exit_code != 0 && !refused) {
    return "the Linux build ended with " + std::to_string(linux_run.exit_code) + ": " +
           linux_run.errors;
  }
  const std::string rewrite = ReadFile(dir + "/linux/ROUTE.CFG");
  if (refused && (rewrite != routing || !FewerLineFeedsThanLoneCarriageReturns(routing))) {
    return "refused as a file of CR line ends: " + linux_run.errors;
  }

  if (!options.windows_binary.empty()) {
    fs::create_directories(dir + "/windows");
    WriteFile(dir + "/windows/ROUTE.CFG", routing);
    // Wine, on a loaded machine, now and then ends a process with exit code
    // 1 before it ran at all (about once in five thousand starts, a program
    // of three lines too); kestrane never ends so without a word, and such
    // a run is started again.
    Outcome windows_run;
    for (int start = 1;; ++start) {
      if (!RunIn(dir + "/windows",
                 {options.wine, options.windows_binary, "ROUTE.CFG", windows_base}, &windows_run)) {
        return "the Windows build did not run";
      }
      const bool never_started =
          windows_run.exit_code == 1 && windows_run.output.empty() && windows_run.errors.empty();
      if (!never_started || start == 3) break;
    }
    if (windows_run.exit_code != linux_run.exit_code) {
      return "the Windows build ended with " + std::to_string(windows_run.exit_code) +
             "; its standard output:\n" + windows_run.output + "its standard error:\n" +
             windows_run.errors;
    }
    if (WithLineFeeds(windows_run.output) != linux_run.output) {
      return "the standard outputs differ";
    }
    if (WithLineFeeds(windows_run.errors) != linux_run.errors) {
      return "the standard errors differ:\n" + linux_run.errors + "--- and ---\n" +
             windows_run.errors;
    }
    if (ReadFile(dir + "/windows/ROUTE.CFG") != rewrite) return "the two rewrites differ";
  }

  // A rewrite is its own rewrite: a second run leaves the file as it is.
  if (refused || !RoundTrips(rewrite)) {
    fs::remove_all(dir);
    return "";
  }
  *ran_again = true;
  const std::string again = dir + "/linux/ROUTE.CFG";
  const auto old_time = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                 std::chrono::hours(24));
  fs::last_write_time(again, old_time);
  Outcome second_run;
  if (!RunIn(dir + "/linux", {options.linux_binary, "ROUTE.CFG", linux_base}, &second_run) ||
      second_run.exit_code != 0) {
    return "the second run failed";
  }
  if (ReadFile(again) != rewrite) return "the second run changed the rewrite";
  if (fs::last_write_time(again) != old_time) return "the second run wrote the file";

  fs::remove_all(dir);
  return "";
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--seed") {
      options->seed = std::strtoull(value, nullptr, 10);
    } else if (name == "--cases") {
      options->cases = std::atoi(value);
    } else if (name == "--only") {
      options->only = std::atoi(value);
    } else if (name == "--jobs") {
      options->jobs = std::max(1, std::atoi(value));
    } else if (name == "--work") {
      options->work = value;
    } else if (name == "--linux") {
      options->linux_binary = value;
    } else if (name == "--windows") {
      options->windows_binary = value;
    } else if (name == "--wine") {
      options->wine = value;
    } else {
      return false;
    }
  }
  if (argc % 2 == 0 || options->work.empty() || options->linux_binary.empty() ||
      options->windows_binary.empty() != options->wine.empty()) {
    return false;
  }
  // The runs start in directories of their own.
  for (std::string* path :
       {&options->work, &options->linux_binary, &options->windows_binary, &options->wine}) {
    if (!path->empty()) *path = fs::absolute(*path).string();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: route_sweep --seed N --cases N --work DIR --linux KESTRANE "
                 "[--windows KESTRANE.EXE --wine WINE-RUN] [--only K] [--jobs N]\n");
    return 2;
  }
  fs::remove_all(options.work);
  fs::create_directories(options.work);
  Random random(options.seed);
  const Nodelist list = MakeNodelist(random);
  for (const char* side : {"/index-linux", "/index-windows"}) {
    const std::string base = options.work + side + "/NODEX";
    fs::create_directories(options.work + side);
    if (kestrane::nodex::WriteIndexPair(base, list.entries) < 0) {
      std::fprintf(stderr, "route_sweep: cannot write the index %s\n", base.c_str());
      return 2;
    }
  }

  std::vector<int> cases;
  for (int k = 0; k < options.cases; ++k) {
    if (options.only < 0 || options.only == k) cases.push_back(k);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  std::atomic<int> ran_again{0};
  std::mutex print;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(options.jobs));
  for (int j = 0; j < options.jobs; ++j) {
    workers.emplace_back([&] {
      for (std::size_t at = next++; at < cases.size(); at = next++) {
        bool again = false;
        const std::string problem = RunCase(options, list, cases[at], &again);
        if (again) ++ran_again;
        if (problem.empty()) continue;
        ++failed;
        std::lock_guard<std::mutex> lock(print);
        std::printf("case %d (--seed %llu --only %d): %s\n", cases[at],
                    static_cast<unsigned long long>(options.seed), cases[at], problem.c_str());
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("%zu cases of seed %llu through %s (%d of them run again): %d failed\n", cases.size(),
              static_cast<unsigned long long>(options.seed),
              options.windows_binary.empty() ? "the Linux build" : "both builds", ran_again.load(),
              failed.load());
  return failed == 0 ? 0 : 1;
}
