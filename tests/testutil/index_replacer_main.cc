// index_replacer: plays a nodelist compiler beside running Kestranes. Round
// after round it takes the busy flag of an index to itself (write access,
// nothing shared), puts a new index pair in place of <base>.DAT and
// <base>.NDX, and gives the flag back.
//
// Usage:
//   index_replacer <base> <first-source> <second-source> <rounds> <pause-ms>
//
// Round i copies <source>.DAT and <source>.NDX, the first source in even
// rounds and the second in odd ones, to new files beside the index and
// replaces the index files with them in one atomic step each. Before each
// round it pauses <pause-ms> milliseconds so that readers get their turn.
//
// While it holds the flag no reader may have the index open; a replace that
// the layer refuses all the same (someone holds an index file without the
// flag) is counted, and tried again a moment later.
//
// Prints "rounds <n> refused-replaces <m>" at the end. Exit codes: 0 done,
// 2 wrong arguments, 4 the flag stayed refused for a minute or a file could
// not be copied or replaced.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "nodex/by_name.h"
#include "support/seam/platform.h"

namespace {

using kestrane::Access;
using kestrane::Creation;
using kestrane::FailureClass;
using kestrane::FileError;
using kestrane::ShareMode;
using kestrane::nodex::OpenByName;
using kestrane::nodex::RemoveByName;
using kestrane::nodex::ReplaceByName;

constexpr int kUsage = 2;
constexpr int kFailed = 4;
constexpr auto kGiveUp = std::chrono::seconds(60);

void PauseMilliseconds(long milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// A short pause of 1 to 3 ms between attempts, varied so that the replacer
// does not keep meeting the readers in step.
void ShortPause(unsigned* state) {
  *state = *state * 1103515245u + 12345u;
  PauseMilliseconds(1 + static_cast<long>((*state >> 16) % 3));
}

// The whole of a file, read through the layer (others may read it too).
bool ReadWhole(const std::string& name, std::string* contents) {
  const std::unique_ptr<kestrane::File> file =
      OpenByName(kestrane::Platform::System(), name.c_str(), Access::ReadOnly,
                 Creation::ExistingOnly, ShareMode::DenyWrite);
  if (file == nullptr) return false;
  contents->clear();
  char chunk[65536];
  for (std::int64_t offset = 0;;) {
    const std::int64_t got = file->ReadAt(chunk, sizeof chunk, offset, nullptr);
    if (got < 0) return false;
    contents->append(chunk, static_cast<std::size_t>(got));
    offset += got;
    if (got < static_cast<std::int64_t>(sizeof chunk)) break;
  }
  return true;
}

bool WriteNew(const std::string& name, const std::string& contents) {
  const std::unique_ptr<kestrane::File> file =
      OpenByName(kestrane::Platform::System(), name.c_str(), Access::WriteOnly,
                 Creation::NewInPlace, ShareMode::DenyReadWrite);
  return file != nullptr && file->Write(contents.data(), contents.size(), nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: index_replacer <base> <first-source> <second-source> <rounds> <pause-ms>\n",
               stderr);
    return kUsage;
  }
  const std::string base = argv[1];
  const std::string sources[2] = {argv[2], argv[3]};
  const long rounds = std::strtol(argv[4], nullptr, 10);
  const long pause = std::strtol(argv[5], nullptr, 10);
  if (rounds < 0 || pause < 0 || pause > 60000) return kUsage;
  const std::string flag = base + ".BSY";

  unsigned state = 12345u;
  long refused_replaces = 0;
  for (long round = 0; round < rounds; ++round) {
    // Pausing first lets the readers started with the replacer get going.
    PauseMilliseconds(pause);
    const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
    std::unique_ptr<kestrane::File> held;
    for (;;) {
      FileError failure;
      held = OpenByName(kestrane::Platform::System(), flag.c_str(), Access::WriteOnly,
                        Creation::CreateIfMissing, ShareMode::DenyReadWrite, &failure);
      if (held != nullptr) break;
      if (failure.failure_class == FailureClass::Other ||
          std::chrono::steady_clock::now() > deadline) {
        std::fputs("index_replacer: the busy flag stayed refused\n", stderr);
        return kFailed;
      }
      ShortPause(&state);
    }

    const std::string& source = sources[round % 2];
    for (const char* extension : {".DAT", ".NDX"}) {
      std::string contents;
      const std::string fresh = base + "-new" + extension;
      const std::string target = base + extension;
      if (!ReadWhole(source + extension, &contents) || !WriteNew(fresh, contents)) {
        std::fprintf(stderr, "index_replacer: cannot copy %s\n", (source + extension).c_str());
        return kFailed;
      }
      for (;;) {
        FileError failure;
        if (ReplaceByName(kestrane::Platform::System(), fresh.c_str(), nullptr, target.c_str(),
                          nullptr, &failure) == 0)
          break;
        ++refused_replaces;
        if (failure.failure_class != FailureClass::AccessDenied ||
            std::chrono::steady_clock::now() > deadline) {
          std::fprintf(stderr, "index_replacer: cannot replace %s\n", target.c_str());
          return kFailed;
        }
        ShortPause(&state);
      }
    }

    // Close first, then delete: the delete is refused while a reader that
    // came in between holds the flag, and that reader deletes it when done.
    held.reset();
    RemoveByName(kestrane::Platform::System(), flag.c_str());
  }
  std::printf("rounds %ld refused-replaces %ld\n", rounds, refused_replaces);
  std::fflush(stdout);
  return 0;
}
