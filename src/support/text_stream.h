// Buffered text streams over a file descriptor with the routing file's byte
// rules, and the line operations on top of them.
//
// An input stream reads at offsets of its own (Platform::ReadAt) from the
// start of the file, so that nothing else that reads its handle, such as an
// output stream comparing itself with it, can move what it reads next.
//
// Input: a carriage return is dropped and the byte after it delivered in its
// place (that byte is not looked at again as a carriage return); a Ctrl-Z
// (0x1A) is consumed and ends the read in progress without ending the
// stream; every other byte, zero and 0x80 up included, passes unchanged.
// Output: every line feed goes to the file as carriage return and line feed.
#ifndef KESTRANE_SUPPORT_TEXT_STREAM_H_
#define KESTRANE_SUPPORT_TEXT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/platform.h"

namespace kestrane {

enum class LineRead;

class TextStream {
 public:
  enum class Mode { Read, Write };

  // Takes ownership of `handle`, a file of `platform`.
  TextStream(Platform& platform, int handle, Mode mode);
  ~TextStream();  // closes without reporting; call Close() to learn the outcome
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  static constexpr int kEndOfInput = -1;

  // Bytes read ahead, and bytes buffered before a write-out: a failing disk
  // shows at these boundaries of the output. Large: copying a routing file of
  // hundreds of megabytes ran about a tenth faster with 512 KiB than 128 KiB.
  static constexpr std::size_t kBufferSize = std::size_t{512} * 1024;
  // The reference is read in pieces of this size while comparing.
  static constexpr std::size_t kCompareChunk = std::size_t{64} * 1024;
  // Where the system cannot copy the reference's matched bytes itself, they
  // pass through a block of this size.
  static constexpr std::size_t kCopyBlock = std::size_t{256} * 1024;

  // Next byte under the input rules, or kEndOfInput at the end of the file,
  // at a Ctrl-Z or after a read error (which also sets error()). The line
  // operations take bytes a run at a time; this one, byte by byte, is kept
  // as the rules' plainest statement, which the tests hold the others to.
  int GetByte();

  // Writes `count` bytes under the output rules. 0, or -1 when a write-out
  // failed or wrote less than asked (error() is then set).
  int Write(const char* data, std::size_t count);

  // Output only. Until the first byte that differs from the content of the
  // file of `reference` (a handle of the same platform, read at offsets),
  // nothing is written: the output is compared instead. An output that
  // equals the reference is thus never written at all. 0, or -1 when the
  // comparison's buffer cannot be had (the stream then writes as usual).
  int CompareWith(int reference);

  // Writes out what is buffered and ends the comparison: *identical when
  // everything written so far equals the reference's whole content.
  // Otherwise what was held back (equal to the reference's first bytes) is
  // written out too, and the stream goes on as usual. 0, or -1 when a read
  // or a write failed.
  int EndComparison(bool* identical);

  // Writes out what is buffered and has the file's data reach the disk.
  int Sync();

  // Writes out what is buffered and closes the file. 0, or -1 when that
  // write-out or the close failed, or when error() was already set.
  int Close();

  // The next line of an input stream when the byte rules leave it as it
  // stands in the read-ahead buffer: it lies there whole and holds no
  // carriage return or Ctrl-Z, bar a carriage return right before its line
  // feed. Returns its bytes without the line end, valid until the next call
  // on the stream, and stores its length; null when the line needs the full
  // rules (ReadLine, ReadLineBytes), which then read it as usual.
  // TakePeekedLine() consumes the line returned.
  const char* PeekPlainLine(std::size_t* length);
  void TakePeekedLine() { start_ = peeked_end_; }

  // Hands the handle to the caller, who then owns it; the stream is left
  // without a file. Call Sync() or EndComparison() first: nothing still
  // buffered is written.
  int ReleaseHandle() {
    const int handle = fd_;
    fd_ = -1;
    return handle;
  }

  // Input: the offset in the file of the next byte the stream has not yet
  // taken, so that a caller can tell which bytes of the file a line came from.
  std::int64_t consumed() const { return read_offset_ - static_cast<std::int64_t>(end_ - start_); }

  bool error() const { return failed_; }
  // Why the stream failed, once error() is set.
  const FileError& failure() const { return failure_; }
  int handle() const { return fd_; }

 private:
  friend char* ReadLine(char* buffer, int size, TextStream& stream, int* length);
  friend LineRead ReadLineBytes(char* buffer, std::size_t size, TextStream& stream,
                                std::size_t* stored);
  friend int CopyLineRest(TextStream& in, TextStream& out);
  friend int WriteLineBytes(const char* text, std::size_t count, TextStream& stream);

