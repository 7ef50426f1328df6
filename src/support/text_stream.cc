// Text streams with the routing file's byte rules, and the line operations.
//
// The line operations work on the stream's buffer directly: they find the
// next byte that means something (line feed, carriage return, Ctrl-Z) sixteen
// bytes at a time and move the plain bytes in between with memcpy, so a
// routing file of hundreds of megabytes costs a few library calls per line
// rather than a function call per byte.
#include "support/text_stream.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrane {

namespace {

constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kCtrlZ = 0x1A;

// How much output goes to the disk in one early writeback.
constexpr std::int64_t kWritebackStep = std::int64_t{8} * 1024 * 1024;

bool IsSpecial(unsigned char c) {
  return c <= kCtrlZ && (c == kLineFeed || c == kCarriageReturn || c == kCtrlZ);
}

// FindSpecial from p[i] on, a byte at a time.
std::size_t FindSpecialPlain(const unsigned char* p, std::size_t n, std::size_t i) {
  while (i < n && !IsSpecial(p[i])) ++i;
  return i;
}

// Offset of the first line feed, carriage return or Ctrl-Z in p[0, n), or n.
// One pass for all three: three memchr calls per line would cost more than
// the scan itself on lines of a hundred bytes.
#if defined(__SSE2__)
std::size_t FindSpecial(const unsigned char* p, std::size_t n) {
  // Line feed (0x0A) and Ctrl-Z (0x1A) differ only in bit 4, so one masked
  // compare finds both.
  const __m128i mask = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i lf_or_z = _mm_set1_epi8(static_cast<char>(kLineFeed));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, mask), lf_or_z), _mm_cmpeq_epi8(v, cr));
    int bits = _mm_movemask_epi8(hit);
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
  return FindSpecialPlain(p, n, i);
}
#else
std::size_t FindSpecial(const unsigned char* p, std::size_t n) { return FindSpecialPlain(p, n, 0); }
#endif

}  // namespace

TextStream::TextStream(Platform& platform, int handle, Mode mode)
    : platform_(platform), fd_(handle), mode_(mode) {
  // The routing file is read once from front to back; a larger read-ahead
  // helps.
  if (mode_ == Mode::Read && fd_ >= 0) platform_.AdviseSequential(fd_);
}

TextStream::~TextStream() {
  if (fd_ < 0) return;
  (void)Flush();
  platform_.Close(fd_);
}

int TextStream::Fail(const FileError& failure) {
  if (!failed_) failure_ = failure;
  failed_ = true;
  return -1;
}

