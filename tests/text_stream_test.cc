// Text streams: the byte rules on input and output, ReadLine with
// CopyLineRest and PeekPlainLine, WriteLine, and how read and write failures
// show.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "support/text/input.h"
#include "support/text/output.h"
#include "testutil/big_text.h"
#include "testutil/process.h"
#include "testutil/test_platform.h"

namespace kestrane {
namespace {

using namespace std::string_literals;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

const std::string kCtrlZ = "\x1a";

// End from ReadLine is std::nullopt.
using Lines = std::vector<std::optional<std::string>>;

// How the reads of a file are cut: at most `piece` bytes each (0: as many
// as asked), or, with cycle set, 1, 2, ... 97 bytes in turn, so that every
// position of a file can be made a read-ahead boundary. A read fails from
// the fail_from-th on.
struct Pieces {
  std::size_t piece = 0;
  bool cycle = false;
  int fail_from = 0;
};

class PiecesFile : public test::ForwardingFile {
 public:
  PiecesFile(std::unique_ptr<File> inner, const Pieces& pieces)
      : ForwardingFile(std::move(inner)), pieces_(pieces) {}

  std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override {
    if (pieces_.fail_from > 0 && ++reads_ >= pieces_.fail_from) {
      if (error != nullptr) *error = FileError{FailureClass::Other, EIO};
      return -1;
    }
    if (pieces_.cycle) pieces_.piece = pieces_.piece % 97 + 1;
    if (pieces_.piece > 0 && count > pieces_.piece) count = pieces_.piece;
    return ForwardingFile::ReadAt(buffer, count, offset, error);
  }

