// What a hostile user plants at a name before a run (POSIX): links to a
// victim file, a FIFO, a directory, a device node; and the facts of the
// victim that must not change.
#ifndef KESTRANE_TESTS_TESTUTIL_PLANTED_H_
#define KESTRANE_TESTS_TESTUTIL_PLANTED_H_

#include <sys/types.h>

#include <string>

namespace kestrane::test {

enum class Planted {
  Symlink,                 // to the victim, of this process's user
  DanglingSymlink,         // to victim + ".missing", which does not exist
  ForeignSymlink,          // to the victim, belonging to another user (nobody)
  ForeignDanglingSymlink,  // the same, dangling
  HardLink,                // a second name of the victim
  Fifo,
  Directory,
  Device,  // a character device with the numbers of /dev/null
};

const char* Describe(Planted what);

// Plants `what` at name. False when this system does not let the test make
// it (another user's link and a device node need root).
bool Plant(Planted what, const std::string& name, const std::string& victim);

// The victim's bytes and what its status says of it.
struct FileFacts {
  std::string bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  ino_t inode = 0;
  nlink_t links = 0;

  bool operator==(const FileFacts&) const = default;
};

// The facts of the file at name (a link is followed); all empty when there
// is none.
FileFacts FactsOf(const std::string& name);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_PLANTED_H_
