// The files of the nodelist reader: the busy flag, the opens of the two
// files with their waits, the waits for files that another program is
// writing, the check that what was read is one snapshot of them, and the
// close. The search and the walk are in nodelist_index.cc.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "nodelist/nodelist_index.h"
#include "support/file_name.h"

namespace kestrane {

namespace {

// The longest base name taken: both file names must fit a name buffer.
constexpr std::size_t kMaxBaseNameLength = kNameBufferSize - 5;

// Finds <base><upper>, or <base><lower> when only a file of the lower-case
// name exists (nodelist compilers on Linux commonly write the extensions in
// lower case), and makes one attempt to open it. `base` is the base name's
// directory and last component, `base_name` the whole base name. A symbolic
// link there is followed by the rule of Platform::Resolve (an index kept
// elsewhere); *file keeps the directory it was found in. *failure names the
// file either way (as the base name gives it), and says why on -1.
// *kept, where it holds a directory, is the walk to the upper-case name
// made a moment ago: it is taken instead of walking again.
[[nodiscard]] std::unique_ptr<File> OpenIndexFile(Platform& platform, const ResolvedName& base,
                                                  const char* base_name, const char* upper,
                                                  const char* lower, ResolvedName* kept,
                                                  ResolvedName* file, FileFailure* failure) {
  char name[kNameBufferSize];
  char entry[kNameBufferSize];
  if (DeriveName(base_name, upper, ExtensionRule::Append, name) != 0 ||
      DeriveName(base.entry.c_str(), upper, ExtensionRule::Append, entry) != 0) {
    *failure = FileFailure{std::string(base_name) + upper,
                           FileError{FailureClass::Other, Reason::NameTooLong}};
    return nullptr;
  }
  *failure = FileFailure{name, FileError{}};
  file->prefix = base.prefix;
  FileError error;
  if (kept->directory != nullptr) {
    *file = std::move(*kept);
    *kept = ResolvedName{};
  } else if (platform.Resolve(base.directory.get(), entry, LastLink::Followed, file, &error) != 0) {
    *failure = FileFailure::Unresolved(*file, error);
    return nullptr;
  }
  // A walk that ends on a file shows that the upper-case name exists. Only
  // a walk that found nothing at its end looks for the lower-case name, and
  // walks again to it when only that one exists.
  char lower_name[kNameBufferSize];
  char lower_entry[kNameBufferSize];
  if (!file->entry_status && !base.directory->Exists(entry) &&
      DeriveName(base_name, lower, ExtensionRule::Append, lower_name) == 0 &&
      DeriveName(base.entry.c_str(), lower, ExtensionRule::Append, lower_entry) == 0 &&
      base.directory->Exists(lower_entry)) {
    *failure = FileFailure{lower_name, FileError{}};
    file->prefix = base.prefix;
    if (platform.Resolve(base.directory.get(), lower_entry, LastLink::Followed, file, &error) !=
        0) {
      *failure = FileFailure::Unresolved(*file, error);
      return nullptr;
    }
  }
  std::unique_ptr<File> opened = file->directory->Open(
      file->entry.c_str(), Access::ReadOnly, Creation::ExistingOnly, ShareMode::DenyWrite, &error);
  if (opened == nullptr) failure->error = error;
  return opened;
}

// The number of whole blocks in the index file, of its size. It bounds a
// NextKey walk (a chain of next_leaf pointers that comes back on itself
// would never end) and tells a block number past the end from a real one
// before reading.
[[nodiscard]] std::int64_t CountBlocks(const FileStatus& status) {
  return status.size / static_cast<std::int64_t>(kBlockSize);
}

// A failure that continues the file's name as a sentence.
FileFailure Sentence(const std::string& file, std::string detail, std::string other = {}) {
  FileFailure failure{file, FileError{}};
  failure.detail = std::move(detail);
  failure.sentence = true;
  failure.other_file = std::move(other);
  return failure;
}

// "6,656": byte counts and offsets as an operator reads them.
std::string Grouped(std::int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return number < 0 ? "-" + digits : digits;
}

// "0.4 s ago", or "1.5 s ahead of this system's clock" for a time that a
// file server with another clock set.
std::string AgeText(std::int64_t age) {
  const std::int64_t tenths = (age < 0 ? -age : age) / 100'000'000;
  const std::string seconds =
      std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  return age < 0 ? seconds + " ahead of this system's clock" : seconds + " ago";
}

// A base name that no open is tried for: none, or one too long for the
// names made from it. True with *failure set.
bool RefusedBaseName(const char* base_name, FileFailure* failure) {
  if (base_name == nullptr) {
    *failure = FileFailure{"", FileError{FailureClass::Other, Reason::BadRequest}};
    return true;
  }
  if (std::strlen(base_name) > kMaxBaseNameLength) {
    *failure = FileFailure{base_name, FileError{FailureClass::Other, Reason::NameTooLong}};
    return true;
  }
  return false;
}

// Whether the file that was `opened` is still the one file as it was:
// the same file, size and times. The change time too: a program that
// writes a file and then sets its modification time back cannot set that
// one.
bool StoodStill(const FileStatus& opened, const FileStatus& now) {
  return now.SameFile(opened) && now.size == opened.size && now.modified == opened.modified &&
         now.changed == opened.changed;
}

}  // namespace

NodelistIndex::NodelistIndex(Platform& platform, BusyFlag::Use use)
    : platform_(platform), use_(use) {}

NodelistIndex::~NodelistIndex() { Close(); }

void NodelistIndex::ResetAttempts() {
  busy_steps_ = Attempts::Total(kBusyFlagAttempts);
  data_opens_ = Attempts::Retries(kOpenRetries);
  index_opens_ = Attempts::Retries(kOpenRetries);
  writer_waits_ = Attempts::Total(kBusyFlagAttempts);
  data_watch_.Reset();
  index_watch_.Reset();
}

NodelistIndex::Attempt NodelistIndex::TryOpen(const char* base_name, NodelistNames* resolved) {
  failure_ = FileFailure{};
  // The busy flag is still held from an attempt that waits for the files.
  if (waiting_for_files_) {
    waiting_for_files_ = false;
    return OpenFiles(base_name);
  }
  if (busy_flag_ != nullptr) Close();
  if (FileFailure refused; RefusedBaseName(base_name, &refused)) return FailAttempt(refused);

  // The base name's directory, held while the index is open: the busy flag
  // and both files are found in it, never by the name again.
  // An empty base name gives the files .DAT, .NDX and .BSY in the working
  // directory, by the same rules as any other.
  const bool empty_base = *base_name == '\0';
  FileError error;
  if (!empty_base && resolved != nullptr && resolved->base.directory != nullptr) {
    base_ = std::move(resolved->base);
    kept_data_ = std::move(resolved->data);
    kept_index_ = std::move(resolved->index);
    *resolved = NodelistNames{};
  } else if (platform_.Resolve(nullptr, empty_base ? "./" : base_name, LastLink::Kept, &base_,
                               &error) != 0) {
    return FailAttempt(FileFailure::Unresolved(base_, error));
  }
  if (empty_base) base_.entry.clear();
  // A data file found at <base>.DAT a moment ago says that the base name
  // is one, whatever else stands at it.
  if (!empty_base && kept_data_.directory == nullptr && NotABaseName(base_name, &failure_)) {
    return FailAttempt(failure_);
  }
  busy_flag_.reset(new (std::nothrow)
                       BusyFlag(*base_.directory, base_.entry.c_str(), base_name, use_));
  if (busy_flag_ == nullptr) {
    return FailAttempt(FileFailure{base_name, FileError{FailureClass::Other, Reason::NoMemory}});
  }
  const char* flag_name = busy_flag_->name()[0] != '\0' ? busy_flag_->name() : base_name;
  gone_without_flag_ = FileFailure{};
  switch (busy_flag_->TryAcquire(&error)) {
    case BusyFlag::Step::Held:
      break;
    case BusyFlag::Step::GoneWithout:
      gone_without_flag_ = FileFailure{flag_name, error};
      break;
    case BusyFlag::Step::Failed:
      return FailAttempt(FileFailure{flag_name, error});
    case BusyFlag::Step::Busy:
      // Counted as attempts, not retries: the 60th refused hold step ends it.
      if (busy_steps_.Another()) return Busy();
      return FailAttempt(FileFailure::GaveUp(flag_name, error, busy_steps_));
  }
  return OpenFiles(base_name);
}

NodelistIndex::Attempt NodelistIndex::OpenFiles(const char* base_name) {
  FileFailure failure;
  FileError error;
  data_ = OpenIndexFile(platform_, base_, base_name, ".DAT", ".dat", &kept_data_, &data_file_,
                        &failure);
  if (data_ == nullptr) return Refused(failure, data_opens_);
  data_name_ = failure.file;
  index_ = OpenIndexFile(platform_, base_, base_name, ".NDX", ".ndx", &kept_index_, &index_file_,
                         &failure);
  if (index_ == nullptr) return Refused(failure, index_opens_);
  index_name_ = failure.file;
  // What each file was as it was opened; EndReading asks again.
  if (data_->GetStatusAtOpen(&data_status_, &error) != 0) {
    return FailAttempt(FileFailure{data_name_, error});
  }
  if (index_->GetStatusAtOpen(&index_status_, &error) != 0) {
    return FailAttempt(FileFailure{index_name_, error});
  }
  // A file that changed a moment ago may be half written, however whole it
  // looks: it is read once it has stood still. This comes before the
  // control block, which a compiler may just have emptied.
  // Both are looked at each time, so that each watch sees its file from
  // the first attempt on.
  const std::int64_t now = platform_.Now();
  const bool data_still = data_watch_.StoodStill(data_status_, now);
  const bool index_still = index_watch_.StoodStill(index_status_, now);
  if (!data_still) return StillChanging(data_name_, data_watch_.age());
  if (!index_still) return StillChanging(index_name_, index_watch_.age());
  index_blocks_ = CountBlocks(index_status_);
  if (!ReadBlock(0)) {
    failure.detail = "not a version 7 index (shorter than its control block)";
    return FailAttempt(failure);
  }
  // Nothing of the file's bytes goes into the message: an index file may
  // be anything, planted by anyone.
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block_), &control) ||
      control.block_size != kRequiredBlockSize) {
    failure.detail = "not a version 7 index";
    return FailAttempt(failure);
  }
  kept_blocks_.Clear();
  node_ = node_block_;
  node_searchable_ = false;
  data_ahead_.Reset(data_status_.size);
  read_failure_ = FileFailure{};
  damage_ = FileFailure{};
  leaf_pos_ = kNoEntry;
  next_offset_ = 0;
  return Attempt::Done;
}