 private:
  Pieces pieces_;
  int reads_ = 0;
};

std::unique_ptr<TextInput> OpenForReading(const std::string& path, const Pieces& pieces = {}) {
  std::unique_ptr<File> file = nodex::OpenByName(Platform::System(), path.c_str(), Access::ReadOnly,
                                                 Creation::ExistingOnly, ShareMode::DenyNone);
  EXPECT_NE(file, nullptr) << path;
  return std::make_unique<TextInput>(std::make_unique<PiecesFile>(std::move(file), pieces));
}

std::unique_ptr<TextOutput> OpenForWriting(const std::string& path) {
  std::unique_ptr<File> file =
      nodex::OpenByName(Platform::System(), path.c_str(), Access::WriteOnly, Creation::NewInPlace,
                        ShareMode::DenyNone);
  EXPECT_NE(file, nullptr) << path;
  return std::make_unique<TextOutput>(std::move(file));
}

// How the bytes of a case reach the stream.
enum class Feed {
  File,     // a regular file: one read takes everything
  Pieces1,  // one byte per read: every position is a read-ahead boundary
  Pieces2,  // two bytes per read
};

const char* FeedName(Feed feed) {
  switch (feed) {
    case Feed::File:
      return "file";
    case Feed::Pieces1:
      return "1-byte reads";
    case Feed::Pieces2:
      return "2-byte reads";
  }
  return "?";
}

// The pieces come from a file through reads that hand out one or two bytes
// at a time.
std::unique_ptr<TextInput> OpenFed(const TempDir& dir, const std::string& bytes, Feed feed) {
  std::string path = dir.File("input");
  WriteFile(path, bytes);
  if (feed == Feed::File) return OpenForReading(path);
  return OpenForReading(path, Pieces{feed == Feed::Pieces1 ? std::size_t{1} : std::size_t{2}});
}

std::vector<Feed> FeedsFor(const std::string& input) {
  // Long inputs in one-byte reads take long and show nothing more.
  if (input.size() > 300) return {Feed::File};
  return {Feed::File, Feed::Pieces1, Feed::Pieces2};
}

Lines WithFinalNull(Lines lines) {
  lines.push_back(std::nullopt);
  return lines;
}

// Copies `in` to `out` by ReadLine alone, each line that does not fit
// carried whole by CopyLineRest; *partial counts those. (The pass's own
// copy, which peeks first, is tested on the pass: update_route_file_copy_test.cc.)
void CopyByReadLine(TextInput& in, TextOutput& out, std::size_t* partial) {
  char buffer[2048];
  for (;;) {
    std::size_t stored = 0;
    LineRead r = in.ReadLine(buffer, sizeof buffer, &stored);
    if (r == LineRead::End) break;
    ASSERT_EQ(out.Write(buffer, stored), 0);
    if (r == LineRead::Partial) {
      ++*partial;
      ASSERT_EQ(in.CopyLineRest(out), 0);
    }
    ASSERT_EQ(out.Write("\n", 1), 0);
  }
}

// ---------------------------------------------------------------------------
// The input rules, on lines that fit.

struct ByteRuleCase {
  const char* name;
  std::string input;
  Lines lines;  // as delivered, zero bytes included
};

const ByteRuleCase kByteRules[] = {
    {"empty file", "", {}},
    {"bare line feeds", "one\ntwo\n", {"one", "two"}},
    {"carriage return and line feed", "one\r\ntwo\r\n", {"one", "two"}},
    {"carriage return inside a line", "a\rb\n", {"ab"}},
    {"carriage return at the start of a line", "\rx\n", {"x"}},
    {"two carriage returns before the line feed", "ab\r\r\n", {"ab\r"}},
    {"three carriage returns", "ab\r\r\r\n", {"ab\r"}},
    {"four carriage returns", "ab\r\r\r\r\n", {"ab\r\r"}},
    {"empty lines", "\n\r\n\n", {"", "", ""}},
    {"last line without line feed", "one\ntwo", {"one", "two"}},
    {"2047 characters, then the next line",
     std::string(2047, 'x') + "\nnext\n",
     {std::string(2047, 'x'), "next"}},
    {"Ctrl-Z after the last line end", "one\r\ntwo\r\n" + kCtrlZ, {"one", "two"}},
    {"Ctrl-Z at the start of a line; a later read goes on",
     "one\n" + kCtrlZ + "two\nthree\n",
     {"one", std::nullopt, "two", "three"}},
    {"two Ctrl-Z", "a\n" + kCtrlZ + kCtrlZ + "b\n", {"a", std::nullopt, std::nullopt, "b"}},
    {"Ctrl-Z inside a line cuts it and the rest goes", "ab" + kCtrlZ + "cd\nef\n", {"ab", "ef"}},
    {"Ctrl-Z inside the last line", "ab" + kCtrlZ + "cd", {"ab"}},
    // What a Ctrl-Z cut off goes up to the physical line's end, under the
    // same rules.
    {"Ctrl-Z in what a Ctrl-Z cut off ends it",
     "ab" + kCtrlZ + "cd" + kCtrlZ + "ef\ng\n",
     {"ab", "ef", "g"}},
    {"carriage returns in what a Ctrl-Z cut off", "ab" + kCtrlZ + "\r\rc\r\nd\n", {"ab", "d"}},
    {"carriage return and Ctrl-Z in what a Ctrl-Z cut off",
     "ab" + kCtrlZ + "c\r" + kCtrlZ + "d\ne\n",
     {"ab", "d", "e"}},
    {"carriage return ending the file in what a Ctrl-Z cut off", "ab" + kCtrlZ + "c\r", {"ab"}},
    {"Ctrl-Z far into a line",
     std::string(20, 'x') + kCtrlZ + std::string(20, 'y') + "\nef\n",
     {std::string(20, 'x'), "ef"}},
    {"carriage return far into a line",
     std::string(20, 'x') + "\r" + std::string(20, 'y') + "\n",
     {std::string(20, 'x') + std::string(20, 'y')}},
    {"carriage return as the file's last byte", "ab\n\r", {"ab"}},
    {"carriage return ending the last line", "ab\r", {"ab"}},
    {"two carriage returns ending the file", "ab\r\r", {"ab\r"}},
    {"carriage return then Ctrl-Z", "ab\r" + kCtrlZ + "cd\nef\n", {"ab", "ef"}},
    {"two carriage returns then Ctrl-Z", "ab\r\r" + kCtrlZ + "cd\nef\n", {"ab\r", "ef"}},
    {"zero byte inside a line", "a\0b\nc\n"s, {"a\0b"s, "c"}},
    {"zero byte at the start of a line", "\0b\nc\n"s, {"\0b"s, "c"}},
    {"bytes from 0x80 up", "\x80\xff\x7f\n", {"\x80\xff\x7f"}},
    {"carriage return let through, then Ctrl-Z; zero and 0xff; carriage return last",
     "a\r\r" + kCtrlZ + "b\r\n\0\xff\r"s,
     {"a\r", "\0\xff"s}},
};

TEST(TextStreamRead, ReadLineFollowsTheByteRules) {
  for (const ByteRuleCase& c : kByteRules) {
    for (Feed feed : FeedsFor(c.input)) {
      for (bool peek : {false, true}) {
        // With peek, every line is first offered by PeekPlainLine, as the
        // route pass does, and read with ReadLine only when it declines.
        SCOPED_TRACE(std::string(c.name) + ", " + FeedName(feed) + (peek ? ", peeked" : ""));
        TempDir dir;
        auto stream = OpenFed(dir, c.input, feed);
        Lines got;
        char buffer[2048];
        for (std::size_t i = 0; i <= c.lines.size(); ++i) {
          std::size_t length = 0;
          if (const char* plain = peek ? stream->PeekPlainLine(&length) : nullptr) {
            got.push_back(std::string(plain, length));
            stream->TakePeekedLine();
            continue;
          }
          std::size_t stored = 99999;
          LineRead r = stream->ReadLine(buffer, sizeof buffer, &stored);
          ASSERT_NE(r, LineRead::Partial);
          ASSERT_EQ(buffer[stored], '\0');
          if (r == LineRead::End) {
            EXPECT_EQ(stored, 0u);
            got.push_back(std::nullopt);
          } else {
            got.push_back(std::string(buffer, stored));
          }
        }
        EXPECT_EQ(got, WithFinalNull(c.lines));
        EXPECT_FALSE(stream->error());
      }
    }
  }
}

// CopyLineRest from a line's start: each call copies the bytes the rules
// deliver up to a line feed or an end of input, and consumes that.
TEST(TextStreamRead, CopyLineRestTakesOneRunOfDeliveredBytes) {
  const std::string input = "a\r\r" + kCtrlZ + "b\r\n\0\xff\r"s;
  struct Copied {
    std::string bytes;
    std::int64_t consumed;
    bool operator==(const Copied&) const = default;
  };
  // A carriage return lets the second through, which does not hide the
  // Ctrl-Z after it; a carriage return that ends the file ends the input.
  const std::vector<Copied> expected = {{"a\r", 4}, {"b", 7}, {"\0\xff"s, 10}, {"", 10}};
  for (Feed feed : FeedsFor(input)) {
    SCOPED_TRACE(FeedName(feed));
    TempDir dir;
    auto stream = OpenFed(dir, input, feed);
    std::vector<Copied> got;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      auto out = OpenForWriting(dir.File("rest"));
      EXPECT_EQ(stream->CopyLineRest(*out), 0);
      EXPECT_EQ(out->Close(), 0);
      got.push_back({ReadFile(dir.File("rest")), stream->consumed()});
    }
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(stream->error());
  }
}

// ---------------------------------------------------------------------------
// Lines that do not fit: ReadLine leaves the rest for CopyLineRest.

struct Piece {
  LineRead kind;
  std::string stored;
  std::string rest = "";  // what CopyLineRest copied, for Partial
  bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& p, std::ostream* os) {
  *os << (p.kind == LineRead::Line      ? "Line"
          : p.kind == LineRead::Partial ? "Partial"
                                        : "End")
      << "(\"" << p.stored << "\", \"" << p.rest << "\")";
}

struct LongLineCase {
  const char* name;
  int size;
  std::string input;
  std::vector<Piece> pieces;  // ReadLine's results, up to End
};

const LongLineCase kLongLines[] = {
    {"longer line", 4, "abcdef\ngh\n", {{LineRead::Partial, "abc", "def"}, {LineRead::Line, "gh"}}},
    {"line that just fits", 4, "abc\nd\n", {{LineRead::Line, "abc"}, {LineRead::Line, "d"}}},
    {"line that just fits, carriage return and line feed",
     4,
     "abc\r\nd\n",
     {{LineRead::Line, "abc"}, {LineRead::Line, "d"}}},
    {"last line that just fits", 4, "abc", {{LineRead::Line, "abc"}}},
    {"last line that just fits, then a carriage return", 4, "abc\r", {{LineRead::Line, "abc"}}},
    {"line that just fits, then Ctrl-Z: what follows is the next line",
     4,
     "abc" + kCtrlZ + "d\ne\n",
     {{LineRead::Line, "abc"}, {LineRead::Line, "d"}, {LineRead::Line, "e"}}},
    {"line that just fits, then carriage return and Ctrl-Z",
     4,
     "abc\r" + kCtrlZ + "d\n",
     {{LineRead::Line, "abc"}, {LineRead::Line, "d"}}},
    {"rest starts with two carriage returns",
     4,
     "abc\r\rd\ne\n",
     {{LineRead::Partial, "abc", "\rd"}, {LineRead::Line, "e"}}},
    {"rest with dropped carriage returns", 4, "abcd\re\r\n", {{LineRead::Partial, "abc", "de"}}},
    {"Ctrl-Z in the rest ends it; what follows is the next line",
     4,
     "abcd" + kCtrlZ + "ef\ng\n",
     {{LineRead::Partial, "abc", "d"}, {LineRead::Line, "ef"}, {LineRead::Line, "g"}}},
    {"buffer filled by a carriage return let through",
     4,
     "ab\r\rcd\n",
     {{LineRead::Partial, "ab\r", "cd"}}},
    {"zero bytes count as stored bytes",
     4,
     "a\0bcd\ne\n"s,
     {{LineRead::Partial, "a\0b"s, "cd"}, {LineRead::Line, "e"}}},
    {"rest runs to the end of the file", 4, "abcdef", {{LineRead::Partial, "abc", "def"}}},
    {"smallest buffer",
     2,
     "ab\n\nc\n",
     {{LineRead::Partial, "a", "b"}, {LineRead::Line, ""}, {LineRead::Line, "c"}}},
    {"2048 characters: the 2048th is the rest",
     2048,
     std::string(2048, 'y') + "\nnext\n",
     {{LineRead::Partial, std::string(2047, 'y'), "y"}, {LineRead::Line, "next"}}},
};

TEST(TextStreamRead, ReadLineLeavesTheRestForCopyLineRest) {
  for (const LongLineCase& c : kLongLines) {
    for (Feed feed : FeedsFor(c.input)) {
      SCOPED_TRACE(std::string(c.name) + ", " + FeedName(feed));
      TempDir dir;
      auto stream = OpenFed(dir, c.input, feed);
      std::vector<char> buffer(static_cast<std::size_t>(c.size));
      std::vector<Piece> got;
      for (int guard = 0; guard < 20; ++guard) {
        std::size_t stored = 0;
        LineRead r = stream->ReadLine(buffer.data(), buffer.size(), &stored);
        if (r == LineRead::End) break;
        Piece piece{r, std::string(buffer.data(), stored)};
        if (r == LineRead::Partial) {
          std::string rest_path = dir.File("rest");
          auto out = OpenForWriting(rest_path);
          EXPECT_EQ(stream->CopyLineRest(*out), 0);
          EXPECT_EQ(out->Close(), 0);
          piece.rest = ReadFile(rest_path);
        }
        got.push_back(piece);
      }
      EXPECT_EQ(got, c.pieces);
      EXPECT_FALSE(stream->error());
    }
  }
}

// ---------------------------------------------------------------------------
// A file of about a megabyte with lines of tens of kilobytes
// (testutil/big_text.h).

TEST(TextStreamBig, LinesAcrossReadAheadBoundaries) {
  const test::BigText big = test::MakeBigText();
  TempDir dir;
  WriteFile(dir.File("big"), big.raw);
  std::string expected_copy;
  std::string delivered;
  for (const std::string& line : big.lines) {
    expected_copy += line + "\r\n";
    delivered += line + "\n";
  }

  for (bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "reads of 1 to 97 bytes" : "file");
    // In pieces of 1 to 97 bytes, each read ends somewhere else, so
    // read-ahead boundaries fall everywhere, not only at multiples of the
    // stream's buffer size.
    auto read_big = [&](const std::function<void(TextInput&)>& check) {
      std::unique_ptr<TextInput> in = OpenForReading(dir.File("big"), Pieces{0, pieces});
      check(*in);
      EXPECT_FALSE(in->error());
      in.reset();
    };

    read_big([&](TextInput& in) {  // Every line is carried whole.
      auto out = OpenForWriting(dir.File("copy"));
      std::size_t partial = 0;
      CopyByReadLine(in, *out, &partial);
      EXPECT_GT(partial, 0u);
      EXPECT_EQ(out->Sync(), 0);
      EXPECT_EQ(out->Close(), 0);
      EXPECT_TRUE(ReadFile(dir.File("copy")) == expected_copy);
    });

    read_big([&](TextInput& in) {  // CopyLineRest alone delivers the same bytes.
      auto out = OpenForWriting(dir.File("copy"));
      const auto size = static_cast<std::int64_t>(big.raw.size());
      while (in.consumed() < size) {
        ASSERT_EQ(in.CopyLineRest(*out), 0);
        ASSERT_EQ(out->Write("\n", 1), 0);
      }
      EXPECT_EQ(out->Close(), 0);
      EXPECT_TRUE(ReadFile(dir.File("copy")) == expected_copy);
    });
  }

