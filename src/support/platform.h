// The one seam between Kestrane and the operating system.
//
// Every call Kestrane makes into the system for files and waiting goes
// through a Platform: the resolution of names, opens with a share mode,
// reads and writes, syncs, status, deletes, renames and the replace, and
// the one-second sleep. The
// program uses Platform::System(), whose implementation is chosen at build
// time (platform_posix.cc, platform_windows.cc); tests hand in a Platform
// of their own that counts sleeps or fails a chosen call.
//
// Names are resolved once, one component at a time, into a directory held
// open and a name in it (Resolve); everything done there goes through that
// directory's handle.
//
// Results follow the rest of the code: 0 or a handle on success, -1 on
// failure with the reason in *error (when error is not null). A handle is a
// non-negative integer; -1 means that no file is open.
#ifndef KESTRANE_SUPPORT_PLATFORM_H_
#define KESTRANE_SUPPORT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrane {

// What other processes may do with a file while this process has it open.
enum class ShareMode {
  DenyNone,       // others may open it for reading and for writing
  DenyWrite,      // others may open it for reading only
  DenyReadWrite,  // others may not open it at all
};

enum class Access { ReadOnly, WriteOnly };

enum class Creation {
  ExistingOnly,     // a missing file is a failure
  CreateIfMissing,  // an existing file is opened with its contents unchanged
  // The name gets a new, empty file of this process's own, readable and
  // writable by its owner only: whatever stood at the name is removed as a
  // name first (refused while another process holds it), never opened.
  CreateOrTruncate,
};

// Why a call failed, as far as the callers care: only AccessDenied is worth
// waiting for, since only another process's hold goes away by itself.
enum class FailureClass { NotFound, AccessDenied, Other };

struct FileError {
  FailureClass failure_class = FailureClass::Other;
  int code = 0;  // the system's error number, or one of the kError codes below
};

// Causes of the layer's own. Negative, so that they never meet a system
// error number.
inline constexpr int kErrorHeld = -1;        // another process holds the file (AccessDenied)
inline constexpr int kErrorNotRegular = -2;  // a directory, FIFO, device or socket
inline constexpr int kErrorMoved = -3;       // the name no longer names the file this process holds
inline constexpr int kErrorLink = -4;        // a symbolic link where none is followed
// And the portable code's own, which are no system's error numbers.
inline constexpr int kErrorNameTooLong = -5;  // a name, or one derived from it, past its buffer
inline constexpr int kErrorNoMemory = -6;     // an allocation failed
inline constexpr int kErrorBadRequest = -7;   // a call the operation does not know (a mode string)
inline constexpr int kErrorUnsupported = -8;  // the system cannot do this for these files
// Another process keeps the lock of the directory that a delete, rename,
// replace or new file needs (AccessDenied): it is the directory that is held.
inline constexpr int kErrorDirectoryHeld = -9;
// Another program renamed files at the moment of a replace, so that the
// replace could not be undone cleanly: both names are left as they then
// stood, nothing removed.
inline constexpr int kErrorTangled = -10;
inline constexpr int kErrorDevice = -11;  // a device, not a file (CON, NUL, ... on Windows)

// Identity, size and age of a file.
struct FileStatus {
  std::int64_t size = 0;
  std::uint64_t device = 0;  // with `file`, names the file whatever its names
  std::uint64_t file = 0;
  std::int64_t modified = 0;  // the last change of its data, in nanoseconds since 1970
  bool directory = false;     // a directory, not a file

  bool SameFile(const FileStatus& other) const {
    return device == other.device && file == other.file;
  }
};

// What a new file could not take over from the file whose access it copies.
struct AccessLost {
  bool owner = false;          // it belongs to this process's user, not to owner_id
  bool group = false;          // it has another group than group_id
  std::int64_t owner_id = -1;  // the old file's owner and group
  std::int64_t group_id = -1;
};

// The working directory, as the `from` of a resolution: names relative to
// it. Never a handle.
inline constexpr int kWorkingDirectory = -100;

// What a resolution does with a symbolic link at the name's last component.
enum class LastLink {
  Followed,  // by the rule of the links on the way: the routing file, the nodelist files
  Kept,      // not followed: the entry is the link itself, which an open then refuses
};

