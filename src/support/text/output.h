// The output stream of a text file with the routing file's byte rules:
// every line feed goes to the file as carriage return and line feed, every
// other byte unchanged, and nothing is added at the end.
//
// Output is buffered. A write-out that the platform refuses, or that writes
// fewer bytes than asked, sets error(), which stays set, and is reported by
// the operation during which it happened (the write that filled the buffer,
// Sync, EndComparison or Close); once it is set nothing more is written.
#ifndef KESTRANE_SUPPORT_TEXT_OUTPUT_H_
#define KESTRANE_SUPPORT_TEXT_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "support/seam/file.h"

namespace kestrane {

// How a comparison with the file being rewritten ended (EndComparison).
enum class [[nodiscard]] Comparison{
    Identical,  // everything written equals the reference's whole content; nothing was written
    Written,    // the output differs (or nothing was compared): all of it is in the file
    Failed,     // a read of the reference or a write failed; error() is set
};

class TextOutput {
 public:
  // A comparison that has matched `from` bytes copies what matched into the
  // file, in the system, each time `step` more have matched, so that a late
  // difference finds most of it there already (output.cc says why these).
  struct CopyAhead {
    std::int64_t from;
    std::int64_t step;
  };
  static constexpr CopyAhead kCopyAhead{std::int64_t{256} * 1024 * 1024,
                                        std::int64_t{32} * 1024 * 1024};

  // Takes over `file`, open for writing.
  explicit TextOutput(std::unique_ptr<File> file, CopyAhead copy_ahead = kCopyAhead);
  ~TextOutput();  // writes out and closes without reporting; call Close() to learn the outcome
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  // Bytes buffered before a write-out: a failing disk shows at these
  // boundaries of the output. Large, as the input's read-ahead.
  static constexpr std::size_t kBufferSize = std::size_t{512} * 1024;
  // The reference is read in pieces of this size while comparing.
  static constexpr std::size_t kCompareChunk = std::size_t{64} * 1024;
  // Where the system cannot copy the reference's matched bytes itself, they
  // pass through a block of this size.
  static constexpr std::size_t kCopyBlock = std::size_t{256} * 1024;

  // Writes `count` bytes. 0, or -1 when a write-out failed or wrote less
  // than asked.
  [[nodiscard]] int Write(const char* data, std::size_t count);

  // Writes a line of `count` bytes that hold no line feed (a line as
  // TextInput gives it), then its line end. 0, or -1 when writing failed.
  [[nodiscard]] int WriteLine(const char* text, std::size_t count);

  // WriteLine for a line the caller took from the reference: its bytes
  // and a carriage return and line feed stood at `source` there. Where
  // that is also where the line lands in the output, the comparison takes
  // the caller's read for its own and does not read those bytes again; a
  // file that is its own rewrite is then read once, not twice.
  [[nodiscard]] int WriteLineAsRead(const char* text, std::size_t count, std::int64_t source);

  // Writes `count` bytes of whole lines that end in a carriage return and a
  // line feed each, as they are (support/text/plain_lines.h), which the
  // caller took from the reference at `source`. Where that is also where
  // they land in the output, a comparison takes them for matched without
  // copying or reading them: a file that is its own rewrite is read once and
  // nothing of it is copied. 0, or -1 when writing failed.
  [[nodiscard]] int WriteLinesAsRead(const char* lines, std::size_t count, std::int64_t source);

  // Until the first byte that differs from the content of the file of
  // `reference` (read at offsets; it outlives the comparison), nothing is
  // written: the output is compared instead. An output that equals the
  // reference is thus never written at all, but for what a comparison past
  // CopyAhead::from copied ahead. 0, or -1 when the comparison's
  // buffer cannot be had or something was written already (the stream then
  // writes as usual).
  [[nodiscard]] int CompareWith(File* reference);

  // Writes out what is buffered and ends the comparison. When the output
  // differs from the reference, what was held back (equal to the
  // reference's first bytes) is written out too, and the stream goes on as
  // usual.
  [[nodiscard]] Comparison EndComparison();

  // Writes out what is buffered and has the file's data reach the disk.
  // 0, or -1 when either failed or error() was already set.
  [[nodiscard]] int Sync();

  // Writes out what is buffered and closes the file. 0, or -1 when that
  // write-out failed or error() was already set.
  [[nodiscard]] int Close();

  // Hands the file to the caller; the stream is left without one. Call
  // Sync() or EndComparison() first: nothing still buffered is written.
  std::unique_ptr<File> ReleaseFile() { return std::move(file_); }

  bool error() const { return failed_; }
  // Why the stream failed, once error() is set.
  const FileError& failure() const { return failure_; }
  // The stream's file, or null.
  File* file() const { return file_.get(); }

 private:
  // Whether the buffered bytes equal the reference's at the same place.
  enum class [[nodiscard]] Match{Equal, Differs, ReadError};

  // Bytes of buffer_, from `begin` to `end`, that WriteLineAsRead vouched
  // for. Lines one after the other make one span; past the last span the
  // bytes are simply compared.
  struct Span {
    std::size_t begin;
    std::size_t end;
  };
  static constexpr std::size_t kMaxVouchedSpans = 16;

  [[nodiscard]] int Flush();  // 0, or -1 when the write-out failed (the buffered bytes are dropped)
  [[nodiscard]] Match PendingMatchesReference();
  // Whether buffer_'s bytes from `begin` to `end` equal the reference's.
  [[nodiscard]] Match RangeMatchesReference(std::size_t begin, std::size_t end);
  // Ends the comparison by writing the reference's first written_ bytes.
  [[nodiscard]] int WriteMatchedPrefix();
  // Copies the matched bytes into the file ahead of a difference, in the
  // system, once there are enough of them (see output.cc). 0 or -1.
  [[nodiscard]] int CopyMatchedAhead();
  // Copies the reference's bytes from copied_ to `end` into the file. 0 or -1.
  [[nodiscard]] int CopyMatched(File& reference, std::int64_t end);
  // Puts bytes into the buffer as they are, writing out as it fills.
  [[nodiscard]] int WriteBytes(const char* data, std::size_t count);
  // Copies `count` bytes of the reference from `offset` on to the file
  // through a buffer of this process.
  [[nodiscard]] int CopyThroughBuffer(File& reference, std::int64_t offset, std::int64_t count);
  // Hands the output written so far to the disk, once enough of it waits.
  void StartWriteback();
  void HandToDisk(std::int64_t end);
  int Fail(const FileError& failure);  // sets error(); -1

  std::unique_ptr<File> file_;
  bool failed_ = false;
  FileError failure_;
  std::size_t pending_ = 0;          // bytes in buffer_ waiting to be written out
  std::int64_t written_ = 0;         // bytes written out so far
  std::int64_t writeback_from_ = 0;  // start of the output not yet handed to the disk
  // While comparing: the matched bytes already in the file (copied ahead),
  // and whether the system can copy them at all.
  const CopyAhead copy_ahead_;
  std::int64_t copied_ = 0;
  bool copies_in_system_ = true;
  File* reference_ = nullptr;  // while comparing: the file the output is held against
  std::unique_ptr<unsigned char[]> compared_;  // kCompareChunk bytes of the reference
  Span vouched_[kMaxVouchedSpans];             // while comparing, in the pending bytes
  std::size_t vouched_spans_ = 0;
  unsigned char buffer_[kBufferSize];
};

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_TEXT_OUTPUT_H_