int TextStream::Fill() {
  if (failed_) return -1;
  if (mode_ != Mode::Read || at_end_ || fd_ < 0) return 0;
  // Unread bytes move to the front: a carriage return may have to stay
  // until the byte after it is known.
  if (start_ > 0) {
    std::memmove(buffer_, buffer_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == kBufferSize) return 1;
  // At the stream's own offset, never at the handle's file position: a
  // comparison reads the same handle at offsets of its own, and on Windows
  // a positioned read moves that position too.
  FileError failure;
  const std::int64_t got =
      platform_.ReadAt(fd_, buffer_ + end_, kBufferSize - end_, read_offset_, &failure);
  if (got < 0) return Fail(failure);
  if (got == 0) {
    at_end_ = true;
    return 0;
  }
  end_ += static_cast<std::size_t>(got);
  read_offset_ += got;
  return 1;
}

int TextStream::Flush() {
  if (mode_ != Mode::Write || pending_ == 0) return 0;
  if (reference_ >= 0) {
    const int matches = PendingMatchesReference();
    if (matches == 1) {
      written_ += static_cast<std::int64_t>(pending_);
      pending_ = 0;
      return 0;
    }
    if (matches < 0 || WriteMatchedPrefix() != 0) {
      pending_ = 0;
      return -1;
    }
  }
  FileError failure;
  if (platform_.Write(fd_, buffer_, pending_, &failure) != 0) {
    pending_ = 0;
    return Fail(failure);
  }
  written_ += static_cast<std::int64_t>(pending_);
  pending_ = 0;
  StartWriteback();
  return 0;
}

void TextStream::StartWriteback() { HandToDisk(written_); }

void TextStream::HandToDisk(std::int64_t end) {
  // A copy that is synced at its end would wait for all of its bytes to
  // reach the disk at once. Handing each piece to the disk as soon as it is
  // written lets the disk work while the copy goes on.
  if (end - writeback_from_ < kWritebackStep) return;
  platform_.StartWriteback(fd_, writeback_from_, end - writeback_from_);
  writeback_from_ = end;
}

int TextStream::CompareWith(int reference) {
  if (mode_ != Mode::Write || written_ != 0 || pending_ != 0) return -1;
  compared_.reset(new (std::nothrow) unsigned char[kCompareChunk]);
  if (compared_ == nullptr) return -1;
  reference_ = reference;
  return 0;
}

int TextStream::PendingMatchesReference() {
  for (std::size_t done = 0; done < pending_;) {
    const std::size_t chunk = std::min(kCompareChunk, pending_ - done);
    FileError failure;
    const std::int64_t got = platform_.ReadAt(reference_, compared_.get(), chunk,
                                              written_ + static_cast<std::int64_t>(done), &failure);
    if (got < 0) return Fail(failure);
    if (static_cast<std::size_t>(got) != chunk ||
        std::memcmp(compared_.get(), buffer_ + done, chunk) != 0) {
      return 0;
    }
    done += chunk;
  }
  return 1;
}

int TextStream::WriteMatchedPrefix() {
  // Everything held back equals the reference's first bytes, so they come
  // from there; the buffer still holds what comes after them. The system
  // copies them between the two files where it can, without a pass through
  // this process, in steps that go to the disk as the main copy's do: a
  // first difference near the end of a large file then costs what a
  // difference at its start costs.
  const int reference = reference_;
  reference_ = -1;
  bool in_system = true;
  for (std::int64_t done = 0; done < written_;) {
    const std::int64_t step = std::min(kWritebackStep, written_ - done);
    FileError failure;
    if (in_system) {
      if (platform_.CopyRange(reference, done, static_cast<std::size_t>(step), fd_, &failure) ==
          0) {
        done += step;
        HandToDisk(done);
        continue;
      }
      if (failure.code != kErrorUnsupported) return Fail(failure);
      in_system = false;
    }
    if (CopyThroughBuffer(reference, done, step) != 0) return -1;
    done += step;
    HandToDisk(done);
  }
  compared_.reset();
  return 0;
}

int TextStream::CopyThroughBuffer(int reference, std::int64_t offset, std::int64_t count) {
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kCopyBlock]);
  unsigned char* bytes = block != nullptr ? block.get() : compared_.get();
  const std::size_t size = block != nullptr ? kCopyBlock : kCompareChunk;
  for (std::int64_t done = 0; done < count;) {
    const auto chunk = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size), count - done));
    FileError failure;
    const std::int64_t got = platform_.ReadAt(reference, bytes, chunk, offset + done, &failure);
    if (got < 0) return Fail(failure);
    if (static_cast<std::size_t>(got) != chunk)
      return Fail(FileError{FailureClass::Other, kErrorMoved});
    if (platform_.Write(fd_, bytes, chunk, &failure) != 0) return Fail(failure);
    done += static_cast<std::int64_t>(chunk);
  }
  return 0;
}

int TextStream::EndComparison(bool* identical) {
  *identical = false;
  if (Flush() != 0) return -1;
  if (reference_ < 0) return failed_ ? -1 : 0;  // not comparing, or a difference was written
  FileStatus status;
  FileError failure;
  if (platform_.GetStatus(reference_, &status, &failure) != 0) return Fail(failure);
  if (status.size == written_) {
    *identical = true;
    return 0;
  }
  // Equal as far as it goes, but the reference holds more.
  return WriteMatchedPrefix();
}

int TextStream::TakeAfterCarriageReturn() {
  if (start_ == end_ && Fill() <= 0) return kEndOfInput;
  return buffer_[start_++];
}

const char* TextStream::PeekPlainLine(std::size_t* length) {
  if (start_ == end_ && Fill() <= 0) return nullptr;
  const std::size_t run = FindSpecial(buffer_ + start_, end_ - start_);
  const std::size_t special = start_ + run;
  if (special == end_) return nullptr;  // the line goes on past the buffer
  std::size_t line_end;
  if (buffer_[special] == kLineFeed) {
    line_end = special + 1;
  } else if (buffer_[special] == kCarriageReturn && special + 1 < end_ &&
             buffer_[special + 1] == kLineFeed) {
    line_end = special + 2;
  } else {
    return nullptr;
  }
  peeked_end_ = line_end;
  *length = run;
  return reinterpret_cast<const char*>(buffer_ + start_);
}