// Where a name leads: the directory that holds its last component, held
// open, and that component. Whatever a caller then does with the name (the
// open, a file beside it, a delete, the replace) it does through the
// directory's handle, never by the name again, so that nobody can send it
// elsewhere by changing a directory or a link in between.
struct ResolvedName {
  int directory = -1;  // a handle of the directory, closed with Platform::Close; -1 after a failure
  // The directory as the walk arrived at it, as text for messages: the
  // name's own directory part with its separator (empty for the working
  // directory) when no link was followed.
  std::string prefix;
  std::string entry;  // the last component, without separators ("." for a name that ends in one)
  // After a failure, prefix + entry say where the walk stopped (the link
  // refused, the directory missing), and for a refused link this is its
  // owner's user id; else -1.
  std::int64_t link_owner = -1;

  // The name as the walk arrived at the entry, for messages; the directory
  // alone when there is no entry (a directory that cannot be searched).
  std::string name() const { return entry.empty() ? directory_name() : prefix + entry; }
  // The directory's part of that, for messages: "." for the working directory.
  std::string directory_name() const;
  // A name beside the entry, in the same directory, for messages.
  std::string beside(const char* other_entry) const { return prefix + other_entry; }
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The system's own implementation; lives as long as the process.
  static Platform& System();

  // ---- Names ----

