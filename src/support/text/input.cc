// The input stream. The line operations work on the read-ahead buffer
// directly: they find the next byte that means something sixteen bytes at a
// time (FindSpecial) and move the plain bytes in between with memcpy, so a
// routing file of hundreds of megabytes costs a few library calls per line
// rather than a function call per byte. At every byte that means something
// they ask DeliveryAt what it delivers.
#include "support/text/input.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/text/output.h"

namespace kestrane {

TextInput::TextInput(std::unique_ptr<File> file) : file_(std::move(file)) {
  // The routing file is read once from front to back; a larger read-ahead
  // helps.
  if (file_ != nullptr) file_->AdviseSequential();
}

TextInput::~TextInput() = default;

void TextInput::Fail(const FileError& failure) {
  if (!failed_) failure_ = failure;
  failed_ = true;
}

TextInput::Filled TextInput::Fill() {
  if (failed_) return Filled::ReadError;
  if (at_end_ || file_ == nullptr) return Filled::End;
  // Unread bytes move to the front: a carriage return may have to stay
  // until the byte after it is known.
  if (start_ > 0) {
    std::memmove(buffer_, buffer_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == kBufferSize) return Filled::Added;
  // At the stream's own offset, never at the file's position: a
  // comparison reads the same file at offsets of its own, and on Windows
  // a positioned read moves that position too.
  FileError failure;
  const std::size_t asked = kBufferSize - end_;
  const std::int64_t got = file_->ReadAt(buffer_ + end_, asked, read_offset_, &failure);
  if (got < 0) {
    Fail(failure);
    return Filled::ReadError;
  }
  if (got == 0) {
    at_end_ = true;
    return Filled::End;
  }
  end_ += static_cast<std::size_t>(got);
  read_offset_ += got;
  // A read that came back short where the file ended as it was opened has
  // met the end: another read would only say so. (A writer that appends
  // meanwhile is as much too late as one a moment after that read, and
  // leaves a new status, which the replace compares with the open's.)
  if (static_cast<std::size_t>(got) < asked) {
    FileStatus opened;
    if (file_->GetStatusAtOpen(&opened, &failure) != 0) {
      Fail(failure);
      return Filled::ReadError;
    }
    at_end_ = opened.size == read_offset_;
  }
  return Filled::Added;
}

const char* TextInput::PeekPlainLine(std::size_t* length) {
  if (start_ == end_ && Fill() != Filled::Added) return nullptr;
  for (;;) {
    const std::size_t run = FindSpecial(buffer_ + start_, end_ - start_);
    const std::size_t special = start_ + run;
    if (special < end_) {
      const Delivery delivery = DeliveryAt(buffer_ + special, end_ - special, at_end_);
      if (delivery.what == Delivered::LineEnd) {
        peeked_end_ = special + delivery.taken;
        peeked_crlf_ = delivery.taken == 2;
        *length = run;
        return reinterpret_cast<const char*>(buffer_ + start_);
      }
      if (delivery.what != Delivered::NeedMore) return nullptr;
    }
    // The line goes on past the read-ahead (or a carriage return ends it):
    // it is read on into the same buffer, so that the line that straddles
    // two read-aheads stands whole where the file's bytes were read, as
    // every other line does, and a comparison need not read it again.
    if ((start_ == 0 && end_ == kBufferSize) || Fill() != Filled::Added) return nullptr;
  }
}

const char* TextInput::PeekPlainLines(const LineRule& rule, PlainRun* run) {
  if (start_ == end_ && Fill() != Filled::Added) return nullptr;
  *run = FindPlainLines(buffer_ + start_, end_ - start_, rule);
  return run->bytes == 0 ? nullptr : reinterpret_cast<const char*>(buffer_ + start_);
}

TextInput::Stop TextInput::TakeLine(char* out, std::size_t room, std::size_t* stored) {
  std::size_t n = 0;
  Stop stop;
  for (;;) {
    if (n == room) {
      stop = Stop::Full;
      break;
    }
    if (start_ == end_ && Fill() != Filled::Added) {
      stop = Stop::EndOfInput;
      break;
    }
    const std::size_t limit = std::min(end_, start_ + (room - n));
    const std::size_t run = FindSpecial(buffer_ + start_, limit - start_);
    std::memcpy(out + n, buffer_ + start_, run);
    n += run;
    start_ += run;
    if (start_ == limit) continue;
    const Delivery delivery = PeekSpecial();
    Take(delivery);
    if (delivery.what == Delivered::Byte) {
      out[n++] = static_cast<char>(delivery.byte);
      continue;
    }
    stop = delivery.what == Delivered::LineEnd ? Stop::LineFeed : Stop::EndOfInput;
    break;
  }
  *stored = n;
  return stop;
}

bool TextInput::TakeLineEndIfNext() {
  // Two bytes decide it: a carriage return and the byte it lets through.
  while (end_ - start_ < 2 && Fill() == Filled::Added) {
  }
  if (failed_) return false;
  if (start_ == end_) return true;  // the end of the file
  const Delivery delivery = PeekSpecial();
  if (delivery.what == Delivered::Byte) return false;
  Take(delivery);
  return true;
}

void TextInput::SkipLine() {
  for (;;) {
    if (start_ == end_ && Fill() != Filled::Added) return;
    start_ += FindSpecial(buffer_ + start_, end_ - start_);
    if (start_ == end_) continue;
    const Delivery delivery = PeekSpecial();
    // What a Ctrl-Z cut goes: a carriage return in it joins nothing.
    start_ += delivery.taken;
    if (delivery.what == Delivered::LineEnd) ++line_feeds_;
    if (delivery.what != Delivered::Byte) return;
  }
}

LineRead TextInput::ReadLine(char* buffer, std::size_t size, std::size_t* stored) {
  std::size_t count = 0;
  LineRead result = LineRead::End;
  if (buffer != nullptr && size >= 2) {
    const Stop stop = TakeLine(buffer, size - 1, &count);
    if (failed_ || (stop == Stop::EndOfInput && count == 0)) {
      count = 0;
    } else if (stop == Stop::Full) {
      // When nothing but the line's end follows, the line fitted and is
      // whole.
      result = TakeLineEndIfNext() ? LineRead::Line : LineRead::Partial;
    } else {
      // A line a Ctrl-Z cut loses the rest of its physical line.
      if (stop == Stop::EndOfInput) SkipLine();
      result = LineRead::Line;
    }
    // A read error anywhere in the line leaves nothing a caller could rely on.
    if (failed_) {
      count = 0;
      result = LineRead::End;
    }
    buffer[count] = '\0';
  }
  if (stored != nullptr) *stored = count;
  return result;
}

int TextInput::CopyLineRest(TextOutput& out) {
  for (;;) {
    if (start_ == end_ && Fill() != Filled::Added) return 0;
    const std::size_t run = FindSpecial(buffer_ + start_, end_ - start_);
    if (run > 0 && out.Write(reinterpret_cast<const char*>(buffer_ + start_), run) != 0) {
      return -1;
    }
    start_ += run;
    if (start_ == end_) continue;
    const Delivery delivery = PeekSpecial();
    Take(delivery);
    if (delivery.what != Delivered::Byte) return 0;  // a line feed, or the end of input
    const char kept = static_cast<char>(delivery.byte);
    if (out.Write(&kept, 1) != 0) return -1;
  }
}

int TextInput::Close() {
  if (file_ == nullptr) return -1;
  // Never retried: the file is closed whatever happens.
  file_.reset();
  return failed_ ? -1 : 0;
}

}  // namespace kestrane