  // How TakeLine stopped.
  enum class Stop {
    LineFeed,    // a line feed was delivered (consumed, not stored)
    Full,        // `room` bytes were stored; the next byte was not looked at
    EndOfInput,  // end of the file, a Ctrl-Z (consumed) or a read error
  };

  // Stores delivered bytes into out until one of Stop's conditions.
  Stop TakeLine(char* out, std::size_t room, std::size_t* stored);
  // After a full buffer: consumes the line's end when it comes next (a line
  // feed, a Ctrl-Z, or the end of the file) and answers whether it did.
  bool TakeLineEndIfNext();
  // Throws away delivered bytes up to and including the next line feed, or
  // until end of input.
  void SkipLine();

  int Fill();   // 1 when bytes were added, 0 at the end of the file, -1 after a read error
  int Flush();  // 0, or -1 when the write-out failed (the buffered bytes are dropped)
  // While comparing: whether the buffered bytes equal the reference's at
  // the same place (-1 when the reference cannot be read).
  int PendingMatchesReference();
  // Ends the comparison by writing the reference's first written_ bytes.
  int WriteMatchedPrefix();
  // Copies `count` bytes of the reference from `offset` on to the file
  // through a buffer of this process.
  int CopyThroughBuffer(int reference, std::int64_t offset, std::int64_t count);
  // Hands the output written so far to the disk, once enough of it waits.
  void StartWriteback();
  void HandToDisk(std::int64_t end);
  // After a carriage return: the byte it lets through, taken as it is (even
  // another carriage return), or kEndOfInput when none follows.
  int TakeAfterCarriageReturn();
  int Fail(const FileError& failure);  // sets error(); -1

  Platform& platform_;
  int fd_;
  Mode mode_;
  bool failed_ = false;
  FileError failure_;
  bool at_end_ = false;           // the file's end was reached (not a Ctrl-Z)
  std::size_t start_ = 0;         // next unread byte in buffer_ (input)
  std::size_t end_ = 0;           // bytes held in buffer_ (input)
  std::size_t pending_ = 0;       // bytes in buffer_ waiting to be written out (output)
  std::size_t peeked_end_ = 0;    // where the line PeekPlainLine returned ends, line end included
  std::int64_t read_offset_ = 0;  // where the next read-ahead starts in the file (input)
  std::int64_t written_ = 0;      // bytes written out so far (output)
  std::int64_t writeback_from_ = 0;  // start of the output not yet handed to the disk
  int reference_ = -1;               // while comparing: the file the output is held against
  std::unique_ptr<unsigned char[]> compared_;  // kCompareChunk bytes of the reference
  unsigned char buffer_[kBufferSize];
};

// Reads one line into buffer (of `size` bytes, at least 2) without its line
// feed, zero-terminated. Of a line longer than size - 1 characters the rest
// is thrown away, up to and including its line feed. Returns buffer, or null
// at end of input or after a read error; *length (when not null) receives the
// line's length and is written only when a line was read. The route pass
// carries every line whole (ReadLineBytes, CopyLineRest); ReadLine is the
// plain line read of the byte rules, kept for the tests that pin those
// rules down and for readers that want lines cut to a buffer.
char* ReadLine(char* buffer, int size, TextStream& stream, int* length);

// How ReadLineBytes ended.
enum class LineRead {
  Line,     // a whole line is in the buffer (a Ctrl-Z may have cut it, as in ReadLine)
  Partial,  // the buffer is full and the physical line goes on in the stream
  End,      // end of input or a read error before any byte was stored
};

// ReadLine for callers that must carry a line whole: reports how many bytes
// were stored (zero bytes included; the line feed is not stored) and, when
// the line does not fit in size - 1 bytes, leaves its rest in the stream for
// CopyLineRest. The buffer is zero-terminated after the stored bytes.
LineRead ReadLineBytes(char* buffer, std::size_t size, TextStream& stream, std::size_t* stored);

// Copies the rest of the current physical line from `in` to `out`, byte for
// byte under both streams' rules, up to its line feed (consumed, not copied)
// or the end of input. 0, or -1 when a write failed.
int CopyLineRest(TextStream& in, TextStream& out);

// Writes `count` bytes that hold no line feed (a line as ReadLineBytes
// stored it), then a line end. 0, or -1 when writing failed. Saves WriteLine's
// scans on the copy's hot path, where the length is known already.
int WriteLineBytes(const char* text, std::size_t count, TextStream& stream);

// Writes text and a line end. Returns the length of text, or -1 when
// writing either failed.
int WriteLine(const char* text, TextStream& stream);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_TEXT_STREAM_H_