int TextStream::GetByte() {
  if (start_ == end_ && Fill() <= 0) return kEndOfInput;
  int c = buffer_[start_++];
  if (c == kCarriageReturn) c = TakeAfterCarriageReturn();
  return c == kCtrlZ ? kEndOfInput : c;
}

int TextStream::Write(const char* data, std::size_t count) {
  // Once a write-out has failed the file misses bytes; adding more to it
  // would only hide where the hole is.
  if (mode_ != Mode::Write || fd_ < 0 || failed_) return -1;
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
    while (p < run_end) {
      std::size_t chunk = std::min(static_cast<std::size_t>(run_end - p), kBufferSize - pending_);
      std::memcpy(buffer_ + pending_, p, chunk);
      pending_ += chunk;
      p += chunk;
      if (pending_ == kBufferSize && Flush() != 0) return -1;
    }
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

int TextStream::Sync() {
  if (fd_ < 0) return -1;
  if (Flush() != 0) return -1;
  FileError failure;
  if (platform_.Sync(fd_, &failure) != 0) return Fail(failure);
  return failed_ ? -1 : 0;
}

int TextStream::Close() {
  if (fd_ < 0) return -1;
  int result = failed_ ? -1 : 0;
  if (Flush() != 0) result = -1;
  // Never retried: the handle is released whatever happens.
  platform_.Close(fd_);
  fd_ = -1;
  if (result != 0) failed_ = true;
  return result;
}

TextStream::Stop TextStream::TakeLine(char* out, std::size_t room, std::size_t* stored) {
  std::size_t n = 0;
  Stop stop;
  for (;;) {
    if (n == room) {
      stop = Stop::Full;
      break;
    }
    if (start_ == end_ && Fill() <= 0) {
      stop = Stop::EndOfInput;
      break;
    }
    std::size_t limit = std::min(end_, start_ + (room - n));
    std::size_t run = FindSpecial(buffer_ + start_, limit - start_);
    std::size_t special = start_ + run;
    std::memcpy(out + n, buffer_ + start_, run);
    n += run;
    start_ = special;
    if (special == limit) continue;
    int c = buffer_[start_++];
    if (c == kCarriageReturn) {
      // Dropped; a line feed or Ctrl-Z behind it keeps its meaning.
      c = TakeAfterCarriageReturn();
      if (c == kEndOfInput) {
        stop = Stop::EndOfInput;
        break;
      }
      if (c != kLineFeed && c != kCtrlZ) {
        out[n++] = static_cast<char>(c);
        continue;
      }
    }
    stop = c == kLineFeed ? Stop::LineFeed : Stop::EndOfInput;
    break;
  }
  *stored = n;
  return stop;
}

bool TextStream::TakeLineEndIfNext() {
  // Two bytes decide it: a carriage return and the byte it lets through.
  while (end_ - start_ < 2 && Fill() > 0) {
  }
  if (failed_) return false;
  std::size_t avail = end_ - start_;
  if (avail == 0) return true;  // the end of the file
  unsigned char c = buffer_[start_];
  std::size_t used = 1;
  if (c == kCarriageReturn) {
    if (avail == 1) {  // the file's last byte: end of input
      start_ += 1;
      return true;
    }
    c = buffer_[start_ + 1];
    used = 2;
  }
  if (c != kLineFeed && c != kCtrlZ) return false;
  start_ += used;
  return true;
}

void TextStream::SkipLine() {
  // Only line feeds and Ctrl-Z end the skip, and a carriage return in front
  // of either does not change what it means, so carriage returns need no
  // attention here.
  for (;;) {
    if (start_ == end_ && Fill() <= 0) return;
    const unsigned char* p = buffer_ + start_;
    std::size_t avail = end_ - start_;
    const void* lf = std::memchr(p, kLineFeed, avail);
    std::size_t limit =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - p) + 1
                      : avail;
    if (const void* z = std::memchr(p, kCtrlZ, limit)) {
      start_ += static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p) + 1;
      return;
    }
    start_ += limit;
    if (lf != nullptr) return;
  }
}

