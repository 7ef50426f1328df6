// The output stream, and its comparison with the file being rewritten.
#include "support/text/output.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

#include "support/text/bytes.h"

namespace kestrane {

namespace {

// How much output goes to the disk in one early writeback.
constexpr std::int64_t kWritebackStep = std::int64_t{8} * 1024 * 1024;

// Why TextOutput::kCopyAhead: copying the matched bytes ahead lets a
// difference near the end of a large file find most of what came before it
// on its way to the disk already, as the output of an early difference
// would be, and only the last step is left to copy. Below `from` nothing is
// copied ahead, so that a file of up to that size that is its own rewrite
// (the hourly case) is read once and nothing is written; above it such a
// file costs a copy in the system on top of its read.

}  // namespace

TextOutput::TextOutput(std::unique_ptr<File> file, CopyAhead copy_ahead)
    : file_(std::move(file)), copy_ahead_(copy_ahead) {}

TextOutput::~TextOutput() {
  if (file_ == nullptr) return;
  (void)Flush();
}

int TextOutput::Fail(const FileError& failure) {
  if (!failed_) failure_ = failure;
  failed_ = true;
  return -1;
}

int TextOutput::Flush() {
  if (pending_ == 0) return 0;
  if (reference_ != nullptr) {
    const Match match = PendingMatchesReference();
    vouched_spans_ = 0;
    if (match == Match::Equal) {
      written_ += static_cast<std::int64_t>(pending_);
      pending_ = 0;
      return CopyMatchedAhead();
    }
    if (match == Match::ReadError || WriteMatchedPrefix() != 0) {
      pending_ = 0;
      return -1;
    }
  }
  FileError failure;
  if (file_->Write(buffer_, pending_, &failure) != 0) {
    pending_ = 0;
    return Fail(failure);
  }
  written_ += static_cast<std::int64_t>(pending_);
  pending_ = 0;
  StartWriteback();
  return 0;
}

void TextOutput::StartWriteback() { HandToDisk(written_); }

void TextOutput::HandToDisk(std::int64_t end) {
  // A copy that is synced at its end would wait for all of its bytes to
  // reach the disk at once. Handing each piece to the disk as soon as it is
  // written lets the disk work while the copy goes on.
  if (end - writeback_from_ < kWritebackStep) return;
  file_->StartWriteback(writeback_from_, end - writeback_from_);
  writeback_from_ = end;
}

int TextOutput::CompareWith(File* reference) {
  if (written_ != 0 || pending_ != 0) return -1;
  compared_.reset(new (std::nothrow) unsigned char[kCompareChunk]);
  if (compared_ == nullptr) return -1;
  reference_ = reference;
  return 0;
}

TextOutput::Match TextOutput::PendingMatchesReference() {
  // Only the bytes between the vouched spans are read.
  std::size_t from = 0;
  for (std::size_t i = 0; i < vouched_spans_; ++i) {
    if (const Match match = RangeMatchesReference(from, vouched_[i].begin); match != Match::Equal)
      return match;
    from = vouched_[i].end;
  }
  return RangeMatchesReference(from, pending_);
}

TextOutput::Match TextOutput::RangeMatchesReference(std::size_t begin, std::size_t end) {
  for (std::size_t done = begin; done < end;) {
    const std::size_t chunk = std::min(kCompareChunk, end - done);
    FileError failure;
    const std::int64_t got = reference_->ReadAt(
        compared_.get(), chunk, written_ + static_cast<std::int64_t>(done), &failure);
    if (got < 0) {
      Fail(failure);
      return Match::ReadError;
    }
    if (static_cast<std::size_t>(got) != chunk ||
        std::memcmp(compared_.get(), buffer_ + done, chunk) != 0) {
      return Match::Differs;
    }
    done += chunk;
  }
  return Match::Equal;
}

int TextOutput::WriteMatchedPrefix() {
  // Everything held back equals the reference's first bytes, so they come
  // from there (what was copied ahead is in the file already); the buffer
  // still holds what comes after them.
  File& reference = *reference_;
  reference_ = nullptr;
  if (CopyMatched(reference, written_) != 0) return -1;
  compared_.reset();
  return 0;
}

int TextOutput::CopyMatchedAhead() {
  if (!copies_in_system_ || written_ < copy_ahead_.from || written_ - copied_ < copy_ahead_.step) {
    return 0;
  }
  // Only in the system: through this process the copy would cost what the
  // comparison saves.
  FileError failure;
  if (file_->CopyFrom(*reference_, copied_, static_cast<std::size_t>(written_ - copied_),
                      &failure) == 0) {
    copied_ = written_;
    HandToDisk(copied_);
    return 0;
  }
  if (failure.reason != Reason::Unsupported) return Fail(failure);
  copies_in_system_ = false;
  return 0;
}

int TextOutput::CopyMatched(File& reference, std::int64_t end) {
  // The system copies them between the two files where it can, without a
  // pass through this process, in steps that go to the disk as the main
  // copy's do.
  while (copied_ < end) {
    const std::int64_t step = std::min(kWritebackStep, end - copied_);
    FileError failure;
    if (copies_in_system_) {
      if (file_->CopyFrom(reference, copied_, static_cast<std::size_t>(step), &failure) == 0) {
        copied_ += step;
        HandToDisk(copied_);
        continue;
      }
      if (failure.reason != Reason::Unsupported) return Fail(failure);
      copies_in_system_ = false;
    }
    if (CopyThroughBuffer(reference, copied_, step) != 0) return -1;
    copied_ += step;
    HandToDisk(copied_);
  }
  return 0;
}

int TextOutput::CopyThroughBuffer(File& reference, std::int64_t offset, std::int64_t count) {
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kCopyBlock]);
  unsigned char* bytes = block != nullptr ? block.get() : compared_.get();
  const std::size_t size = block != nullptr ? kCopyBlock : kCompareChunk;
  for (std::int64_t done = 0; done < count;) {
    const auto chunk = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size), count - done));
    FileError failure;
    const std::int64_t got = reference.ReadAt(bytes, chunk, offset + done, &failure);
    if (got < 0) return Fail(failure);
    // A read may give fewer bytes than asked; none at all is the file's end
    // before bytes that matched, which another program cut off.
    if (got == 0) return Fail(FileError{FailureClass::Other, Reason::Moved});
    if (file_->Write(bytes, static_cast<std::size_t>(got), &failure) != 0) return Fail(failure);
    done += got;
  }
  return 0;
}

