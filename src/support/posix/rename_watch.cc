#include "support/posix/rename_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kestrane {

namespace {

constexpr std::uint32_t kNameEvents = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;

struct Event {
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
};

// The events of one read's `got` bytes added to *events; false when the
// kernel's queue overflowed, which leaves the record incomplete.
[[nodiscard]] bool AddEvents(const char* buffer, std::size_t got, std::vector<Event>* events) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= got;) {
    inotify_event header;
    std::memcpy(&header, buffer + at, sizeof header);
    if ((header.mask & IN_Q_OVERFLOW) != 0) return false;
    const std::size_t name_at = at + sizeof header;
    if (name_at + header.len > got) break;
    Event event{header.mask, header.cookie, {}};
    if (header.len > 0) event.name.assign(buffer + name_at, strnlen(buffer + name_at, header.len));
    events->push_back(std::move(event));
    at = name_at + header.len;
  }
  return true;
}

// Every event queued on the watch `fd` up to now, into *events; false as
// for AddEvents.
[[nodiscard]] bool ReadEvents(int fd, std::vector<Event>* events) {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    if (!AddEvents(buffer, static_cast<std::size_t>(got), events)) return false;
  }
}

// Where the exchange of `source` and `target` starts in `events`: two moves
// of consecutive events, source to target, then target to source. The
// events' count when there is none.
std::size_t FindExchange(const std::vector<Event>& events, const char* source, const char* target) {
  const auto is = [&](std::size_t i, std::uint32_t mask, const char* name) {
    return (events[i].mask & mask) != 0 && events[i].name == name;
  };
  for (std::size_t i = 0; i + 3 < events.size(); ++i) {
    if (is(i, IN_MOVED_FROM, source) && is(i + 1, IN_MOVED_TO, target) &&
        is(i + 2, IN_MOVED_FROM, target) && is(i + 3, IN_MOVED_TO, source) &&
        events[i].cookie == events[i + 1].cookie && events[i + 2].cookie == events[i + 3].cookie) {
      return i;
    }
  }
  return events.size();
}

}  // namespace

RenameWatch::RenameWatch(int directory) {
  fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd_.get() < 0) return;
  // The watch takes a name; the directory's own descriptor gives one that
  // nobody can swap for another directory.
  const std::string name = "/proc/self/fd/" + std::to_string(directory);
  watch_ = inotify_add_watch(fd_.get(), name.c_str(), kNameEvents | IN_ONLYDIR);
  if (watch_ < 0) fd_.Reset(-1);
}

namespace {

// How many more finished records this process leaves to its exit.
std::atomic<int> left_to_exit{0};

[[nodiscard]] bool TakeOneLeftToExit() {
  int left = left_to_exit.load();
  while (left > 0 && !left_to_exit.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

}  // namespace

void LeaveFinishedRecordsToTheExit(int count) { left_to_exit.store(count); }

RenameWatch::~RenameWatch() {
  if (fd_.get() < 0 || !TakeOneLeftToExit()) return;  // closed now
  // Without its watch the instance gets no more events, and close-on-exec
  // keeps it from any program this one starts.
  if (inotify_rm_watch(fd_.get(), watch_) == 0) static_cast<void>(fd_.Release());
}

NameChanges RenameWatch::Read(const char* source, const char* target) {
  NameChanges changes;
  std::vector<Event> events;
  if (fd_.get() < 0 || !ReadEvents(fd_.get(), &events)) return changes;
  const std::size_t exchange = FindExchange(events, source, target);
  if (exchange == events.size()) return changes;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i >= exchange && i < exchange + 4) continue;
    const bool after = i > exchange;
    if (events[i].name == source) (after ? changes.source_after : changes.source_before) = true;
    if (events[i].name == target) (after ? changes.target_after : changes.target_before) = true;
  }
  changes.known = true;
  return changes;
}

}  // namespace kestrane
