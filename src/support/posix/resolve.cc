#include "support/posix/resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Opens the directory `path` from `from` in one call when no link lies on
// the way (openat2 with RESOLVE_NO_SYMLINKS: the kernel refuses every link,
// the last component's too, instead of following it). -1 when it cannot:
// a link on the way, a failure, or a kernel without openat2; the walk then
// goes one component at a time, judges the links and names what failed.
[[nodiscard]] int OpenDirectoryWithoutLinks(int from, const std::string& path) {
  // Older kernels and sandboxes that refuse the call are asked once.
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed)) return -1;
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, from, path.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)) {
    unavailable.store(true, std::memory_order_relaxed);
  }
  return fd < 0 ? -1 : static_cast<int>(fd);
}

// The walk of a name, after systemd's chase(): each component is opened
// relative to the handle of the directory before it, as a path-only handle
// that never follows a link (O_PATH | O_NOFOLLOW). A link is judged by the
// owner that fstat gives for that very handle and read through it
// (readlinkat with an empty name), so that what was judged is what is
// followed, however fast someone swaps links at the name. Its text then
// takes the place of the component; an absolute one starts again at the
// root.
class NameWalk {
 public:
  // from_searchable: `from` is a directory of an earlier resolve, which
  // found it searchable already.
  NameWalk(LastLink last, bool from_searchable, ResolvedName* placed, FileError* error)
      : last_(last), from_searchable_(from_searchable), placed_(placed), error_(error) {}

  int Resolve(int from, const char* name, int* found) {
    placed_->entry.clear();
    placed_->entry_status.reset();
    placed_->link_owner = -1;
    if (name == nullptr) return Fail(error_, FailureClass::Other, EINVAL);
    if (*name == '\0') return Fail(error_, FailureClass::NotFound, ENOENT);
    rest_ = name;
    if (TakeDirectoriesAtOnce(from)) {
      // The last component is walked as below.
    } else if (rest_[0] == '/') {
      placed_->prefix = "/";  // where a failure to open the root leaves it too
      if (StartAtRoot() != Step::Next) return -1;
    } else {
      start_ = from;
      // A directory of an earlier resolve serves as it is while the walk
      // stays in it; only another start is opened, so that the directory
      // found never moves with the working directory.
      if (!from_searchable_) {
        directory_.Reset(openat(from, ".", kPathFlags | O_DIRECTORY));
        if (directory_.get() < 0) return FailWithErrno(error_);
      }
    }
    Step step = Step::Next;
    while (step == Step::Next) step = TakeComponent();
    if (step == Step::Failed) return -1;
    return CheckSearchable(found);
  }

 private:
  static constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

  enum class Step {
    Next,    // the walk goes on
    Done,    // placed->entry is the last component, in directory_
    Failed,  // *error_ says why
  };
  // Takes a failure's -1.
  static Step Failed(int /*minus_one*/) { return Step::Failed; }

  // One component of rest_, from at_.
  struct Component {
    std::string text;
    std::size_t next = 0;          // where the component after it starts
    bool is_last = false;          // nothing but separators follows it
    bool wants_directory = false;  // the last, with a separator after it
    bool is_final_entry() const { return is_last && !wants_directory; }
  };

  // The directories before the last component, opened in one call when no
  // link lies among them: the walk below would open the same directories
  // one by one, each by the same rule, and follow no link either.
  [[nodiscard]] bool TakeDirectoriesAtOnce(int from) {
    std::size_t end = rest_.size();
    while (end > 0 && rest_[end - 1] == '/') --end;
    const std::size_t last = rest_.rfind('/', end == 0 ? 0 : end - 1);
    if (end == 0 || last == std::string::npos) return false;
    const int directory = OpenDirectoryWithoutLinks(from, rest_.substr(0, last + 1));
    if (directory < 0) return false;
    directory_.Reset(directory);
    moved_ = true;
    // The prefix the walk would have built, component by component.
    if (rest_[0] == '/') placed_->prefix = "/";
    for (std::size_t at = 0; at <= last;) {
      const std::size_t next = std::min(rest_.find('/', at), last + 1);
      if (next > at) placed_->prefix += rest_.substr(at, next - at) + "/";
      at = next + 1;
    }
    at_ = last + 1;
    return true;
  }

  Step StartAtRoot() {
    directory_.Reset(open("/", kPathFlags | O_DIRECTORY));
    if (directory_.get() < 0) return Failed(FailWithErrno(error_));
    moved_ = true;
    placed_->prefix = "/";
    return Step::Next;
  }

  Step TakeComponent() {
    searched_ = false;  // of a directory the walk may leave in this step
    while (at_ < rest_.size() && rest_[at_] == '/') ++at_;
    if (at_ == rest_.size()) {
      // The name ends in a separator: it names the directory itself.
      placed_->entry = ".";
      return Step::Done;
    }
    const std::size_t end = std::min(rest_.find('/', at_), rest_.size());
    Component component;
    component.text = rest_.substr(at_, end - at_);
    component.next = end;
    while (component.next < rest_.size() && rest_[component.next] == '/') ++component.next;
    component.is_last = component.next == rest_.size();
    component.wants_directory = component.is_last && end < rest_.size();
    // The last component is left for the caller's open when it is to stay
    // a link, or is "." or "..".
    if (component.is_final_entry() &&
        (last_ == LastLink::Kept || component.text == "." || component.text == "..")) {
      placed_->entry = component.text;
      return Step::Done;
    }
    return Visit(component, end);
  }