  // Resolves `name` one component at a time, from the directory `from`
  // (kWorkingDirectory, or a directory of an earlier resolution) for a
  // relative name, through handles of the directories on its way. A
  // symbolic link on the way, and one at the last component when `last` is
  // LastLink::Followed, is followed only when it belongs to this process's
  // user or to root; another's link is refused at once (Other, kErrorLink,
  // with its owner in placed->link_owner), wherever it stands. Its owner
  // and its text come from one handle of the link itself, so nothing can be
  // swapped in between. At most 40 links are followed (ELOOP). The last
  // component need not exist: the open reports a missing file. placed->prefix
  // holds the text of `from` on the call (empty for the working directory)
  // and the walk goes on from it. 0 with *placed filled, or -1 with *error
  // and placed->name() saying where the walk stopped.
  virtual int Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
                      FileError* error) = 0;

  // ---- Files in a directory ----
  //
  // `directory` is a handle from Resolve and `entry` a name in it without
  // separators: these act in that directory, whatever its path now leads to.

  // One attempt to open `entry`, never waiting. The share mode holds among
  // all processes that open the file through this layer, both ways. A
  // symbolic link at the name is never followed (Other, kErrorLink), and
  // anything but a regular file is refused at once (Other,
  // kErrorNotRegular), before anything is read from or written to it.
  // Refused by another process's hold: AccessDenied, kErrorHeld.
  virtual int OpenAt(int directory, const char* entry, Access access, Creation creation,
                     ShareMode share, FileError* error) = 0;

  // Whether anything stands at the name (a link is not followed).
  virtual bool ExistsAt(int directory, const char* entry) = 0;

  // The status of what stands at the name (a link is not followed). 0 or -1.
  virtual int GetStatusAt(int directory, const char* entry, FileStatus* status,
                          FileError* error) = 0;

  // Whether this process may write the file at `entry` itself, as the
  // system judges it for the process's effective user (root passes where
  // the system lets it). 0, or -1 with why not (Other, EACCES for the
  // permission bits).
  virtual int CheckWritableAt(int directory, const char* entry, FileError* error) = 0;

  // Deletes `entry`. With *held = -1: refused while any process holds the
  // file through this layer. With *held a handle of this process's own
  // open of the file: that hold does not count, the name must still name
  // that file (else Other, kErrorMoved), and on success the handle is
  // closed and *held set to -1.
  virtual int RemoveAt(int directory, const char* entry, int* held, FileError* error) = 0;

  // Gives old_entry the name new_entry in the same directory, never
  // replacing a file there, and refused while old_entry is held. Kept for
  // programs that share the protocol (and its tests); Kestrane itself
  // replaces.
  virtual int RenameAt(int directory, const char* old_entry, const char* new_entry,
                       FileError* error) = 0;

  // Puts the file of `source` in the place of `target`, both in
  // `directory`, in one atomic step: at every moment `target` names its old
  // file or the complete new one. *source_held and *target_held are this
  // process's own holds of the two files, or -1: an own hold does not refuse
  // the replace, and a name that no longer names its held file fails it
  // (Other, kErrorMoved), also when another program renames a file to
  // either name at the moment of the replace, where the file system lets
  // that be seen (then Other, kErrorTangled, when the replace could not be
  // undone cleanly). Refused (AccessDenied, kErrorHeld) while another
  // process holds either file. On success both holds have ended and are
  // set to -1; on failure the platform may have ended them too (it sets
  // what it closed to -1).
  virtual int ReplaceAt(int directory, const char* source, int* source_held, const char* target,
                        int* target_held, FileError* error) = 0;

  // ---- Open files ----

  // Ends the hold of a file, or lets go of a directory of Resolve. Never
  // retried: the handle is gone whatever happens.
  virtual void Close(int handle) = 0;

  // Reads up to `count` bytes at `offset`, resuming after short reads; the
  // number read (less than count at the end of the file) or -1. The only
  // read: no reader depends on a handle's file position, which another read
  // of the same handle could move (on Windows a positioned read moves it).
  virtual std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                              FileError* error) = 0;

  // Writes all `count` bytes at the file position. 0, or -1 when any of
  // them could not be written.
  virtual int Write(int handle, const void* data, std::size_t count, FileError* error) = 0;

  // Copies `count` bytes of the file of `from`, read at `offset`, to the
  // file position of `to`, inside the system where it can (the bytes never
  // pass through this process). 0; -1 with kErrorUnsupported when the
  // system cannot copy between these two files, which the caller then does
  // through a buffer of its own, having lost nothing; -1 with kErrorMoved
  // when `from` ends before offset + count; else -1 with the failure, part
  // of the bytes perhaps copied.
  virtual int CopyRange(int from, std::int64_t offset, std::size_t count, int to,
                        FileError* error) = 0;

  // Has the file's data reach the disk. 0 or -1.
  virtual int Sync(int handle, FileError* error) = 0;

  // Hints without results: the file will be read from front to back; the
  // bytes in [offset, offset + length) may go to the disk now.
  virtual void AdviseSequential(int handle) = 0;
  virtual void StartWriteback(int handle, std::int64_t offset, std::int64_t length) = 0;

  // The status of an open file or a directory of Resolve. 0 or -1.
  virtual int GetStatus(int handle, FileStatus* status, FileError* error) = 0;

  // Gives the file of `to` (new, this process's own) the owner, group,
  // permission bits, access control list and other extended attributes of
  // the file of `from`, so that it grants nobody more than `from` does,
  // before anything is written into it. What the system does not support,
  // or does not let this process set beyond owner and group, is left out
  // where that grants nothing more. An owner or group that cannot be given
  // is said in *lost (when not null): then the bits that would now apply to
  // someone else go (the group's bits for another group; set-user-ID,
  // set-group-ID and sticky for another owner or group). 0 or -1.
  virtual int CopyAccess(int from, int to, AccessLost* lost, FileError* error) = 0;

  // ---- Time ----

  // The one way Kestrane waits.
  virtual void Sleep(int milliseconds) = 0;

  // ---- The same by name ----
  //
  // For programs that share the protocol and for tests, which hold no
  // directory: the name is resolved (links on the way by the rule of
  // Resolve, a link at the name itself kept), then the operation acts in
  // its directory, which is let go of again. A rename or replace takes two
  // names of one directory (else Other, EXDEV).
  int Open(const char* name, Access access, Creation creation, ShareMode share, FileError* error);
  bool Exists(const char* name);
  int Remove(const char* name, int* held, FileError* error);
  int Rename(const char* old_name, const char* new_name, FileError* error);
  int Replace(const char* source, int* source_held, const char* target, int* target_held,
              FileError* error);
};

// The one wait between two attempts of an open, a delete, a replace or a
// hold step: while another process's hold refuses us, once a second.
inline constexpr int kRetryWaitMilliseconds = 1000;
inline void WaitBeforeRetry(Platform& platform) { platform.Sleep(kRetryWaitMilliseconds); }

// Whether two entries of one directory are the same name by the system's
// rules: the same bytes on POSIX systems; on Windows without regard to
// case, and without the dots and blanks at their ends that Windows drops.
bool SameEntryName(const char* a, const char* b);

// The system's words for one of its error codes (strerror, FormatMessage).
std::string SystemErrorText(int code);

// The name of the user, or the group, with this id, or empty when the
// system knows none.
std::string UserName(std::int64_t id);
std::string GroupName(std::int64_t id);

// The system's words for an error code, or the layer's own for its kError
// codes; for the one line the entry point prints.
std::string DescribeError(int code);

// What separates directories in a name: the slash, and on Windows also the
// backslash and a drive's colon (C:NODEX lies in drive C's directory).
#if defined(_WIN32)
inline constexpr char kDirectorySeparators[] = "/\\:";
#else
inline constexpr char kDirectorySeparators[] = "/\\";
#endif

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_PLATFORM_H_
