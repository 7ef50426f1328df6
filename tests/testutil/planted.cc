/*
 * Puts an obstacle at a file name and reads the state of the victim, so that a test can compare
 * FactsOf from before and after a run. Plant reports whether its system calls succeeded, and
 * Describe words the same enumerators for messages.
 */
#include "testutil/planted.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "nodex/temp_dir.h"

namespace kestrane::test {

namespace {

constexpr uid_t kNobody = 65534;

// lchown changes the link itself; chown would follow it and give away the victim, or fail on a
// dangling link.
bool Foreign(const std::string& name) { return lchown(name.c_str(), kNobody, kNobody) == 0; }

}  // namespace

const char* Describe(Planted what) {
  switch (what) {
    case Planted::Symlink:
      return "a symbolic link to the victim";
    case Planted::DanglingSymlink:
      return "a dangling symbolic link";
    case Planted::ForeignSymlink:
      return "another user's symbolic link to the victim";
    case Planted::ForeignDanglingSymlink:
      return "another user's dangling symbolic link";
    case Planted::HardLink:
      return "a hard link to the victim";
    case Planted::Fifo:
      return "a FIFO";
    case Planted::Directory:
      return "a directory";
    case Planted::Device:
      return "a device node";
  }
  return "?";
}

// The name must be free, since each of these calls fails on an existing entry. For the foreign
// links a false can also come from Foreign, after the link was made, and the link then stays.
bool Plant(Planted what, const std::string& name, const std::string& victim) {
  const std::string missing = victim + ".missing";
  switch (what) {
    case Planted::Symlink:
      return symlink(victim.c_str(), name.c_str()) == 0;
    case Planted::DanglingSymlink:
      return symlink(missing.c_str(), name.c_str()) == 0;
    case Planted::ForeignSymlink:
      return symlink(victim.c_str(), name.c_str()) == 0 && Foreign(name);
    case Planted::ForeignDanglingSymlink:
      return symlink(missing.c_str(), name.c_str()) == 0 && Foreign(name);
    case Planted::HardLink:
      return link(victim.c_str(), name.c_str()) == 0;
    case Planted::Fifo:
      return mkfifo(name.c_str(), 0666) == 0;
    case Planted::Directory:
      return mkdir(name.c_str(), 0755) == 0;
    case Planted::Device:
      return mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  }
  return false;
}

FileFacts FactsOf(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return {};
  // The inode tells a victim replaced by an identical copy from one left alone, and the link count
  // shows a hard link added or removed.
  return {nodex::ReadFile(name), st.st_mode, st.st_uid, st.st_ino, st.st_nlink};
}

}  // namespace kestrane::test