char* ReadLine(char* buffer, int size, TextStream& stream, int* length) {
  if (buffer == nullptr || size < 2) return nullptr;
  std::size_t stored = 0;
  TextStream::Stop stop = stream.TakeLine(buffer, static_cast<std::size_t>(size - 1), &stored);
  buffer[stored] = '\0';
  if (stream.failed_ || (stop == TextStream::Stop::EndOfInput && stored == 0)) return nullptr;
  // A line that did not end with its line feed: too long, the file's last,
  // or cut by a Ctrl-Z. The rest of it goes, up to the next line feed or
  // end of input (a Ctrl-Z in the rest ends the skip as well).
  if (stop != TextStream::Stop::LineFeed) stream.SkipLine();
  // The text ends at a zero byte, whatever the line held behind it.
  if (length != nullptr) *length = static_cast<int>(std::strlen(buffer));
  return buffer;
}

LineRead ReadLineBytes(char* buffer, std::size_t size, TextStream& stream, std::size_t* stored) {
  std::size_t count = 0;
  LineRead result = LineRead::End;
  if (buffer != nullptr && size >= 2) {
    TextStream::Stop stop = stream.TakeLine(buffer, size - 1, &count);
    if (stream.failed_ || (stop == TextStream::Stop::EndOfInput && count == 0)) {
      count = 0;
    } else if (stop == TextStream::Stop::Full) {
      // ReadLine would throw away what follows, up to a line feed or end of
      // input; when that is nothing, the line fitted and is whole.
      result = stream.TakeLineEndIfNext() ? LineRead::Line : LineRead::Partial;
    } else {
      if (stop == TextStream::Stop::EndOfInput) stream.SkipLine();
      result = LineRead::Line;
    }
    // A read error anywhere in the line leaves nothing a caller could rely on.
    if (stream.failed_) {
      count = 0;
      result = LineRead::End;
    }
    buffer[count] = '\0';
  }
  if (stored != nullptr) *stored = count;
  return result;
}

int CopyLineRest(TextStream& in, TextStream& out) {
  for (;;) {
    if (in.start_ == in.end_ && in.Fill() <= 0) return 0;
    std::size_t run = FindSpecial(in.buffer_ + in.start_, in.end_ - in.start_);
    std::size_t special = in.start_ + run;
    if (run > 0 && out.Write(reinterpret_cast<const char*>(in.buffer_ + in.start_), run) != 0) {
      return -1;
    }
    in.start_ = special;
    if (special == in.end_) continue;
    int c = in.buffer_[in.start_++];
    if (c == kCarriageReturn) {
      c = in.TakeAfterCarriageReturn();
      if (c == TextStream::kEndOfInput) return 0;
      if (c != kLineFeed && c != kCtrlZ) {
        char kept = static_cast<char>(c);
        if (out.Write(&kept, 1) != 0) return -1;
        continue;
      }
    }
    return 0;  // a line feed or a Ctrl-Z
  }
}

int WriteLineBytes(const char* text, std::size_t count, TextStream& stream) {
  assert(std::memchr(text, kLineFeed, count) == nullptr);
  if (stream.mode_ != TextStream::Mode::Write || stream.fd_ < 0 || stream.failed_) return -1;
  // The common case, a line that fits what is left of the buffer, is one
  // copy; a longer one goes through Write, which flushes as it fills.
  if (count + 2 <= TextStream::kBufferSize - stream.pending_) {
    std::memcpy(stream.buffer_ + stream.pending_, text, count);
    stream.pending_ += count;
    stream.buffer_[stream.pending_++] = kCarriageReturn;
    stream.buffer_[stream.pending_++] = kLineFeed;
    return stream.pending_ == TextStream::kBufferSize ? stream.Flush() : 0;
  }
  if (stream.Write(text, count) != 0) return -1;
  return stream.Write("\n", 1);
}

int WriteLine(const char* text, TextStream& stream) {
  std::size_t count = std::strlen(text);
  int text_result = stream.Write(text, count);
  // The line end goes out even after the text failed.
  int end_result = stream.Write("\n", 1);
  if (end_result != 0 || text_result != 0) return -1;
  return static_cast<int>(count);
}

}  // namespace kestrane
