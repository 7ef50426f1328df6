// open_racer: one of two processes that open the same file at the same
// instant through Kestrane's file layer, round after round, so that a test
// can see whether two conflicting opens were ever both granted, and how
// often two openers refused each other.
//
// Usage:
//   open_racer <sync-file> <slot 0|1> <name> <r|w> <none|write|readwrite> <rounds>
//
// The two racers of a pair share <sync-file> (at least 64 bytes, zeroed by
// the test before either starts): a counter in it, mapped into both
// processes, is the barrier that starts each round. A round is: both ready
// (waiting may sleep), both released at once (busy waiting, so neither is
// late by a scheduler tick), one OpenShared attempt each with existing-only
// creation, both attempted (the granted one still holds the file, so a
// later attempt of the other really meets it), then close.
//
// Prints one character per round and a line feed: G granted, D refused
// AccessDenied, N refused NotFound, O refused otherwise. Exit codes: 0 done,
// 2 wrong arguments, 4 the other racer did not arrive within half a minute.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "nodex/by_name.h"
#include "support/seam/platform.h"
#include "testutil/share_words.h"

namespace {

using kestrane::Access;
using kestrane::Creation;
using kestrane::FailureClass;
using kestrane::FileError;
using kestrane::ShareMode;

constexpr int kUsage = 2;
constexpr int kPartnerLost = 4;
constexpr std::size_t kSyncBytes = 64;
constexpr auto kPartnerTimeout = std::chrono::seconds(30);

int Usage() {
  std::fputs(
      "usage: open_racer <sync-file> <slot 0|1> <name> <r|w> <none|write|readwrite> "
      "<rounds>\n",
      stderr);
  return kUsage;
}

// A two-process barrier on a counter in shared memory: barrier n is passed
// once both racers have arrived n times.
class Barrier {
 public:
  explicit Barrier(std::uint32_t* counter) : count(*counter) {}

  // false when the other racer did not come.
  bool Pass(bool sleep_while_waiting) {
    arrivals += 2;
    count.fetch_add(1, std::memory_order_acq_rel);
    const auto deadline = std::chrono::steady_clock::now() + kPartnerTimeout;
    for (unsigned spins = 0; count.load(std::memory_order_acquire) < arrivals; ++spins) {
      if ((spins & 0xfff) == 0 && std::chrono::steady_clock::now() > deadline) return false;
      if (sleep_while_waiting && spins > 1000) {
        timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
      } else if (spins > 100) {
        sched_yield();
      }
    }
    return true;
  }

 private:
  std::atomic_ref<std::uint32_t> count;
  std::uint32_t arrivals = 0;
};

char Outcome(bool granted, const FileError& failure) {
  if (granted) return 'G';
  switch (failure.failure_class) {
    case FailureClass::AccessDenied:
      return 'D';
    case FailureClass::NotFound:
      return 'N';
    case FailureClass::Other:
      return 'O';
  }
  return 'O';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return Usage();
  const char* sync_name = argv[1];
  if (std::strcmp(argv[2], "0") != 0 && std::strcmp(argv[2], "1") != 0) return Usage();
  const char* name = argv[3];
  Access access;
  ShareMode share;
  if (!kestrane::test::ParseAccess(argv[4], &access) ||
      !kestrane::test::ParseShare(argv[5], &share)) {
    return Usage();
  }
  char* end = nullptr;
  const long rounds = std::strtol(argv[6], &end, 10);
  if (*argv[6] == '\0' || *end != '\0' || rounds < 1 || rounds > 1000000) return Usage();

  const int sync_fd = open(sync_name, O_RDWR | O_CLOEXEC);
  if (sync_fd < 0) return Usage();
  void* shared = mmap(nullptr, kSyncBytes, PROT_READ | PROT_WRITE, MAP_SHARED, sync_fd, 0);
  close(sync_fd);
  if (shared == MAP_FAILED) return Usage();
  Barrier barrier(static_cast<std::uint32_t*>(shared));

  std::string outcomes;
  outcomes.reserve(static_cast<std::size_t>(rounds) + 1);
  for (long round = 0; round < rounds; ++round) {
    if (!barrier.Pass(true) || !barrier.Pass(false)) return kPartnerLost;
    FileError failure;
    std::unique_ptr<kestrane::File> file = kestrane::nodex::OpenByName(
        kestrane::Platform::System(), name, access, Creation::ExistingOnly, share, &failure);
    outcomes += Outcome(file != nullptr, failure);
    const bool both_attempted = barrier.Pass(true);
    file.reset();
    if (!both_attempted) return kPartnerLost;
  }
  outcomes += '\n';
  std::fputs(outcomes.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}
