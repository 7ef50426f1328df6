// The busy flag of a nodelist index: the empty file <base>.BSY, held open for
// reading with DenyWrite while the index is read. Holders admit each other
// and refuse anyone who opens the flag for writing, deletes or moves it.
#ifndef KESTRANE_NODELIST_BUSY_FLAG_H_
#define KESTRANE_NODELIST_BUSY_FLAG_H_

#include <memory>
#include <optional>

#include "support/file_name.h"
#include "support/seam/platform.h"

namespace kestrane {

class BusyFlag {
 public:
  // What the holder may change.
  enum class Use {
    // A flag that is missing is created; the last holder to release the
    // flag deletes it, one that an earlier holder left behind included.
    Run,
    // A reader that changes nothing (a preview): it deletes only the flag
    // it created itself, and where the flag can be neither created nor
    // opened for lack of access (the permission bits, a read-only file
    // system), it goes on without it (Step::GoneWithout).
    ChangeNothing,
  };

  // The flag of the index whose base name lies in `directory` (of
  // Platform::Resolve, which the caller keeps open while the flag lives) as
  // `base_entry`; base_name is the whole base name, for the flag's name in
  // messages. When a name does not fit kNameBufferSize, the flag can never
  // be acquired.
  BusyFlag(Directory& directory, const char* base_entry, const char* base_name, Use use = Use::Run);
  ~BusyFlag();  // releases a held flag: close, then one delete
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // How one attempt went.
  enum class [[nodiscard]] Step{
      Held,
      Busy,    // another process's hold, or a flag its last holder was deleting: worth another try
      Failed,  // no wait changes it
      // Use::ChangeNothing only: the flag is not held, for lack of access
      // (the failure in *error); the index may be read without it, as the
      // reader's checks of its files protect the read.
      GoneWithout,
  };
  // One creation step and one hold step, without a wait; the failure in
  // *error when not Held. The caller waits (RetryEachSecond), holding
  // nothing else meanwhile.
  [[nodiscard]] Step TryAcquire(FileError* error);

  bool held() const { return file_ != nullptr; }
  // The flag's name, as messages give it.
  const char* name() const { return file_name_; }

 private:
  // The creation step of TryAcquire: nullopt when the flag is there for
  // the hold step, else how the attempt ends.
  std::optional<Step> Create(FileError* error);
  void Release();

  const Use use_ = Use::Run;
  bool created_ = false;             // this holder made the flag (Use::ChangeNothing)
  Directory& directory_;             // where the flag lies
  std::unique_ptr<File> file_;       // the flag file while held
  char entry_[kNameBufferSize];      // the flag's name in directory_; empty when it did not fit
  char file_name_[kNameBufferSize];  // zero-terminated; empty when the name did not fit
};

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_BUSY_FLAG_H_
