// The platform on Windows: its files, directories and the platform itself,
// each over a handle. Share modes are the system's own (the share access
// of every open), failure classes come from the system's status codes
// (windows_base), and every act in a directory goes through the
// directory's handle. The jobs behind them have files of their own: names
// and the directories they lead to (windows_resolve, on windows_names),
// the share-mode open and the new file in place (windows_open), the
// deletes and the replace with its holds (windows_replace) and the access
// copy (windows_access).
//
// Names. Kestrane's names are UTF-8; the system's are UTF-16, converted
// here. A directory is held open by its `\\?\` path, so that no length
// limit applies; the acts in it then open their entry relative to that
// handle (NtCreateFile with a root directory), the way openat works on
// POSIX systems, never by the path again. Reserved device names (CON, NUL,
// COM1, ...) are refused before anything is opened. A junction or
// symbolic link on the way is followed only when its owner is this run's
// user, the Administrators group or SYSTEM (windows_reparse); one at an
// entry that the resolution keeps is opened as itself and refused.
#include "support/seam/platform.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/windows/access.h"
#include "support/windows/base.h"
#include "support/windows/names.h"
#include "support/windows/open.h"
#include "support/windows/replace.h"
#include "support/windows/resolve.h"

namespace kestrane {

namespace {

// The most one ReadFile or WriteFile is asked for: its count is 32 bits.
constexpr std::size_t kMaxTransfer = 0x40000000;

}  // namespace

struct DirectoryHandle;

// This system's file and directory, which File::Own and Directory::Own
// name, so that the platform finds its own beneath any wrapper.
class SystemFile final : public File {
 public:
  // `volume`, when not null, is the serial number of the volume the file
  // is on, known from its directory.
  SystemFile(FileHold hold, const DWORD* volume) : hold_(std::move(hold)) {
    if (volume != nullptr) RememberVolume(*volume);
  }
  ~SystemFile() override;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  // Counted among the holds of `directory`, as the file at `entry`, while
  // it lives (DirectoryHandle::HeldAt).
  void HeldIn(const std::shared_ptr<DirectoryHandle>& directory, std::wstring entry);
  // Counted no more: its entry may no longer name it (a replace, tried or
  // made, moves names).
  void NoLongerHeldAtItsEntry();

  std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override;
  [[nodiscard]] int Write(const void* data, std::size_t count, FileError* error) override;
  [[nodiscard]] int CopyFrom(File&, std::int64_t, std::size_t, FileError* error) override {
    // No copy inside the system between two open files: the caller copies.
    return Fail(error, FailureClass::Other, Reason::Unsupported);
  }
  [[nodiscard]] int Sync(FileError* error) override {
    if (!FlushFileBuffers(hold_.handle.get())) return FailWithLastError(error);
    return 0;
  }
  void AdviseSequential() override {}
  void StartWriteback(std::int64_t, std::int64_t) override {}
  [[nodiscard]] int GetStatus(FileStatus* status, FileError* error) override {
    // The volume is asked once: an open file stays on it, and a hold taken
    // back is of the same name in the same directory.
    if (volume_known_) {
      return StatusOfHandleOnVolume(hold_.handle.get(), volume_serial_, status, error);
    }
    if (StatusOfHandle(hold_.handle.get(), status, error) != 0) return -1;
    RememberVolume(static_cast<DWORD>(status->device));
    return 0;
  }
  // The open keeps no status of its own here.
  [[nodiscard]] int GetStatusAtOpen(FileStatus* status, FileError* error) override {
    return GetStatus(status, error);
  }
  [[nodiscard]] int CopyAccessFrom(File& original, AccessLost* lost, FileError* error) override;

  // The hold, which the deletes and the replace let go of and take back.
  FileHold& hold() { return hold_; }
  SystemFile* Own() override { return this; }

 private:
  void RememberVolume(DWORD serial) {
    volume_serial_ = serial;
    volume_known_ = true;
  }