  // One Write of everything turns every line feed into two bytes.
  auto out = OpenForWriting(dir.File("written"));
  EXPECT_EQ(out->Write(delivered.data(), delivered.size()), 0);
  EXPECT_EQ(out->Close(), 0);
  EXPECT_TRUE(ReadFile(dir.File("written")) == expected_copy);
}

// ---------------------------------------------------------------------------
// Output rules.

TEST(TextStreamWrite, OnlyLineFeedsChange) {
  struct Case {
    std::string bytes;
    bool line;  // written with WriteLine (the bytes hold no line feed), or else with Write
    std::string file;
  };
  const Case cases[] = {
      {"", true, "\r\n"},
      {"abc", true, "abc\r\n"},
      {"a\rb\r\r", true, "a\rb\r\r\r\n"},
      {"\x1a\x80\xff", true, "\x1a\x80\xff\r\n"},
      {"a\0b"s, true, "a\0b\r\n"s},
      {"a\nb", false, "a\r\nb"},
      {"a\0\r\x1a\n\n\xff"s, false, "a\0\r\x1a\r\n\r\n\xff"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir dir;
    auto out = OpenForWriting(dir.File("out"));
    if (c.line) {
      EXPECT_EQ(out->WriteLine(c.bytes.data(), c.bytes.size()), 0);
    } else {
      EXPECT_EQ(out->Write(c.bytes.data(), c.bytes.size()), 0);
    }
    EXPECT_EQ(out->Close(), 0);
    EXPECT_EQ(ReadFile(dir.File("out")), c.file);
  }
}

// ---------------------------------------------------------------------------
// Read errors: a file whose reads fail from the first, or from the
// second on.

TEST(TextStreamRead, ReadErrorFromTheStart) {
  TempDir dir;
  WriteFile(dir.File("in"), "never read\r\n");
  std::unique_ptr<TextInput> in = OpenForReading(dir.File("in"), Pieces{0, false, 1});
  TextInput& stream = *in;
  char buffer[16];
  std::size_t stored = 99;
  EXPECT_EQ(stream.ReadLine(buffer, sizeof buffer, &stored), LineRead::End);
  EXPECT_EQ(stored, 0u);
  EXPECT_TRUE(stream.error());
  std::size_t length = 0;
  EXPECT_EQ(stream.PeekPlainLine(&length), nullptr);
  EXPECT_TRUE(stream.error());
  EXPECT_EQ(stream.Close(), -1);
}

TEST(TextStreamRead, ReadErrorPartWayLosesTheLine) {
  TempDir dir;
  WriteFile(dir.File("in"), "first\r\npart");
  // The first read ends inside "part"; the read for the rest fails.
  auto stream = OpenForReading(dir.File("in"), Pieces{9, false, 2});
  char buffer[64];
  std::size_t stored = 0;
  ASSERT_EQ(stream->ReadLine(buffer, sizeof buffer, &stored), LineRead::Line);
  EXPECT_STREQ(buffer, "first");
  stored = 99;
  EXPECT_EQ(stream->ReadLine(buffer, sizeof buffer, &stored), LineRead::End);
  EXPECT_EQ(stored, 0u);
  EXPECT_TRUE(stream->error());
  EXPECT_EQ(stream->ReadLine(buffer, sizeof buffer, &stored), LineRead::End);
  EXPECT_TRUE(stream->error());
  EXPECT_EQ(stream->Close(), -1);
}

// ---------------------------------------------------------------------------
// Write failures. A file-size limit in a child process makes write() first
// write short and then fail (SIGXFSZ ignored), as a full device does: the
// real kernel's way, on POSIX systems.
#if !defined(_WIN32)

constexpr std::uint64_t kSizeLimit = 1000;

// Runs body in a forked child with the file-size limit; its result is the
// child's exit code, 0 when every check in it held.
int InLimitedChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    test::FileSizeLimit(kSizeLimit)();
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 101;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::uintmax_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

const std::string kLine(98, 'w');  // 100 bytes in the file

TEST(TextStreamWrite, FailureReportedByTheWriteThatFillsTheBuffer) {
  TempDir dir;
  const std::string path = dir.File("out");
  int code = InLimitedChild([&path] {
    auto opened = OpenForWriting(path);
    TextOutput& out = *opened;
    int lines = 0;
    int result = 0;
    while (lines < 100000 && (result = out.WriteLine(kLine.data(), kLine.size())) == 0) ++lines;
    if (result != -1) return 2;
    // The limit was passed after 10 lines; the buffer held many more.
    if (lines <= 10) return 3;
    if (!out.error()) return 4;
    if (SizeOf(path) != kSizeLimit) return 5;
    if (out.WriteLine(kLine.data(), kLine.size()) != -1) return 6;
    if (out.Close() != -1) return 7;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(TextStreamWrite, FailureShowingOnlyAtCloseOrSync) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "Sync" : "Close");
    TempDir dir;
    const std::string path = dir.File("out");
    int code = InLimitedChild([&path, sync] {
      auto opened = OpenForWriting(path);
      TextOutput& out = *opened;
      for (int i = 0; i < 20; ++i) {
        if (out.WriteLine(kLine.data(), kLine.size()) != 0) return 2;
      }
      if (out.error()) return 3;
      if (sync && (out.Sync() != -1 || !out.error())) return 4;
      if (out.Close() != -1) return 5;
      if (SizeOf(path) != kSizeLimit) return 6;
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

#endif  // !_WIN32

// ---------------------------------------------------------------------------
// The comparison with the file being rewritten: nothing is written while the
// output equals it, and a difference found late still gives the complete
// output, whether the system copies the matched bytes or the stream does.

// A file the system cannot copy into from another: the stream copies the
// matched bytes through a buffer of its own.
class NoCopyRangeFile : public test::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  int CopyFrom(File&, std::int64_t, std::size_t, FileError* error) override {
    if (error != nullptr) *error = FileError{FailureClass::Other, Reason::Unsupported};
    return -1;
  }
};

// `size` bytes of CR LF lines of 100 bytes, ending with an 'x'.
std::string CrLfText(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t end = 99; end < size; end += 100) {
    text[end - 1] = '\r';
    text[end] = '\n';
  }
  text.back() = 'x';
  return text;
}

// The text to hand to Write for a file of `file_text`: line feeds without
// their carriage returns, since Write puts them back.
std::string BareLineFeeds(const std::string& file_text) {
  std::string text;
  for (std::size_t i = 0; i < file_text.size(); ++i) {
    if (file_text[i] == '\r' && i + 1 < file_text.size() && file_text[i + 1] == '\n') continue;
    text += file_text[i];
  }
  return text;
}

// Writes `output` (file bytes) compared with `reference` (file bytes) and
// returns what the file holds at the end; *identical as EndComparison said.
std::string WriteCompared(bool copy_range, const std::string& reference, const std::string& output,
                          bool* identical,
                          TextOutput::CopyAhead copy_ahead = TextOutput::kCopyAhead) {
  TempDir dir;
  WriteFile(dir.File("reference"), reference);
  Platform& platform = Platform::System();
  const std::unique_ptr<File> reference_file =
      nodex::OpenByName(platform, dir.File("reference").c_str(), Access::ReadOnly,
                        Creation::ExistingOnly, ShareMode::DenyNone);
  EXPECT_NE(reference_file, nullptr);
  std::unique_ptr<File> file =
      nodex::OpenByName(platform, dir.File("out").c_str(), Access::WriteOnly, Creation::NewInPlace,
                        ShareMode::DenyNone);
  EXPECT_NE(file, nullptr);
  if (!copy_range) file = std::make_unique<NoCopyRangeFile>(std::move(file));
  {
    TextOutput out(std::move(file), copy_ahead);
    EXPECT_EQ(out.CompareWith(reference_file.get()), 0);
    const std::string text = BareLineFeeds(output);
    // Pieces of an odd size, so that no write lines up with a buffer.
    constexpr std::size_t kPiece = 100003;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
      EXPECT_EQ(out.Write(text.data() + at, std::min(kPiece, text.size() - at)), 0);
    }
    const Comparison compared = out.EndComparison();
    EXPECT_NE(compared, Comparison::Failed);
    *identical = compared == Comparison::Identical;
    EXPECT_EQ(out.Close(), 0);
  }
  return ReadFile(dir.File("out"));
}

TEST(TextStreamCompare, ADifferenceAnywhereGivesTheWholeOutput) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  // Around the comparison's reads (64 KiB), the stream's buffer (512 KiB,
  // whose write-outs decide how much matched), the copy's block (256 KiB)
  // and the system copy's steps (8 MiB).
  const std::size_t sizes[] = {1,
                               64 * kKiB + 1,
                               256 * kKiB + 1,
                               512 * kKiB,
                               512 * kKiB + 1,
                               8 * kMiB,
                               8 * kMiB + 1,
                               8 * kMiB + 512 * kKiB + 1,
                               16 * kMiB + 300 * kKiB + 7};
  for (bool copy_range : {true, false}) {
    SCOPED_TRACE(copy_range ? "copied by the system" : "copied through a buffer");
    for (std::size_t size : sizes) {
      SCOPED_TRACE("size " + std::to_string(size));
      const std::string reference = CrLfText(size);
      bool identical = true;

      std::string last_differs = reference;
      last_differs.back() = 'y';
      EXPECT_TRUE(WriteCompared(copy_range, reference, last_differs, &identical) == last_differs);
      EXPECT_FALSE(identical);

      std::string first_differs = reference;
      first_differs.front() = 'y';
      EXPECT_TRUE(WriteCompared(copy_range, reference, first_differs, &identical) == first_differs);
      EXPECT_FALSE(identical);

      // The reference goes on where the output ends.
      const std::string shorter = reference.substr(0, size - 1);
      EXPECT_TRUE(WriteCompared(copy_range, reference, shorter, &identical) == shorter);
      EXPECT_FALSE(identical);

      // Equal: nothing written at all.
      EXPECT_EQ(WriteCompared(copy_range, reference, reference, &identical).size(), 0u);
      EXPECT_TRUE(identical);
    }
  }
}

TEST(TextStreamCompare, MatchedBytesCopiedAheadStillGiveTheWholeOutput) {
  constexpr std::size_t kMiB = std::size_t{1024} * 1024;
  // Copied ahead from 1 MiB on, every 3 MiB and a byte: a difference before
  // the first copy, between copies, and past several.
  const TextOutput::CopyAhead early{std::int64_t{1} * 1024 * 1024, 3 * 1024 * 1024 + 1};
  for (const std::size_t size : {kMiB - 1, 2 * kMiB, 9 * kMiB + 7, 17 * kMiB + 3}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string reference = CrLfText(size);
    bool identical = true;
    for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      SCOPED_TRACE("differs at " + std::to_string(at));
      std::string differs = reference;
      differs[at] = 'y';
      EXPECT_TRUE(WriteCompared(true, reference, differs, &identical, early) == differs);
      EXPECT_FALSE(identical);
    }
    const std::string shorter = reference.substr(0, size - 1);
    EXPECT_TRUE(WriteCompared(true, reference, shorter, &identical, early) == shorter);
    EXPECT_FALSE(identical);
    // Equal: what was copied ahead is the reference's start, and the
    // comparison still says so.
    const std::string copied = WriteCompared(true, reference, reference, &identical, early);
    EXPECT_TRUE(identical);
    EXPECT_TRUE(reference.compare(0, copied.size(), copied) == 0);
    // Nothing before the first step; past it, what the system copied (on
    // Windows it copies nothing between two files, and nothing goes ahead).
    if (size < 3 * kMiB) {
      EXPECT_TRUE(copied.empty());
    }
#if !defined(_WIN32)
    if (size >= 4 * kMiB) {
      EXPECT_FALSE(copied.empty());
    }
#endif
  }
}