Comparison TextOutput::EndComparison() {
  if (Flush() != 0) return Comparison::Failed;
  if (reference_ == nullptr) {  // not comparing, or a difference was written
    return failed_ ? Comparison::Failed : Comparison::Written;
  }
  FileStatus status;
  FileError failure;
  if (reference_->GetStatus(&status, &failure) != 0) {
    Fail(failure);
    return Comparison::Failed;
  }
  if (status.size == written_) return Comparison::Identical;
  // Equal as far as it goes, but the reference holds more.
  return WriteMatchedPrefix() == 0 ? Comparison::Written : Comparison::Failed;
}

int TextOutput::WriteBytes(const char* data, std::size_t count) {
  while (count > 0) {
    const std::size_t chunk = std::min(count, kBufferSize - pending_);
    std::memcpy(buffer_ + pending_, data, chunk);
    pending_ += chunk;
    data += chunk;
    count -= chunk;
    if (pending_ == kBufferSize && Flush() != 0) return -1;
  }
  return 0;
}

int TextOutput::WriteLinesAsRead(const char* lines, std::size_t count, std::int64_t source) {
  if (file_ == nullptr || failed_) return -1;
  if (reference_ != nullptr && source == written_ + static_cast<std::int64_t>(pending_)) {
    // What is buffered before them is compared first: mostly lines vouched
    // for as well, which costs no read.
    if (Flush() != 0) return -1;
    if (reference_ != nullptr) {
      written_ += static_cast<std::int64_t>(count);
      return CopyMatchedAhead();
    }
  }
  return WriteBytes(lines, count);
}

int TextOutput::Write(const char* data, std::size_t count) {
  // Once a write-out has failed the file misses bytes; adding more to it
  // would only hide where the hole is.
  if (file_ == nullptr || failed_) return -1;
  if (count == 1 && kBufferSize - pending_ >= 2) {  // a line's end, mostly
    if (*data == '\n') buffer_[pending_++] = kCarriageReturn;
    buffer_[pending_++] = static_cast<unsigned char>(*data);
    return pending_ == kBufferSize ? Flush() : 0;
  }
  const char* p = data;
  const char* stop = data + count;
  while (p < stop) {
    const void* lf = std::memchr(p, kLineFeed, static_cast<std::size_t>(stop - p));
    const char* run_end = lf != nullptr ? static_cast<const char*>(lf) : stop;
    if (WriteBytes(p, static_cast<std::size_t>(run_end - p)) != 0) return -1;
    p = run_end;
    if (lf != nullptr) {
      if (kBufferSize - pending_ < 2 && Flush() != 0) return -1;
      buffer_[pending_++] = kCarriageReturn;
      buffer_[pending_++] = kLineFeed;
      ++p;
      if (pending_ == kBufferSize && Flush() != 0) return -1;
    }
  }
  return 0;
}

int TextOutput::WriteLine(const char* text, std::size_t count) {
  assert(std::memchr(text, kLineFeed, count) == nullptr);
  if (file_ == nullptr || failed_) return -1;
  // The common case, a line that fits what is left of the buffer, is one
  // copy; a longer one goes through Write, which writes out as it fills, at
  // the same places as for any other bytes.
  if (count + 2 <= kBufferSize - pending_) {
    std::memcpy(buffer_ + pending_, text, count);
    pending_ += count;
    buffer_[pending_++] = kCarriageReturn;
    buffer_[pending_++] = kLineFeed;
    return pending_ == kBufferSize ? Flush() : 0;
  }
  if (Write(text, count) != 0) return -1;
  return Write("\n", 1);
}

int TextOutput::WriteLineAsRead(const char* text, std::size_t count, std::int64_t source) {
  const std::size_t begin = pending_;
  // Only a line that goes whole into the buffer is vouched for: one that
  // fills it is written out, compared, in the middle.
  const bool in_place = reference_ != nullptr && count + 2 < kBufferSize - pending_ &&
                        source == written_ + static_cast<std::int64_t>(pending_);
  if (WriteLine(text, count) != 0) return -1;
  if (!in_place) return 0;
  if (vouched_spans_ > 0 && vouched_[vouched_spans_ - 1].end == begin) {
    vouched_[vouched_spans_ - 1].end = pending_;
  } else if (vouched_spans_ < kMaxVouchedSpans) {
    vouched_[vouched_spans_++] = Span{begin, pending_};
  }
  return 0;
}

int TextOutput::Sync() {
  if (file_ == nullptr) return -1;
  if (Flush() != 0) return -1;
  FileError failure;
  if (file_->Sync(&failure) != 0) return Fail(failure);
  return failed_ ? -1 : 0;
}

int TextOutput::Close() {
  if (file_ == nullptr) return -1;
  int result = failed_ ? -1 : 0;
  if (Flush() != 0) result = -1;
  // Never retried: the file is closed whatever happens.
  file_.reset();
  if (result != 0) failed_ = true;
  return result;
}

}  // namespace kestrane