  FileHold hold_;  // closing its handle ends the hold
  DWORD volume_serial_ = 0;
  bool volume_known_ = false;
  std::weak_ptr<DirectoryHandle> held_in_;  // the directory it was opened through
};

// The hold of a file of this platform, beneath whatever watches it; null
// for none, or a file of another platform.
namespace {

FileHold* HoldOf(File* file) {
  SystemFile* own = file != nullptr ? file->Own() : nullptr;
  return own != nullptr ? &own->hold() : nullptr;
}

}  // namespace

std::int64_t SystemFile::ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                                FileError* error) {
  // The handle is moved to the offset and read from there rather than given
  // the offset in an OVERLAPPED: a read with one names a completion for a
  // port the handle might be bound to, and Wine asks its server to post it
  // on every read, which costs a round trip to another process per block.
  // Either way the handle's position ends after the bytes read (a read with
  // an OVERLAPPED on a handle opened for synchronous use moves it too); no
  // reader relies on it.
  if (offset < 0) return Fail(error, FailureClass::Other, ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(hold_.handle.get(), at, nullptr, FILE_BEGIN)) {
    return FailWithLastError(error);
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t left = count - done;
    const DWORD want = static_cast<DWORD>(left > kMaxTransfer ? kMaxTransfer : left);
    DWORD got = 0;
    if (!ReadFile(hold_.handle.get(), bytes + done, want, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return FailWithLastError(error);
    }
    if (got == 0) break;  // the end of the file
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

int SystemFile::Write(const void* data, std::size_t count, FileError* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t left = count - done;
    const DWORD want = static_cast<DWORD>(left > kMaxTransfer ? kMaxTransfer : left);
    DWORD put = 0;
    if (!WriteFile(hold_.handle.get(), bytes + done, want, &put, nullptr)) {
      return FailWithLastError(error);
    }
    if (put == 0) return Fail(error, FailureClass::Other, ERROR_DISK_FULL);
    done += put;
  }
  return 0;
}

int SystemFile::CopyAccessFrom(File& original, AccessLost*, FileError* error) {
  // Nothing is said in *lost: see CopyAccess.
  const FileHold* from = HoldOf(&original);
  if (from == nullptr) return Fail(error, FailureClass::Other, Reason::BadRequest);
  return CopyAccess(from->handle.get(), hold_.handle.get(), error);
}

// A directory's handle, shared by the directories of the resolves that
// stayed in it, with its volume's serial number once a status has asked
// for it: the volume is asked once per handle.
struct DirectoryHandle {
  explicit DirectoryHandle(UniqueHandle opened) : handle(std::move(opened)) {}

  // This process's hold of the file at `entry`, opened through this
  // handle by that name and holding still, with an access that reads the
  // file's attributes and security; null for none. No open of this layer
  // shares deleting, so while the hold lasts no program that keeps to share
  // modes renames or deletes its file: the entry names it, and a look at
  // the name would find it. (One that does not, a Linux program beside
  // Wine, is caught where it matters: the replace looks at the name again.)
  const FileHold* HeldAt(const std::wstring& entry) const {
    for (const auto& [name, file] : held) {
      const FileHold& hold = file->hold();
      if (name == entry && hold.handle.valid() && (hold.share & FILE_SHARE_DELETE) == 0 &&
          (hold.access & (GENERIC_READ | GENERIC_WRITE | READ_CONTROL)) != 0) {
        return &hold;
      }
    }
    return nullptr;
  }

  UniqueHandle handle;  // opened for traversal: it names the directory, and reads nothing
  DWORD volume_serial = 0;
  bool volume_known = false;
  // The files opened through this handle that live still, by the entry
  // they were opened at; each takes itself off as it goes.
  std::vector<std::pair<std::wstring, SystemFile*>> held;
};

SystemFile::~SystemFile() { NoLongerHeldAtItsEntry(); }

void SystemFile::NoLongerHeldAtItsEntry() {
  if (const std::shared_ptr<DirectoryHandle> directory = held_in_.lock()) {
    std::erase_if(directory->held, [this](const auto& held) { return held.second == this; });
  }
  held_in_.reset();
}

void SystemFile::HeldIn(const std::shared_ptr<DirectoryHandle>& directory, std::wstring entry) {
  directory->held.emplace_back(std::move(entry), this);
  held_in_ = directory;
}

class SystemDirectory final : public Directory {
 public:
  SystemDirectory(std::shared_ptr<DirectoryHandle> handle, std::wstring path)
      : shared_(std::move(handle)), path_(std::move(path)) {}

  std::unique_ptr<File> Open(const char* entry, Access access, Creation creation, ShareMode share,
                             FileError* error) override {
    std::wstring name;
    if (EntryName(entry, &name, error) != 0) return nullptr;
    FileHold opened;
    if (OpenEntry(handle(), name, access, creation, share, &opened, error) != 0) {
      return nullptr;
    }
    auto* file = new (std::nothrow)
        SystemFile(std::move(opened), shared_->volume_known ? &shared_->volume_serial : nullptr);
    if (file == nullptr) {
      Fail(error, FailureClass::Other, Reason::NoMemory);
      return nullptr;
    }
    std::unique_ptr<File> opened_file(file);
    file->HeldIn(shared_, std::move(name));
    return opened_file;
  }
  [[nodiscard]] bool Exists(const char* entry) override {
    std::wstring name;
    if (EntryName(entry, &name, nullptr) != 0) return false;
    UniqueHandle look;
    const NTSTATUS status = OpenIn(handle(), name, 0, kShareAll, FILE_OPEN, 0, &look);
    return status >= 0 || status == kStatusDeletePending || status == kStatusSharingViolation;
  }
  [[nodiscard]] int Create(const char* entry, FileError* error) override {
    std::wstring name;
    if (EntryName(entry, &name, error) != 0) return -1;
    return CreateEntry(handle(), name, error);
  }
  // The creation shares reading and writing, the hold reading only: two
  // opens of their own, the hold the caller's.
  [[nodiscard]] int CreateAndHold(const char* entry, ShareMode /*share*/,
                                  std::unique_ptr<File>* held, FileError* error) override {
    held->reset();
    return Create(entry, error);
  }
  [[nodiscard]] int GetStatus(const char* entry, FileStatus* status, FileError* error) override {
    std::wstring name;
    if (EntryName(entry, &name, error) != 0) return -1;
    // For its attributes only, sharing everything: no hold refuses it.
    UniqueHandle look;
    const NTSTATUS opened = OpenIn(handle(), name, 0, kShareAll, FILE_OPEN, 0, &look);
    if (opened < 0) return FailWithStatus(opened, error);
    // The entry, opened as itself (a link too), is on this directory's
    // volume, which is asked once.
    if (shared_->volume_known) {
      return StatusOfHandleOnVolume(look.get(), shared_->volume_serial, status, error);
    }
    if (StatusOfHandle(look.get(), status, error) != 0) return -1;
    shared_->volume_serial = static_cast<DWORD>(status->device);
    shared_->volume_known = true;
    return 0;
  }
  [[nodiscard]] int CheckWritable(const char* entry, FileError* error) override {
    // A read-only file cannot be replaced on Windows, by anyone, and one
    // whose security lets this user not write it is not replaced either,
    // whatever the directory allows: no wait changes that. The file is
    // held already, with no write sharing, so the system's judgement comes
    // from the file's security, not from an open for writing.
    std::wstring name;
    if (EntryName(entry, &name, error) != 0) return -1;
    // Our own hold of the file at the name tells both, with no look.
    if (const FileHold* hold = shared_->HeldAt(name)) {
      return WritableThrough(hold->handle.get(), error);
    }
    // One look gives both the attributes and the security; where the
    // security may not be read, the attributes are looked at alone first,
    // so that a read-only file is named as such.
    UniqueHandle file;
    const NTSTATUS opened = OpenIn(handle(), name, READ_CONTROL, kShareAll, FILE_OPEN, 0, &file);
    bool read_only = false;
    if (opened < 0) {
      const NTSTATUS looked = LookForReadOnly(handle(), name, &read_only);
      if (looked < 0) return FailWithStatus(looked, error);
      if (read_only) return Fail(error, FailureClass::Other, ERROR_ACCESS_DENIED);
      return FailWithStatus(opened, error);
    }
    return WritableThrough(file.get(), error);
  }
  [[nodiscard]] int Remove(const char* entry, File* held, FileError* error) override {
    std::wstring name;
    if (EntryName(entry, &name, error) != 0) return -1;
    // The hold's status from its file, which knows its volume: the name's
    // check then need not ask the volume again.
    FileHold* hold = HoldOf(held);
    FileStatus held_status;
    const bool known = hold != nullptr && hold->handle.valid() &&
                       held->Own()->GetStatus(&held_status, nullptr) == 0;
    return RemoveEntry(handle(), name, hold, known ? &held_status : nullptr, error);
  }
  int Replace(const char* source, File* source_held, const char* target, File* target_held,
              FileError* error) override {
    std::wstring from;
    std::wstring to;
    if (EntryName(source, &from, error) != 0 || EntryName(target, &to, error) != 0) return -1;
    // The names these files were opened at no longer say where they are.
    for (File* held : {source_held, target_held}) {
      if (SystemFile* own = held != nullptr ? held->Own() : nullptr) own->NoLongerHeldAtItsEntry();
    }
    return ReplaceEntry(handle(), from, HoldOf(source_held), to, HoldOf(target_held), error);
  }

  // The check of CheckWritable through `file`, an open of the file that
  // reads its attributes and its security.
  [[nodiscard]] static int WritableThrough(HANDLE file, FileError* error) {
    DWORD attributes = 0;
    const bool read_only =
        AttributesOf(file, &attributes) && (attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only) return Fail(error, FailureClass::Other, ERROR_ACCESS_DENIED);
    bool writable = false;
    if (Grants(file, FILE_WRITE_DATA, &writable, error) != 0) return -1;
    if (!writable) return Fail(error, FailureClass::Other, ERROR_ACCESS_DENIED);
    return 0;
  }

  // The whole path it was opened by, ending in a separator: where the
  // names resolved from it go on.
  const std::wstring& path() const { return path_; }
  HANDLE handle() const { return shared_->handle.get(); }
  const std::shared_ptr<DirectoryHandle>& shared() const { return shared_; }
  SystemDirectory* Own() override { return this; }

 private:
  std::shared_ptr<DirectoryHandle> shared_;
  std::wstring path_;
};

namespace {

// The directories that walks of this run reached from a root, following
// no link, by their whole paths, while a resolve's directory holds them
// open: a name in one of them again (the nodelist's base name beside the
// routing file) is looked at through its handle, its components judged
// once, and its volume known already. The routing file's acts use the
// directory its walk found all through the run in the same way.
class WalkedDirectories {
 public:
  std::shared_ptr<DirectoryHandle> Find(const std::wstring& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Walked& walked : walked_) {
      if (walked.path != path) continue;
      if (std::shared_ptr<DirectoryHandle> held = walked.handle.lock()) return held;
    }
    return nullptr;
  }
  void Add(const std::wstring& path, const std::shared_ptr<DirectoryHandle>& handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(walked_, [&](const Walked& walked) {
      return walked.handle.expired() || walked.path == path;
    });
    if (walked_.size() >= kMostKept) walked_.erase(walked_.begin());
    walked_.push_back(Walked{path, handle});
  }

 private:
  // A run holds two directories at most, the routing file's and the
  // nodelist's.
  static constexpr std::size_t kMostKept = 8;
  struct Walked {
    std::wstring path;
    std::weak_ptr<DirectoryHandle> handle;  // not kept open by this list
  };
  std::mutex mutex_;
  std::vector<Walked> walked_;
};

class WindowsPlatform final : public Platform {
 public:
  int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    placed->directory.reset();
    WalkStart start;
    const SystemDirectory* own = nullptr;
    if (from != nullptr) {
      own = from->Own();
      if (own == nullptr) return Fail(error, FailureClass::Other, Reason::BadRequest);
      start.from = own->path();
      start.from_handle = own->handle();
      if (own->shared()->volume_known) start.from_volume = &own->shared()->volume_serial;
    }
    std::shared_ptr<DirectoryHandle> held;
    start.held = [&](const std::wstring& path, HANDLE* handle, const DWORD** volume) {
      held = walked_.Find(path);
      if (held == nullptr) return false;
      *handle = held->handle.get();
      *volume = held->volume_known ? &held->volume_serial : nullptr;
      return true;
    };
    UniqueHandle handle;
    std::wstring path;
    WalkEnd end;
    if (ResolveName(start, name, last, placed, &handle, &path, &end, error) != 0) return -1;
    std::shared_ptr<DirectoryHandle> shared;
    if (end.in_start && held != nullptr) {
      shared = std::move(held);  // a directory held open already
    } else if (end.in_start) {
      shared = own->shared();  // the name is in `from` itself
    } else {
      auto* made = new (std::nothrow) DirectoryHandle(std::move(handle));
      if (made == nullptr) return Fail(error, FailureClass::Other, Reason::NoMemory);
      shared.reset(made);
      if (end.followed_none) walked_.Add(path, shared);
    }
    // The walk's look at the entry asked the volume of the directory it
    // is in: the files opened there, and the entries looked at, need not.
    if (placed->entry_status && !shared->volume_known) {
      shared->volume_serial = static_cast<DWORD>(placed->entry_status->device);
      shared->volume_known = true;
    }
    auto* directory = new (std::nothrow) SystemDirectory(std::move(shared), std::move(path));
    if (directory == nullptr) return Fail(error, FailureClass::Other, Reason::NoMemory);
    placed->directory.reset(directory);
    return 0;
  }
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
  }
  // Nothing here pauses within an attempt; a pause is whole milliseconds.
  void Pause(std::int64_t nanoseconds) override {
    if (nanoseconds > 0) ::Sleep(static_cast<DWORD>((nanoseconds + 999'999) / 1'000'000));
  }
  [[nodiscard]] std::int64_t Now() override {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return UnixNanoseconds(
        static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime));
  }

 private:
  WalkedDirectories walked_;
};

}  // namespace

Platform& Platform::System() {
  static WindowsPlatform platform;
  return platform;
}

[[nodiscard]] bool SameEntryName(const char* a, const char* b) {
  std::wstring wide_a;
  std::wstring wide_b;
  if (!ToWide(a, &wide_a) || !ToWide(b, &wide_b)) return std::strcmp(a, b) == 0;
  return SameWindowsName(wide_a, wide_b);
}

// Windows names accounts by security identifiers, not numbers: a refused
// link's owner comes with the refusal (ResolvedName::link_owner_sid).
std::string UserName(std::int64_t) { return {}; }
std::string GroupName(std::int64_t) { return {}; }

[[nodiscard]] bool IsLackOfAccess(const FileError& error) {
  return error.failure_class == FailureClass::Other &&
         (error.system_code == ERROR_ACCESS_DENIED || error.system_code == ERROR_WRITE_PROTECT);
}

std::string SystemErrorText(int code) {
  // A refusal that no wait changes, in the words of the other build.
  if (code == ERROR_ACCESS_DENIED) return "Permission denied";
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text / sizeof text[0], nullptr);
  std::string message = ToUtf8(std::wstring_view(text, length));
  // The system's texts end with a period and a line end; ours do not.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(code);
  return message;
}

}  // namespace kestrane
