#include "app/copy_lines.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kestrane {

namespace {

// A UTF-8 byte-order mark, as some Windows editors put before the first
// line: it stays in the copy as it stands, and the rewrite reads line 1
// after it, so that a hub line there is one.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = sizeof kByteOrderMark - 1;

// How many bytes of line 1 are its byte-order mark: 0 or kByteOrderMarkSize.
std::size_t ByteOrderMarkOf(const char* line, std::size_t length) {
  return length >= kByteOrderMarkSize && std::memcmp(line, kByteOrderMark, kByteOrderMarkSize) == 0
             ? kByteOrderMarkSize
             : 0;
}

// What a run does after each line it copied: nothing. A preview marks where
// the line's source ends (RoutePreview::LineCopied).
struct NoPreview {
  void LineCopied(std::int64_t /*consumed*/) {}
};

// The text of one line that is to be written: the line itself, or, for a
// line that may be a hub line, its rewrite in the line buffer (the line may
// already stand there). A byte-order mark before a rewrite goes out first,
// as it stood. nullptr when the mark could not be written.
const char* RewriteIfHubLine(TextOutput& temporary, HubLineRewriter& rewriter, char* line,
                             const char* text, std::size_t* length, std::int64_t line_number) {
  const std::size_t mark = line_number == 1 ? ByteOrderMarkOf(text, *length) : 0;
  // A line holding a zero byte is no text the rewrite could handle; it is
  // copied whole.
  if (!CanBeHubLine(text + mark, *length - mark) || *length >= kLineBufferSize ||
      std::memchr(text, '\0', *length) != nullptr) {
    return text;
  }
  const std::size_t own = *length - mark;
  std::memmove(line, text + mark, own);
  line[own] = '\0';
  rewriter.RewriteLine(line, line_number);
  const std::size_t rewritten = std::strlen(line);
  // A line the rewrite left as it stands in the routing file's buffer is
  // written from there, so that it can go out as read.
  if (text != line && rewritten == own && std::memcmp(line, text + mark, own) == 0) return text;
  if (mark != 0 && temporary.Write(kByteOrderMark, mark) != 0) return nullptr;
  *length = rewritten;
  return line;
}

// Copies one whole line, rewritten when it is a hub line: 0, or -1 when it
// could not be written. `peeked`: the line stands in the routing file's
// buffer (TextInput::PeekPlainLine), not in the line buffer.
int CopyLine(TextInput& routing, TextOutput& temporary, HubLineRewriter& rewriter, char* line,
             const char* text, std::size_t length, bool peeked, std::int64_t line_number) {
  const char* out = RewriteIfHubLine(temporary, rewriter, line, text, &length, line_number);
  if (out == nullptr) return -1;
  // A line that stands in the routing file as it is written, at the place
  // it is written to, needs no comparison with the file.
  if (peeked && out == text && routing.PeekedLineEndsWithCrLf()) {
    return temporary.WriteLineAsRead(out, length, routing.consumed());
  }
  return temporary.WriteLine(out, length);
}

// A line too long for the line buffer: carried whole, as read, never cut.
int CopyLongLine(TextInput& routing, TextOutput& temporary, const char* line, std::size_t stored) {
  int written = temporary.Write(line, stored);
  if (written == 0) written = routing.CopyLineRest(temporary);
  if (written == 0) written = temporary.Write("\n", 1);
  return written;
}

// Runs of whole lines that the rewrite leaves as they are, found a block
// at a time: only a line that can be a hub line stops them, besides what
// the line rules would change.
const LineRule kCrLfLines{LineEnds::CrLf, kHubLineKeyword, CanBeHubLine};
const LineRule kLfLines{LineEnds::Lf, kHubLineKeyword, CanBeHubLine};

// Copies the lines from here on that need no look of their own: those that
// end in CR LF as they stand, or else those that end in LF alone, each
// given its CR. How many lines were copied (0 when the next one needs a
// look), or -1 when they could not be written.
std::int64_t CopyPlainLines(TextInput& routing, TextOutput& temporary) {
  const std::int64_t source = routing.consumed();
  PlainRun run;
  if (const char* lines = routing.PeekPlainLines(kCrLfLines, &run)) {
    if (temporary.WriteLinesAsRead(lines, run.bytes, source) != 0) return -1;
  } else if (const char* bare = routing.PeekPlainLines(kLfLines, &run)) {
    if (temporary.Write(bare, run.bytes) != 0) return -1;
  } else {
    return 0;
  }
  routing.TakePlainLines(run);
  return run.lines;
}

// The copy loop, for a run (NoPreview) or a preview.
template <class Preview>
[[nodiscard]] bool CopyAllLines(TextInput& routing, TextOutput& temporary,
                                HubLineRewriter& rewriter, char* line, Preview& preview,
                                std::vector<HubLineWarning>* joined) {
  // A preview pairs each line with its source (LineCopied), so it takes
  // them one at a time. Line 1 does too, for its byte-order mark.
  constexpr bool kInRuns = std::is_same_v<Preview, NoPreview>;
  for (std::int64_t line_number = 1;; ++line_number) {
    if (kInRuns && line_number > 1) {
      const std::int64_t plain = CopyPlainLines(routing, temporary);
      if (plain < 0) return false;
      line_number += plain;
    }
    // Most lines go from the routing file's buffer to the temporary file's
    // without a stop in the line buffer; a line that needs the full rules
    // of a line's end is read into it.
    const std::int64_t lone_before = routing.lone_carriage_returns();
    std::size_t length = 0;
    const char* text = routing.PeekPlainLine(&length);
    const bool peeked = text != nullptr;
    LineRead how = LineRead::Line;
    if (!peeked) {
      how = routing.ReadLine(line, kLineBufferSize, &length);
      if (how == LineRead::End) break;
      text = line;
    }
    const int written = how == LineRead::Partial ? CopyLongLine(routing, temporary, line, length)
                                                 : CopyLine(routing, temporary, rewriter, line,
                                                            text, length, peeked, line_number);
    if (written == -1) return false;
    if (peeked) routing.TakePeekedLine();
    // Only a line read into the line buffer can hold a lone carriage return.
    if (routing.lone_carriage_returns() != lone_before) {
      joined->push_back({HubLineWarning::Kind::LoneCarriageReturn, line_number, NetAddress{}});
    }
    preview.LineCopied(routing.consumed());
  }
  return !routing.error();
}

}  // namespace

bool CopyLines(TextInput& routing, TextOutput& temporary, HubLineRewriter& rewriter, char* line,
               RoutePreview* preview, std::vector<HubLineWarning>* joined) {
  if (preview != nullptr) return CopyAllLines(routing, temporary, rewriter, line, *preview, joined);
  NoPreview no_preview;
  return CopyAllLines(routing, temporary, rewriter, line, no_preview, joined);
}

}  // namespace kestrane