bool NodelistIndex::NotABaseName(const char* base_name, FileFailure* failure) {
  // A directory: its name ends in a separator, or it names one beside which
  // there are no index files (the files would be <dir>.DAT and <dir>.NDX,
  // and its busy flag would go into the directory's parent).
  FileStatus status;
  const bool directory =
      base_.entry == "." || base_.entry == ".." ||
      (base_.directory->GetStatus(base_.entry.c_str(), &status, nullptr) == 0 && status.directory &&
       !base_.directory->Exists((base_.entry + ".DAT").c_str()) &&
       !base_.directory->Exists((base_.entry + ".dat").c_str()));
  if (!directory) return false;
  *failure = FileFailure{base_name, FileError{FailureClass::Other, EISDIR}};
  failure->detail =
      "a directory, not the nodelist's base name (the index files' name without "
      ".NDX and .DAT, as in NODEX)";
  return true;
}

NodelistIndex::Attempt NodelistIndex::Busy() {
  Close();
  return Attempt::Busy;
}

NodelistIndex::Attempt NodelistIndex::Refused(const FileFailure& failure, Attempts& opens) {
  if (failure.error.failure_class != FailureClass::AccessDenied) return FailAttempt(failure);
  if (!opens.Another()) return FailAttempt(FileFailure::GaveUp(failure.file, failure.error, opens));
  // The files go, the busy flag stays: the index is still in use, and a
  // compiler that wants it to itself waits until this reader is done.
  CloseFiles();
  waiting_for_files_ = true;
  return Attempt::Busy;
}

