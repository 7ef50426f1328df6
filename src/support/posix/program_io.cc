// Standard error is systemd's journal when JOURNAL_STREAM holds its
// device and inode, "<device>:<inode>" in decimal (sd-daemon(3),
// systemd.exec(5)): a variable inherited by a program whose standard error
// went elsewhere names another stream, and must not make its lines carry
// priorities.
#include "support/program_io.h"

#include <malloc.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/posix/rename_watch.h"

namespace kestrane {

namespace {

// "<digits>:<digits>" and nothing else; false otherwise.
bool ParseDeviceAndInode(std::string_view text, std::uint64_t* device, std::uint64_t* inode) {
  const char* const end = text.data() + text.size();
  auto [after_device, device_error] = std::from_chars(text.data(), end, *device);
  if (device_error != std::errc() || after_device == end || *after_device != ':') return false;
  auto [after_inode, inode_error] = std::from_chars(after_device + 1, end, *inode);
  return inode_error == std::errc() && after_inode == end;
}

bool StandardErrorIsTheJournal() {
  const char* named = std::getenv("JOURNAL_STREAM");
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (named == nullptr || !ParseDeviceAndInode(named, &device, &inode)) return false;
  struct stat status {};
  if (fstat(fileno(stderr), &status) != 0) return false;
  return static_cast<std::uint64_t>(status.st_dev) == device &&
         static_cast<std::uint64_t>(status.st_ino) == inode;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardOutput() {}

void PrepareMemory() {
  // Above every buffer of the run (the largest is the nodelist's index
  // cache); larger blocks are still mapped, and given back when freed.
  constexpr int kMapFrom = 2 * 1024 * 1024;
  // Best effort: with the defaults the run is only a few calls longer.
  static_cast<void>(mallopt(M_MMAP_THRESHOLD, kMapFrom));
  static_cast<void>(mallopt(M_TRIM_THRESHOLD, 2 * kMapFrom));
  // The heap grows once for the buffers of a short run rather than once
  // for each: pages it reserves and never touches cost no memory.
  static_cast<void>(mallopt(M_TOP_PAD, kMapFrom));
}

void PrepareForOneRun() {
  // More than a run's replaces: a pass starts over only a few times.
  constexpr int kRecordsLeftToTheExit = 8;
  LeaveFinishedRecordsToTheExit(kRecordsLeftToTheExit);
}

void WriteErrorLine(std::string_view line, ErrorLine kind) {
  // Standard error stays where it is for the whole run: looked at once.
  static const bool journal = StandardErrorIsTheJournal();
  std::fflush(stdout);
  // One write: standard error is unbuffered, and a line must not come
  // apart where other programs write to the same log.
  std::string whole;
  whole.reserve(line.size() + 4);
  if (journal && kind != ErrorLine::Note) whole = kind == ErrorLine::Failure ? "<3>" : "<4>";
  whole.append(line).push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kestrane