  // Opens the component and goes on by what it is.
  Step Visit(const Component& component, std::size_t end) {
    if (EndsAsItStands(component)) return Step::Done;
    // A directory on the way, opened as one: the kernel says it is one (a
    // link there is opened as itself and fails O_DIRECTORY), so its status
    // need not be asked. Anything else takes the way below.
    if (!component.is_last) {
      UniqueFd directory(openat(Current(), component.text.c_str(), kPathFlags | O_DIRECTORY));
      if (directory.get() >= 0) return Enter(directory, component);
    }
    UniqueFd node(openat(Current(), component.text.c_str(), kPathFlags));
    if (node.get() < 0) return NotOpened(component, errno);
    struct stat status;
    if (fstat(node.get(), &status) != 0) {
      placed_->entry = component.text;
      return Failed(FailWithErrno(error_));
    }
    if (S_ISLNK(status.st_mode)) {
      placed_->entry = component.text;
      return FollowLink(node.get(), status, end);
    }
    if (S_ISDIR(status.st_mode) && !component.is_last) return Enter(node, component);
    placed_->entry = component.text;
    if (!component.is_last || (component.wants_directory && !S_ISDIR(status.st_mode))) {
      return Failed(Fail(error_, FailureClass::NotFound, ENOTDIR));
    }
    // The end: a file, or a directory for the open to refuse.
    return Step::Done;
  }

  // A last component that is no link ends the walk as it stands: its
  // status at the name says so in one call. Only a link needs a handle of
  // its own, to be judged and read through; one put at the name after this
  // look is refused by the open, which never follows a link.
  [[nodiscard]] bool EndsAsItStands(const Component& component) {
    struct stat named;
    if (!component.is_final_entry()) return false;
    const bool seen = fstatat(Current(), component.text.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    // A name looked up in the directory, found or missing, shows that the
    // directory may be searched: the kernel asks that before it looks.
    searched_ = seen || errno == ENOENT;
    if (!seen || S_ISLNK(named.st_mode)) return false;
    placed_->entry = component.text;
    placed_->entry_status = StatusOf(named);
    return true;
  }

  // Goes on in `directory`, the component's own.
  Step Enter(UniqueFd& directory, const Component& component) {
    directory_.Reset(directory.Release());
    moved_ = true;
    placed_->prefix += component.text + "/";
    at_ = component.next;
    return Step::Next;
  }

  // The component could not be opened (`code`, an errno value).
  Step NotOpened(const Component& component, int code) {
    // A missing file at the end is for its open to report.
    if (component.is_final_entry() && code == ENOENT) {
      placed_->entry = component.text;
      return Step::Done;
    }
    // Refused to search: the directory is what cannot be used.
    if (code != EACCES) placed_->entry = component.text;
    return Failed(Fail(error_, FailureClassFromErrno(code), code));
  }

  // Puts the text of the link `node` in place of the component that ends at
  // `end`, when the link may be followed.
  Step FollowLink(int node, const struct stat& status, std::size_t end) {
    if (!MayFollow(status)) {
      placed_->link_owner = static_cast<std::int64_t>(status.st_uid);
      return Failed(Fail(error_, FailureClass::Other, Reason::Link));
    }
    if (++links_ > kMaxLinks) return Failed(Fail(error_, FailureClass::Other, ELOOP));
    char text[kLinkTextSize];
    const ssize_t got = readlinkat(node, "", text, sizeof text);
    if (got < 0) return Failed(FailWithErrno(error_));
    if (got == 0) return Failed(Fail(error_, FailureClass::NotFound, ENOENT));
    if (static_cast<std::size_t>(got) >= sizeof text) {
      return Failed(Fail(error_, FailureClass::Other, ENAMETOOLONG));
    }
    placed_->entry.clear();
    // The link's text in its place, and what followed it after that.
    rest_ = std::string(text, static_cast<std::size_t>(got)) + rest_.substr(end);
    at_ = 0;
    // A relative text goes on from the link's own directory.
    return rest_[0] == '/' ? StartAtRoot() : Step::Next;
  }

  // The directory the name is in must let this process look up its names;
  // otherwise it is the directory that cannot be used, not the file.
  // A walk that stayed in a directory found searchable before asks no
  // more, and hands over no descriptor of its own (*found -1: the start).
  int CheckSearchable(int* found) {
    if ((moved_ || !from_searchable_) && !searched_ &&
        faccessat(Current(), ".", X_OK, AT_EACCESS) != 0) {
      if (errno == EACCES) placed_->entry.clear();
      return FailWithErrno(error_);
    }
    *found = directory_.Release();
    return 0;
  }

  const LastLink last_;
  const bool from_searchable_;
  ResolvedName* const placed_;
  FileError* const error_;
  std::string rest_;  // what is left to walk, from at_ on
  std::size_t at_ = 0;
  // The directory of the component at at_: directory_, or, before the walk
  // has opened one, the start.
  int Current() const { return directory_.get() >= 0 ? directory_.get() : start_; }

  int start_ = AT_FDCWD;
  UniqueFd directory_;
  int links_ = 0;       // links followed so far
  bool moved_ = false;  // directory_ is another than the one the walk began in
  // The walk ended with a look at its last component in the directory it
  // ended in, which the kernel let it make.
  bool searched_ = false;
};

}  // namespace

int ResolveName(int from, bool from_searchable, const char* name, LastLink last,
                ResolvedName* placed, int* found, FileError* error) {
  return NameWalk(last, from_searchable, placed, error).Resolve(from, name, found);
}

}  // namespace kestrane
