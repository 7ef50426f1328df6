// A platform that writes down what a run asks of its files, in order, and
// hands every call on to another platform (the system's by default): each
// open with its entry, access, creation and share mode, each sync, each
// delete and each replace. A test compares the list with the calls the
// run's contract names, as Ninja's tests do with its VirtualFileSystem.
#ifndef KESTRANE_TESTS_TESTUTIL_RECORDING_PLATFORM_H_
#define KESTRANE_TESTS_TESTUTIL_RECORDING_PLATFORM_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/seam/forwarding_platform.h"
#include "support/seam/platform.h"

namespace kestrane::test {

// The words of the records.
inline const char* AccessWord(Access access) {
  return access == Access::ReadOnly ? "ReadOnly" : "WriteOnly";
}
inline const char* CreationWord(Creation creation) {
  switch (creation) {
    case Creation::ExistingOnly:
      return "ExistingOnly";
    case Creation::CreateIfMissing:
      return "CreateIfMissing";
    case Creation::NewInPlace:
      return "NewInPlace";
  }
  return "?";
}
inline const char* ShareWord(ShareMode share) {
  switch (share) {
    case ShareMode::DenyNone:
      return "DenyNone";
    case ShareMode::DenyWrite:
      return "DenyWrite";
    case ShareMode::DenyReadWrite:
      return "DenyReadWrite";
  }
  return "?";
}

// Records, one line each, by the entry in its directory (no directory, so
// that a table can name them):
//   "Open ROUTE.CFG ReadOnly ExistingOnly DenyWrite"
//   "Sync ROUTE.TMP"
//   "Remove NODEX.BSY"
//   "Replace ROUTE.TMP ROUTE.CFG"   (the source, then the target)
// A call that failed ends in " failed", so that a refused attempt and the
// one granted after the wait both show.
//
// With Looks::Recorded, also every look at a name or at a file's status,
// each of which costs the run system calls of its own (a look asked twice
// shows as a longer list):
//   "Resolve NODEX Kept"            (the name as given, then the link rule)
//   "Exists NODEX.DAT"   "Status NODEX.DAT"   "Writable ROUTE.CFG"
//   "Status of ROUTE.CFG"           (the status of an open file)
enum class Looks { Left, Recorded };

// A list of calls as RecordingPlatform writes them down, and one list
// followed by another, for expectations built from the steps of a run.
using Calls = std::vector<std::string>;

// The calls that make the busy flag `entry` where it is missing and hold
// it shared: in one step where the system can (Linux), else its making,
// which lets go of it at once, and then its hold.
inline Calls BusyFlagMadeAndHeld(const std::string& entry) {
#if defined(_WIN32)
  return {"Create " + entry, "Open " + entry + " ReadOnly ExistingOnly DenyWrite"};
#else
  return {"Create " + entry + " and hold DenyWrite"};
#endif
}
inline Calls Then(Calls calls, const Calls& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

class RecordingPlatform : public ForwardingPlatform {
 public:
  explicit RecordingPlatform(Platform& inner = Platform::System(), Looks looks = Looks::Left)
      : ForwardingPlatform(inner), looks_(looks) {}

  int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    const int result = ForwardingPlatform::Resolve(from, name, last, placed, error);
    NoteLook(std::string("Resolve ") + LastComponent(name) +
                 (last == LastLink::Followed ? " Followed" : " Kept"),
             result != 0);
    if (result != 0) return -1;
    placed->directory = std::make_unique<RecordingDirectory>(std::move(placed->directory), *this);
    return 0;
  }

  std::vector<std::string> calls;

 private:
  void Note(std::string call, bool failed) {
    if (failed) call += " failed";
    calls.push_back(std::move(call));
  }
  // A name's last component: a test's files lie in a scratch directory.
  static std::string LastComponent(const char* name) {
    if (name == nullptr) return "(null)";
    const std::string text(name);
    const std::size_t slash = text.find_last_of('/', text.size() > 1 ? text.size() - 2 : 0);
    return slash == std::string::npos ? text : text.substr(slash + 1);
  }
  void NoteLook(std::string call, bool failed) {
    if (looks_ == Looks::Recorded) Note(std::move(call), failed);
  }

  const Looks looks_;

  class RecordingFile final : public ForwardingFile {
   public:
    RecordingFile(std::unique_ptr<File> inner, RecordingPlatform& platform, std::string entry)
        : ForwardingFile(std::move(inner)), platform_(platform), entry_(std::move(entry)) {}
    int Sync(FileError* error) override {
      const int result = ForwardingFile::Sync(error);
      platform_.Note("Sync " + entry_, result != 0);
      return result;
    }
    int GetStatus(FileStatus* status, FileError* error) override {
      const int result = ForwardingFile::GetStatus(status, error);
      platform_.NoteLook("Status of " + entry_, result != 0);
      return result;
    }

   private:
    RecordingPlatform& platform_;
    std::string entry_;
  };

  class RecordingDirectory final : public ForwardingDirectory {
   public:
    RecordingDirectory(std::unique_ptr<Directory> inner, RecordingPlatform& platform)
        : ForwardingDirectory(std::move(inner)), platform_(platform) {}
    std::unique_ptr<File> Open(const char* entry, Access access, Creation creation, ShareMode share,
                               FileError* error) override {
      std::unique_ptr<File> file = ForwardingDirectory::Open(entry, access, creation, share, error);
      platform_.Note(std::string("Open ") + entry + " " + AccessWord(access) + " " +
                         CreationWord(creation) + " " + ShareWord(share),
                     file == nullptr);
      if (file == nullptr) return nullptr;
      return std::make_unique<RecordingFile>(std::move(file), platform_, entry);
    }
    bool Exists(const char* entry) override {
      const bool exists = ForwardingDirectory::Exists(entry);
      platform_.NoteLook(std::string("Exists ") + entry, !exists);
      return exists;
    }
    int Create(const char* entry, FileError* error) override {
      const int result = ForwardingDirectory::Create(entry, error);
      platform_.Note(std::string("Create ") + entry + (result == 1 ? " (there already)" : ""),
                     result < 0);
      return result;
    }
    int CreateAndHold(const char* entry, ShareMode share, std::unique_ptr<File>* held,
                      FileError* error) override {
      const int result = ForwardingDirectory::CreateAndHold(entry, share, held, error);
      platform_.Note(std::string("Create ") + entry + (result == 1 ? " (there already)" : "") +
                         (*held != nullptr ? std::string(" and hold ") + ShareWord(share) : ""),
                     result < 0);
      if (*held != nullptr)
        *held = std::make_unique<RecordingFile>(std::move(*held), platform_, entry);
      return result;
    }
    int GetStatus(const char* entry, FileStatus* status, FileError* error) override {
      const int result = ForwardingDirectory::GetStatus(entry, status, error);
      platform_.NoteLook(std::string("Status ") + entry, result != 0);
      return result;
    }
    int CheckWritable(const char* entry, FileError* error) override {
      const int result = ForwardingDirectory::CheckWritable(entry, error);
      platform_.NoteLook(std::string("Writable ") + entry, result != 0);
      return result;
    }
    int Remove(const char* entry, File* held, FileError* error) override {
      const int result = ForwardingDirectory::Remove(entry, held, error);
      platform_.Note(std::string("Remove ") + entry, result != 0);
      return result;
    }
    int Replace(const char* source, File* source_held, const char* target, File* target_held,
                FileError* error) override {
      const int result =
          ForwardingDirectory::Replace(source, source_held, target, target_held, error);
      platform_.Note(std::string("Replace ") + source + " " + target, result != 0);
      return result;
    }

   private:
    RecordingPlatform& platform_;
  };
};

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_RECORDING_PLATFORM_H_