NodelistIndex::Attempt NodelistIndex::FailAttempt(FileFailure failure) {
  Fail(std::move(failure));
  return Attempt::Failed;
}

NodelistIndex::Attempt NodelistIndex::StillChanging(const std::string& name, std::int64_t age) {
  if (writer_waits_.Another()) return Busy();
  return FailAttempt(Sentence(name, "keeps changing (last changed " + AgeText(age) +
                                        "); is a nodelist compiler still writing it?"));
}

NodelistIndex::Attempt NodelistIndex::EndReading() {
  if (!is_open()) return Attempt::Failed;
  const struct {
    const ResolvedName& file;
    const FileStatus& opened;
    const std::string& name;
  } files[] = {{data_file_, data_status_, data_name_}, {index_file_, index_status_, index_name_}};
  FileFailure changed;
  for (const auto& f : files) {
    // What the name now names (nothing, when another program has just
    // deleted it). While that is the file opened, its status is the open
    // file's own as it is now: the open need not be asked as well.
    FileStatus named;
    FileError error;
    const bool gone = f.file.directory->GetStatus(f.file.entry.c_str(), &named, &error) != 0;
    if (gone && error.failure_class != FailureClass::NotFound) {
      return FailAttempt(FileFailure{f.name, error});
    }
    if (gone || !StoodStill(f.opened, named)) {
      changed = Sentence(f.name, "changed while it was read");
      break;
    }
  }
  // Damage in files whose status changed a moment ago, while their
  // modification times say they stood still: a compiler that sets the
  // times back has written one of the two files and not yet the other.
  if (changed.file.empty() && !damage_.file.empty() &&
      (!data_watch_.settled() || !index_watch_.settled())) {
    changed = Sentence(index_name_, "does not match", data_name_);
  }
  if (changed.file.empty()) return Attempt::Done;
  // Another program is rewriting the nodelist: as for a hold, let go, wait
  // and start again, as often as the busy flag is attempted.
  if (writer_waits_.Another()) return Busy();
  changed.attempts = writer_waits_.count();
  return FailAttempt(changed);
}

