// The input stream of a text file with the routing file's byte rules
// (support/text/bytes.h), and the line operations on top of it.
//
// The stream reads at offsets of its own (File::ReadAt) from the start of
// the file, so that nothing else that reads its file, such as an output
// stream comparing itself with it, can move what it reads next. A read error
// ends the input as the file's end does and sets error(), which stays set;
// the end of the file and a Ctrl-Z do not set it.
#ifndef KESTRANE_SUPPORT_TEXT_INPUT_H_
#define KESTRANE_SUPPORT_TEXT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "support/seam/file.h"
#include "support/text/bytes.h"
#include "support/text/plain_lines.h"

namespace kestrane {

class TextOutput;

// How ReadLine ended.
enum class [[nodiscard]] LineRead{
    Line,     // a whole line is in the buffer (a Ctrl-Z may have cut it: the rest went)
    Partial,  // the buffer is full and the physical line goes on in the stream
    End,      // end of input or a read error before any byte was stored
};

class TextInput {
 public:
  // Takes over `file`, open for reading.
  explicit TextInput(std::unique_ptr<File> file);
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  // Bytes read ahead. Large: copying a routing file of hundreds of
  // megabytes ran about a tenth faster with 512 KiB than with 128 KiB.
  static constexpr std::size_t kBufferSize = std::size_t{512} * 1024;

  // Reads the next line into buffer (of `size` bytes, at least 2) without
  // its line feed, zero-terminated after the stored bytes, and stores their
  // count (zero bytes included) in *stored. A line that does not fit in
  // size - 1 bytes is Partial: its rest stays in the stream for
  // CopyLineRest. A line a Ctrl-Z cut is a Line, and the rest of its
  // physical line is thrown away, up to and including its line feed. A read
  // error anywhere in the line gives End, with nothing stored.
  [[nodiscard]] LineRead ReadLine(char* buffer, std::size_t size, std::size_t* stored);

  // Copies the rest of the current physical line to `out`, byte for byte
  // under both streams' rules, up to its line feed (consumed, not copied)
  // or the end of input. 0, or -1 when a write failed.
  [[nodiscard]] int CopyLineRest(TextOutput& out);

  // The next line when the byte rules leave it as it stands in the
  // read-ahead buffer: it lies there whole (reading ahead for its rest when
  // it goes on past the buffer's end, as far as the buffer holds it), ends
  // with a line feed (a carriage return right before it included) and holds
  // no other carriage return and no Ctrl-Z. Returns its bytes without the
  // line end, valid until the next call on the stream, and stores its
  // length; null when the line needs the full rules, which ReadLine then
  // applies as usual. TakePeekedLine() consumes the line returned.
  const char* PeekPlainLine(std::size_t* length);
  void TakePeekedLine() {
    start_ = peeked_end_;
    ++line_feeds_;
  }
  // Whether the line PeekPlainLine returned ends with a carriage return and
  // a line feed in the file, as TextOutput writes a line's end: then the
  // file holds exactly the bytes the line is written as.
  bool PeekedLineEndsWithCrLf() const { return peeked_crlf_; }

  // The plain lines (support/text/plain_lines.h) from the next byte on, as
  // far as the read-ahead holds them whole, reading ahead first when it
  // holds nothing: their bytes, valid until the next call on the stream, and
  // in *run their length and count; null when there are none, and the next
  // line goes by the other operations. TakePlainLines() consumes them.
  const char* PeekPlainLines(const LineRule& rule, PlainRun* run);
  void TakePlainLines(const PlainRun& run) {
    start_ += run.bytes;
    line_feeds_ += run.lines;
  }

  // Closes the file. 0, or -1 when error() was set (or there was no file).
  [[nodiscard]] int Close();

  // Hands the file to the caller; the stream is left without one.
  std::unique_ptr<File> ReleaseFile() { return std::move(file_); }

  // The offset in the file of the next byte the stream has not yet taken,
  // so that a caller can tell which bytes of the file a line came from.
  std::int64_t consumed() const { return read_offset_ - static_cast<std::int64_t>(end_ - start_); }

