// A directory held open, and the names in it.
//
// A name is resolved once, one component at a time (Platform::Resolve),
// into the directory that holds its last component and that component.
// Whatever a caller then does with the name (the open, a file beside it, a
// delete, the replace) it does through the Directory, never by the name
// again, so that nobody can send it elsewhere by changing a directory or a
// link in between. An entry is a name in the directory without separators.
#ifndef KESTRANE_SUPPORT_SEAM_DIRECTORY_H_
#define KESTRANE_SUPPORT_SEAM_DIRECTORY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/file_error.h"
#include "support/seam/file.h"

namespace kestrane {

// A directory of the system's own implementation, as SystemFile.
class SystemDirectory;

class Directory {
 public:
  // Lets go of the directory.
  virtual ~Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // One attempt to open `entry`, never waiting: the file, or null with
  // *error. The share mode holds among all processes that open the file
  // through this layer, both ways. A symbolic link at the name is never
  // followed (Other, Reason::Link), and anything but a regular file is
  // refused at once (Other, Reason::NotRegular), before anything is read from
  // or written to it. Refused by another process's hold: AccessDenied,
  // Reason::Held.
  [[nodiscard]] virtual std::unique_ptr<File> Open(const char* entry, Access access,
                                                   Creation creation, ShareMode share,
                                                   FileError* error) = 0;

  // Whether anything stands at the name (a link is not followed).
  [[nodiscard]] virtual bool Exists(const char* entry) = 0;

  // Makes an empty file at `entry` when nothing stands there (a link is not
  // followed), for everyone to read and write as far as the process's
  // creation mask lets, and lets go of it at once. Nothing is read from or
  // written to it, so the moment it is open shows nobody anything: it sets
  // no share-mode flags (it shares everything where the system asks). 0
  // when it made the file, 1 when something stood at the name already, -1
  // with *error.
  [[nodiscard]] virtual int Create(const char* entry, FileError* error) = 0;

  // Create, and where the system can make a file and hold it in one step,
  // the file it made held for reading with `share`, as Open(entry,
  // Access::ReadOnly, Creation::ExistingOnly, share) would hold it, in
  // *held. *held stays null where the system cannot, where something stood
  // at the name, or where the hold was refused: the caller opens the file
  // itself then, as after Create.
  [[nodiscard]] virtual int CreateAndHold(const char* entry, ShareMode share,
                                          std::unique_ptr<File>* held, FileError* error) = 0;

  // What stands at the name (a link is not followed), or with the entry
  // "." the directory itself. 0 or -1.
  [[nodiscard]] virtual int GetStatus(const char* entry, FileStatus* status, FileError* error) = 0;

  // Whether this process may write the file at `entry` itself, as the
  // system judges it for the process's effective user (root passes where
  // the system lets it). 0, or -1 with why not (Other, EACCES for the
  // permission bits).
  [[nodiscard]] virtual int CheckWritable(const char* entry, FileError* error) = 0;

  // Deletes `entry`, refused while any process holds the file through this
  // layer. `held`, when not null, is this process's own open of the file
  // at the name: that hold does not count, and the name must still name its
  // file (else Other, Reason::Moved). The held file stays the caller's, who
  // lets go of it once the name is gone.
  [[nodiscard]] virtual int Remove(const char* entry, File* held, FileError* error) = 0;

  // Puts the file at `source` in the place of `target` in one atomic step:
  // at every moment `target` names its old file or the complete new one.
  // `source_held` and `target_held` are this process's own opens of the
  // two files, or null: an own hold does not refuse the replace, and a name
  // that no longer names its held file fails it (Other, Reason::Moved), as
  // does a held target written into since its open, also when another
  // program renames a file to either name or writes the target at the
  // moment of the replace, where the system lets that be seen (then Other,
  // Reason::Tangled, when the replace could not simply be undone: nothing of
  // the other program's is removed, and the caller looks at what stands at
  // the two names). A rename by another program that came after the
  // replace took the name stands, and the replace succeeds. Refused
  // (AccessDenied, Reason::Held) while another process holds either file.
  // The held files stay the caller's: held again after a failure (Reason::Moved
  // when the routing file could not be taken back as it was), and let go of
  // by the caller after a success.
  [[nodiscard]] virtual int Replace(const char* source, File* source_held, const char* target,
                                    File* target_held, FileError* error) = 0;

  // The system's own directory beneath any that watches this one, for the
  // platform's operations that take a directory; null for one that is no
  // system's. No default, as File::Own.
  virtual SystemDirectory* Own() = 0;

 protected:
  Directory() = default;
};

// What a resolution does with a symbolic link at the name's last component.
enum class LastLink {
  Followed,  // by the rule of the links on the way: the routing file, the nodelist files
  Kept,      // not followed: the entry is the link itself, which an open then refuses
};

// Where a name leads: the directory that holds its last component, held
// open, and that component.
struct ResolvedName {
  std::unique_ptr<Directory> directory;  // null after a failure
  // The directory as the walk arrived at it, as text for messages: the
  // name's own directory part with its separator (empty for the working
  // directory) when no link was followed.
  std::string prefix;
  std::string entry;  // the last component, without separators ("." for a name that ends in one)
  // What stood at the entry when the walk ended on it, where the walk had
  // to look at it anyway and found no link there: the status that
  // Directory::GetStatus(entry) would give at that moment, so that a
  // caller comparing files need not ask it again. Empty otherwise (a link
  // kept, a missing entry, a platform that does not look).
  std::optional<FileStatus> entry_status;
  // After a failure, prefix + entry say where the walk stopped (the link
  // refused, the directory missing), and for a refused link this is its
  // owner's user id; else -1. Windows names owners by security identifier
  // instead: the owner's ("S-1-5-21-...") and its account's name
  // ("DOMAIN\user", empty when the system knows none), else both empty.
  std::int64_t link_owner = -1;
  std::string link_owner_sid;
  std::string link_owner_name;

  // The name as the walk arrived at the entry, for messages; the directory
  // alone when there is no entry (a directory that cannot be searched).
  std::string name() const { return entry.empty() ? directory_name() : prefix + entry; }
  // The directory's part of that, for messages: "." for the working directory.
  std::string directory_name() const;
  // A name beside the entry, in the same directory, for messages.
  std::string beside(const char* other_entry) const { return prefix + other_entry; }
};

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SEAM_DIRECTORY_H_