// One line of the output: its text, and whether it is handed over as the
// line of the reference with the same number (WriteLineAsRead with where
// that line starts there) or as a line of the caller's own (WriteLine).
struct OutputLine {
  std::string text;
  bool as_read;
};

// A row holds no data: its output is built from the reference's lines
// inside the test, so that registering the rows costs nothing.
struct VouchedCase {
  const char* name;
  std::function<std::vector<OutputLine>(const std::vector<std::string>& reference)> output;
};

void PrintTo(const VouchedCase& c, std::ostream* os) { *os << c.name; }

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// `count` lines of `width` bytes, numbered.
std::vector<std::string> NumberedLines(std::size_t count, std::size_t width) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i);
    line.resize(width, '.');
    lines.push_back(line);
  }
  return lines;
}

// The output lines that hand over every line of `lines` as read, except
// those `own` picks, which are handed over as the caller's with `change`
// applied.
std::vector<OutputLine> AsRead(const std::vector<std::string>& lines,
                               const std::function<bool(std::size_t)>& own,
                               const std::function<std::string(const std::string&)>& change) {
  std::vector<OutputLine> output;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    output.push_back(own(i) ? OutputLine{change(lines[i]), false} : OutputLine{lines[i], true});
  }
  return output;
}

// The reference of every row, built on its first use: 20,000 lines of 98
// bytes and CR LF, about 2 MB, four buffers' worth.
const std::vector<std::string>& Many() {
  static const std::vector<std::string> many = NumberedLines(20000, 98);
  return many;
}