  // The line feeds taken so far, and the carriage returns taken so far that
  // let a data byte other than a carriage return through: each of those
  // joined what a system of CR line ends takes for two lines into one. A
  // carriage return before a line feed, before a Ctrl-Z or at the file's
  // end, one that lets another through (CR CR LF keeps one in the line),
  // and those in the rest of a line that a Ctrl-Z cut, are not counted.
  std::int64_t line_feeds() const { return line_feeds_; }
  std::int64_t lone_carriage_returns() const { return lone_carriage_returns_; }

  bool error() const { return failed_; }
  // Why the stream failed, once error() is set.
  const FileError& failure() const { return failure_; }
  // The stream's file, or null.
  File* file() const { return file_.get(); }

 private:
  // How a read-ahead ended.
  enum class [[nodiscard]] Filled{
      Added,      // bytes were added (or the buffer was full of unread bytes already)
      End,        // nothing: the file's end, or the stream has no file
      ReadError,  // the read failed; error() is set
  };

  // How TakeLine stopped.
  enum class [[nodiscard]] Stop{
      LineFeed,    // a line feed was delivered (consumed, not stored)
      Full,        // `room` bytes were stored; the next byte was not looked at
      EndOfInput,  // end of the file, a Ctrl-Z (consumed) or a read error
  };

  [[nodiscard]] Filled Fill();
  // What the special byte at start_ delivers (DeliveryAt), reading ahead
  // for the byte after a carriage return; never NeedMore. Consumes nothing.
  // Here, to be inlined: it runs at every line's end. Both deliveries are
  // worked out in place (the read-ahead answers only whether bytes came),
  // which keeps them in registers; a Delivery handed back from a call cost
  // the line read a tenth of its speed.
  Delivery PeekSpecial() {
    Delivery delivery = DeliveryAt(buffer_ + start_, end_ - start_, at_end_);
    if (delivery.what == Delivered::NeedMore) {
      // When no byte follows (the file's end, or a read error), the
      // carriage return is the last byte of the input.
      const bool more = Fill() == Filled::Added;
      delivery = DeliveryAt(buffer_ + start_, end_ - start_, !more);
    }
    return delivery;
  }
  // Consumes what PeekSpecial found, counting line feeds and lone carriage
  // returns.
  void Take(const Delivery& delivery) {
    start_ += delivery.taken;
    if (delivery.what == Delivered::LineEnd) {
      ++line_feeds_;
    } else if (delivery.what == Delivered::Byte && delivery.taken == 2 &&
               delivery.byte != kCarriageReturn) {
      ++lone_carriage_returns_;
    }
  }
  // Stores delivered bytes into out until one of Stop's conditions.
  [[nodiscard]] Stop TakeLine(char* out, std::size_t room, std::size_t* stored);
  // After a full buffer: consumes the line's end when it comes next (a line
  // feed, a Ctrl-Z, or the end of the file) and answers whether it did.
  [[nodiscard]] bool TakeLineEndIfNext();
  // Throws away delivered bytes up to and including the next line feed, or
  // until end of input.
  void SkipLine();
  void Fail(const FileError& failure);  // sets error()

  std::unique_ptr<File> file_;
  bool failed_ = false;
  FileError failure_;
  bool at_end_ = false;           // the file's end was reached (not a Ctrl-Z)
  std::size_t start_ = 0;         // next unread byte in buffer_
  std::size_t end_ = 0;           // bytes held in buffer_
  std::size_t peeked_end_ = 0;    // where the line PeekPlainLine returned ends, line end included
  bool peeked_crlf_ = false;      // whether that line's end is a carriage return and a line feed
  std::int64_t read_offset_ = 0;  // where the next read-ahead starts in the file
  std::int64_t line_feeds_ = 0;
  std::int64_t lone_carriage_returns_ = 0;
  unsigned char buffer_[kBufferSize];
};

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_TEXT_INPUT_H_
