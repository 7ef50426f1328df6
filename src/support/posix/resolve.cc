#include "support/posix/resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "support/posix/base.h"

namespace kestrane {

namespace {

// A link is followed only when it belongs to this process's user or to
// root: nobody else can aim it at a file of theirs. (The kernel's own rule
// for sticky directories also follows the links of the directory's owner;
// a directory that another user owns is theirs to fill with links, so
// that exception is not made here.) Root's link counts as root's only while
// it has one name: where fs.protected_hardlinks is off, anyone may give it
// another in a directory of theirs, and so aim a run at whatever it points
// to from a place root never chose.
[[nodiscard]] bool MayFollow(const struct stat& link) {
  return link.st_uid == geteuid() || (link.st_uid == 0 && link.st_nlink == 1);
}

// As many links as the kernel follows in one name.
constexpr int kMaxLinks = 40;
// The longest link text taken, as the kernel's own limit for a path.
constexpr std::size_t kLinkTextSize = 4096;

}  // namespace

// The walk of a name, after systemd's chase(): each component is opened
// relative to the handle of the directory before it, as a path-only handle
// that never follows a link (O_PATH | O_NOFOLLOW). A link is judged by the
// owner that fstat gives for that very handle and read through it
// (readlinkat with an empty name), so that what was judged is what is
// followed, however fast someone swaps links at the name. Its text then
// takes the place of the component; an absolute one starts again at the
// root.
int ResolveName(int from, const char* name, LastLink last, ResolvedName* placed, int* found,
                FileError* error) {
  placed->entry.clear();
  placed->link_owner = -1;
  if (name == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  if (*name == '\0') return Fail(error, FailureClass::NotFound, ENOENT);
  constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  std::string rest = name;  // what is left to walk, from `at` on
  std::size_t at = 0;
  UniqueFd directory;
  if (rest[0] == '/') {
    directory.Reset(open("/", kPathFlags | O_DIRECTORY));
    placed->prefix = "/";
  } else {
    directory.Reset(openat(from, ".", kPathFlags | O_DIRECTORY));
  }
  if (directory.get() < 0) return FailWithErrno(error);

  int links = 0;
  for (;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    if (at == rest.size()) {
      // The name ends in a separator: it names the directory itself.
      placed->entry = ".";
      break;
    }
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    const std::string component = rest.substr(at, end - at);
    std::size_t next = end;
    while (next < rest.size() && rest[next] == '/') ++next;
    const bool is_last = next == rest.size();
    const bool wants_directory = is_last && end < rest.size();  // a separator after it
    if (is_last && !wants_directory && last == LastLink::Kept) {
      placed->entry = component;
      break;
    }
    if (is_last && !wants_directory && (component == "." || component == "..")) {
      placed->entry = component;
      break;
    }
    UniqueFd node(openat(directory.get(), component.c_str(), kPathFlags));
    if (node.get() < 0) {
      const int code = errno;
      // A missing file at the end is for its open to report.
      if (is_last && !wants_directory && code == ENOENT) {
        placed->entry = component;
        break;
      }
      // Refused to search: the directory is what cannot be used.
      if (code != EACCES) placed->entry = component;
      return Fail(error, FailureClassFromErrno(code), code);
    }
    struct stat status;
    if (fstat(node.get(), &status) != 0) {
      placed->entry = component;
      return FailWithErrno(error);
    }
    if (S_ISLNK(status.st_mode)) {
      placed->entry = component;
      if (!MayFollow(status)) {
        placed->link_owner = static_cast<std::int64_t>(status.st_uid);
        return Fail(error, FailureClass::Other, Reason::Link);
      }
      if (++links > kMaxLinks) return Fail(error, FailureClass::Other, ELOOP);
      char text[kLinkTextSize];
      const ssize_t got = readlinkat(node.get(), "", text, sizeof text);
      if (got < 0) return FailWithErrno(error);
      if (got == 0) return Fail(error, FailureClass::NotFound, ENOENT);
      if (static_cast<std::size_t>(got) >= sizeof text) {
        return Fail(error, FailureClass::Other, ENAMETOOLONG);
      }
      placed->entry.clear();
      // The link's text in its place, and what followed it after that.
      rest = std::string(text, static_cast<std::size_t>(got)) + rest.substr(end);
      at = 0;
      if (rest[0] == '/') {
        directory.Reset(open("/", kPathFlags | O_DIRECTORY));
        if (directory.get() < 0) return FailWithErrno(error);
        placed->prefix = "/";
      }
      // A relative text goes on from the link's own directory.
      continue;
    }
    if (S_ISDIR(status.st_mode) && !is_last) {
      directory.Reset(node.Release());
      placed->prefix += component + "/";
      at = next;
      continue;
    }
    if (!is_last || (wants_directory && !S_ISDIR(status.st_mode))) {
      placed->entry = component;
      return Fail(error, FailureClass::NotFound, ENOTDIR);
    }
    // The end: a file, or a directory for the open to refuse.
    placed->entry = component;
    break;
  }
  // The directory the name is in must let this process look up its names;
  // otherwise it is the directory that cannot be used, not the file.
  if (faccessat(directory.get(), ".", X_OK, AT_EACCESS) != 0) {
    if (errno == EACCES) placed->entry.clear();
    return FailWithErrno(error);
  }
  *found = directory.Release();
  return 0;
}

}  // namespace kestrane