std::vector<VouchedCase> VouchedCases() {
  const auto same = [](const std::string& line) { return line; };
  const auto other = [](std::string line) {
    line.back() = '!';
    return line;
  };
  const auto longer = [](const std::string& line) { return line + "+"; };
  const auto none = [](std::size_t) { return false; };
  using Reference = const std::vector<std::string>&;
  return {
      {"AllAsReadIsItsOwnRewrite", [=](Reference many) { return AsRead(many, none, same); }},
      {"OwnLinesEqualToTheReference",
       [=](Reference many) {
         return AsRead(
             many, [](std::size_t i) { return i % 7 == 0; }, same);
       }},
      {"AnOwnLineDiffersInTheLastBuffer",
       [=](Reference many) {
         return AsRead(
             many, [](std::size_t i) { return i == 19990; }, other);
       }},
      {"TheLastLineIsOwnAndDiffers",
       [=](Reference many) {
         return AsRead(
             many, [](std::size_t i) { return i == 19999; }, other);
       }},
      {"AnOwnLineDiffersInTheFirstBuffer",
       [=](Reference many) {
         return AsRead(
             many, [](std::size_t i) { return i == 3; }, other);
       }},
      // More own lines in a buffer than the stream keeps spans for: the one
      // that differs comes after them.
      {"ADifferencePastTheLastSpan",
       [=](Reference many) {
         return AsRead(
             many, [](std::size_t i) { return i % 2 == 0; },
             [](const std::string& line) {
               return line.rfind("4001", 0) == 0 ? line + "!" : line;
             });
       }},
      // A longer line moves everything after it: lines handed over as read
      // no longer land where they stood, and must be compared.
      {"AnOwnLongerLineMovesTheRest",
       [=](Reference many) {
         return AsRead(
             many, [](std::size_t i) { return i == 10; }, longer);
       }},
      {"TheOutputEndsEarly",
       [=](Reference many) {
         std::vector<OutputLine> lines = AsRead(many, none, same);
         lines.pop_back();
         return lines;
       }},
  };
}

