// The one seam between Kestrane and the operating system.
//
// Every call Kestrane makes into the system for files and waiting goes
// through a Platform and what it hands out: the resolution of a name into a
// Directory held open (support/directory.h), the opens, deletes and the
// replace in it, the open File with its reads, writes, sync and identity
// (support/file.h), and the one-second sleep. Each is an object that closes
// itself. The program uses Platform::System(), whose implementation is
// chosen at build time (support/posix/platform.cc, support/windows/platform.cc); tests hand
// in a Platform of their own that counts sleeps or fails a chosen call.
#ifndef KESTRANE_SUPPORT_SEAM_PLATFORM_H_
#define KESTRANE_SUPPORT_SEAM_PLATFORM_H_

#include <cstdint>
#include <string>

#include "support/file_error.h"
#include "support/seam/directory.h"
#include "support/seam/file.h"

namespace kestrane {

class Platform {
 public:
  virtual ~Platform() = default;

  // The system's own implementation; lives as long as the process.
  static Platform& System();

  // Resolves `name` one component at a time, from the directory `from`
  // (null: the working directory) for a relative name, through handles of
  // the directories on its way. A symbolic link on the way, and one at the
  // last component when `last` is LastLink::Followed, is followed only when
  // it belongs to this process's user or to root (root's while it has one
  // name only, on systems that count a link's names); another's link is
  // refused at once (Other, Reason::Link, with its owner in
  // placed->link_owner), wherever it stands. Its owner and its text come
  // from one handle of the link itself, so nothing can be swapped in
  // between. At most 40 links are followed (ELOOP). On Windows the links
  // are junctions and symbolic links, followed when they belong to this
  // process's user, the Administrators group or SYSTEM, their owner given
  // in placed->link_owner_sid and link_owner_name; at most 63 are followed
  // there, as Windows does. The last component need
  // not exist: the open reports a missing file. placed->prefix holds the
  // text of `from` on the call (empty for the working directory) and the
  // walk goes on from it. 0 with *placed filled, or -1 with *error and
  // placed->name() saying where the walk stopped.
  [[nodiscard]] virtual int Resolve(Directory* from, const char* name, LastLink last,
                                    ResolvedName* placed, FileError* error) = 0;

  // The one way Kestrane waits.
  virtual void Sleep(int milliseconds) = 0;
  // A pause of a few milliseconds within one attempt, not a wait for
  // another program: a directory's lock polled, a share-mode conflict
  // tested again. Through the platform too, so that a test's platform can
  // count the pauses and skip them.
  virtual void Pause(std::int64_t nanoseconds) = 0;

  // The time of day, in nanoseconds since 1970: the clock that file times
  // are set from, to tell how long ago a file last changed.
  [[nodiscard]] virtual std::int64_t Now() = 0;
};

// The one wait between two attempts of an open, a delete, a replace or a
// hold step: while another process's hold refuses us, once a second.
inline constexpr int kRetryWaitMilliseconds = 1000;
inline void WaitBeforeRetry(Platform& platform) { platform.Sleep(kRetryWaitMilliseconds); }

// Whether two entries of one directory are the same name by the system's
// rules: the same bytes on POSIX systems; on Windows without regard to
// case, and without the dots and blanks at their ends that Windows drops.
[[nodiscard]] bool SameEntryName(const char* a, const char* b);

// Whether a failure is for lack of access, which no wait changes: the
// permission bits or the security of the file or its directory, a
// read-only file system.
[[nodiscard]] bool IsLackOfAccess(const FileError& error);

// The system's words for one of its error codes (strerror, FormatMessage).
std::string SystemErrorText(int code);

// The name of the user, or the group, with this id, or empty when the
// system knows none.
std::string UserName(std::int64_t id);
std::string GroupName(std::int64_t id);

// What separates directories in a name: the slash, and on Windows also the
// backslash and a drive's colon (C:NODEX lies in drive C's directory).
#if defined(_WIN32)
inline constexpr char kDirectorySeparators[] = "/\\:";
#else
inline constexpr char kDirectorySeparators[] = "/\\";
#endif

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SEAM_PLATFORM_H_