void NodelistIndex::NoteBlockPastTheEnd(std::int32_t block_number) {
  NoteDamage("block " + std::to_string(block_number) + " lies past the end of the file (" +
             Grouped(index_status_.size) + " bytes)");
}

void NodelistIndex::NoteRecordPastTheEnd(const NetAddress& key, std::int64_t offset) {
  NoteDamage("the record of " + AddressText(key) + " lies at byte " + Grouped(offset) +
             ", past the end of the data file (" + Grouped(data_status_.size) + " bytes)");
}

void NodelistIndex::NoteOtherRecord(const NetAddress& key, const NodeRecord& record,
                                    std::int64_t offset) {
  const NetAddress found{record.zone, record.net, record.node, 0};
  NoteDamage("the key of " + AddressText(key) + " leads to the record of " + AddressText(found) +
             ", at byte " + Grouped(offset) + " of the data file");
}

void NodelistIndex::NoteDamage(std::string detail) {
  if (!damage_.file.empty()) return;
  damage_ = FileFailure{index_name_, FileError{}};
  damage_.detail = std::move(detail);
}

void NodelistIndex::NoteReadFailure(const std::string& name, const FileError& error) {
  if (read_failure_.file.empty()) read_failure_ = FileFailure{name, error};
}

int NodelistIndex::Fail(FileFailure failure) {
  Close();
  failure_ = std::move(failure);
  return -1;
}

void NodelistIndex::Close() {
  CloseFiles();
  kept_data_ = ResolvedName{};
  kept_index_ = ResolvedName{};
  waiting_for_files_ = false;
  // Only now, with both files closed, may a writer take the index.
  busy_flag_.reset();
  base_.directory.reset();
}

void NodelistIndex::CloseFiles() {
  data_.reset();
  index_.reset();
  data_file_.directory.reset();
  index_file_.directory.reset();
}

}  // namespace kestrane