class TextStreamVouched : public ::testing::TestWithParam<VouchedCase> {};

// Hands `output` to `out` as a copy of the reference does: the lines as
// read one by one (WriteLineAsRead), or else in runs of up to 37 lines
// (WriteLinesAsRead), so that runs and own lines meet everywhere.
int HandOver(TextOutput& out, const std::vector<OutputLine>& output, bool in_runs) {
  std::int64_t source = 0;
  std::string run;
  std::int64_t run_source = 0;
  std::size_t run_lines = 0;
  const auto end_run = [&] {
    const int written = out.WriteLinesAsRead(run.data(), run.size(), run_source);
    run.clear();
    run_lines = 0;
    return written;
  };
  for (const OutputLine& line : output) {
    if (in_runs && line.as_read) {
      if (run.empty()) run_source = source;
      run += line.text + "\r\n";
      if (++run_lines == 37 && end_run() != 0) return -1;
    } else {
      if (!run.empty() && end_run() != 0) return -1;
      const int written = line.as_read
                              ? out.WriteLineAsRead(line.text.data(), line.text.size(), source)
                              : out.WriteLine(line.text.data(), line.text.size());
      if (written != 0) return -1;
    }
    source += static_cast<std::int64_t>(line.text.size()) + 2;
  }
  return run.empty() ? 0 : end_run();
}

