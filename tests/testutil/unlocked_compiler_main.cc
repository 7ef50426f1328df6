// unlocked_compiler: plays a nodelist compiler that knows nothing of the
// busy flag or the share modes, as compilers on Linux do. Until its time is
// up it writes one version after another of an index over <base>.DAT and
// <base>.NDX: in place in one to eight chunks with pauses of a few
// milliseconds between them, or emptied first and then written so, or
// written beside and renamed over; after an in-place write it sometimes
// sets the files' times back to what they were (as cp -p, rsync -t and
// touch -r do). Between versions it pauses, sometimes long enough for the
// files to stand still.
//
// Usage:
//   unlocked_compiler <base> <seconds> <seed> <version-base>...
//
// Prints "versions <n> stalls <m>" at the end: the versions written, and
// those in whose writing this process stood still for more than a second
// and a half between two steps (a machine under load can stop it so). Such a
// version looks finished to anyone who looks at it then, as a compiler that
// stops in the middle of its files does. Exit codes: 0 done, 2 wrong
// arguments, 4 a file could not be read or written.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kUsage = 2;
constexpr int kFailed = 4;

void PauseMilliseconds(long milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool ReadWhole(const std::string& name, std::string* contents) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  *contents = bytes.str();
  return true;
}

enum class Way { InPlace, EmptiedFirst, RenamedOver };

struct Compiler {
  std::mt19937 random;
  // The longest time between two steps of the version being written.
  std::chrono::steady_clock::time_point last_step;
  std::chrono::steady_clock::duration longest_gap{};

  void Step() {
    const auto now = std::chrono::steady_clock::now();
    longest_gap = std::max(longest_gap, now - last_step);
    last_step = now;
  }

  int Below(int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); }

  bool WriteChunks(int fd, const std::string& bytes) {
    const int chunks = 1 + Below(8);
    std::size_t at = 0;
    for (int c = 0; c < chunks; ++c) {
      const std::size_t end = c + 1 == chunks ? bytes.size() : bytes.size() * (c + 1) / chunks;
      while (at < end) {
        const ssize_t wrote = pwrite(fd, bytes.data() + at, end - at, static_cast<off_t>(at));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        at += static_cast<std::size_t>(wrote);
        Step();
      }
      if (c + 1 < chunks) PauseMilliseconds(1 + Below(5));
    }
    return true;
  }

  bool Write(const std::string& name, const std::string& bytes, Way way, bool set_back) {
    if (way == Way::RenamedOver) {
      const std::string next = name + ".NEW";
      const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      const bool written = WriteChunks(fd, bytes);
      close(fd);
      return written && rename(next.c_str(), name.c_str()) == 0;
    }
    struct stat before {};
    if (stat(name.c_str(), &before) != 0) return false;
    const int flags = O_WRONLY | O_CLOEXEC | (way == Way::EmptiedFirst ? O_TRUNC : 0);
    const int fd = open(name.c_str(), flags);
    if (fd < 0) return false;
    Step();
    bool written = WriteChunks(fd, bytes) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    if (written && set_back) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      written = futimens(fd, times) == 0;
    }
    close(fd);
    return written;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: unlocked_compiler <base> <seconds> <seed> <version-base>...\n", stderr);
    return kUsage;
  }
  const std::string base = argv[1];
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::strtol(argv[2], nullptr, 10));
  Compiler compiler{std::mt19937(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)))};
  struct Version {
    std::string data;
    std::string index;
  };
  std::vector<Version> versions;
  for (int i = 4; i < argc; ++i) {
    Version version;
    if (!ReadWhole(std::string(argv[i]) + ".DAT", &version.data) ||
        !ReadWhole(std::string(argv[i]) + ".NDX", &version.index)) {
      std::fprintf(stderr, "unlocked_compiler: cannot read %s\n", argv[i]);
      return kFailed;
    }
    versions.push_back(version);
  }

  // Pauses between versions: most of them too short for a run to find the
  // files still, some long enough.
  const long pauses[] = {1, 5, 20, 100, 400, 2500, 3000};
  long written = 0;
  long stalls = 0;
  std::size_t current = 0;
  while (std::chrono::steady_clock::now() < until) {
    current = (current + 1 +
               static_cast<std::size_t>(compiler.Below(static_cast<int>(versions.size()) - 1))) %
              versions.size();
    const Version& version = versions[current];
    const auto way = static_cast<Way>(compiler.Below(3));
    const bool set_back = way != Way::RenamedOver && compiler.Below(3) == 0;
    const bool index_first = compiler.Below(2) == 0;
    compiler.last_step = std::chrono::steady_clock::now();
    compiler.longest_gap = {};
    const std::pair<std::string, const std::string*> files[2] = {{base + ".DAT", &version.data},
                                                                 {base + ".NDX", &version.index}};
    for (int f = 0; f < 2; ++f) {
      const auto& [name, bytes] = files[index_first ? 1 - f : f];
      if (!compiler.Write(name, *bytes, way, set_back)) {
        std::fprintf(stderr, "unlocked_compiler: cannot write %s\n", name.c_str());
        return kFailed;
      }
      if (f == 0) PauseMilliseconds(1 + compiler.Below(5));
    }
    compiler.Step();
    ++written;
    if (compiler.longest_gap > std::chrono::milliseconds(1500)) ++stalls;
    PauseMilliseconds(pauses[compiler.Below(static_cast<int>(std::size(pauses)))]);
  }
  std::printf("versions %ld stalls %ld\n", written, stalls);
  return 0;
}