// Lines handed over as read are taken for the reference's own bytes only
// where they land where they stood; the rest is compared as ever. The file
// ends as the whole output, or untouched when that equals the reference.
TEST_P(TextStreamVouched, ComparesWhatWasNotReadInPlace) {
  const std::vector<OutputLine> output = GetParam().output(Many());
  const std::string reference = CrLfLines(Many());
  std::string expected;
  for (const OutputLine& line : output) expected += line.text + "\r\n";

  for (const bool in_runs : {false, true}) {
    SCOPED_TRACE(in_runs ? "in runs" : "line by line");
    TempDir dir;
    WriteFile(dir.File("reference"), reference);
    Platform& platform = Platform::System();
    const std::unique_ptr<File> reference_file =
        nodex::OpenByName(platform, dir.File("reference").c_str(), Access::ReadOnly,
                          Creation::ExistingOnly, ShareMode::DenyNone);
    bool identical = false;
    {
      TextOutput out(nodex::OpenByName(platform, dir.File("out").c_str(), Access::WriteOnly,
                                       Creation::NewInPlace, ShareMode::DenyNone));
      ASSERT_EQ(out.CompareWith(reference_file.get()), 0);
      ASSERT_EQ(HandOver(out, output, in_runs), 0);
      const Comparison compared = out.EndComparison();
      ASSERT_NE(compared, Comparison::Failed);
      identical = compared == Comparison::Identical;
      EXPECT_EQ(out.Close(), 0);
    }
    const std::string file = ReadFile(dir.File("out"));
    if (expected == reference) {
      EXPECT_TRUE(identical);
      EXPECT_EQ(file.size(), 0u);
    } else {
      EXPECT_FALSE(identical);
      EXPECT_TRUE(file == expected)
          << "the file holds " << file.size() << " bytes of " << expected.size();
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<VouchedCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, TextStreamVouched, ::testing::ValuesIn(VouchedCases()), CaseName);

}  // namespace
}  // namespace kestrane
