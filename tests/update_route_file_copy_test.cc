// The pass's copy of the routing file, line by line through the text
// streams, on the real pass: what each line becomes, lines of every length
// across read-ahead boundaries wherever the reads end, and a routing file
// that is its own rewrite, read once and left as it is.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/update_route_file.h"
#include "support/file_failure.h"
#include "support/text/output.h"
#include "testutil/big_text.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using namespace std::string_literals;

const std::string kCtrlZ = "\x1a";

// How the reads of the routing file are cut: as many bytes as asked,
// `piece` at most, or 1, 2, ... 97 in turn (cycle), so that every position
// of the file can be a read-ahead boundary.
struct Reads {
  std::size_t piece = 0;
  bool cycle = false;
};

// Counts waits as CountingPlatform does, on a clock an hour ahead (the
// nodelist has stood still), and cuts the reads of the routing file as
// `reads` says, counting the bytes read from it.
class RoutingReadsPlatform : public CountingPlatform {
 public:
  explicit RoutingReadsPlatform(Reads reads) : reads_(reads) {
    clock_ahead = std::int64_t{3600} * 1000000000;
  }

  int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    if (CountingPlatform::Resolve(from, name, last, placed, error) != 0) return -1;
    placed->directory = std::make_unique<CutDirectory>(std::move(placed->directory), *this);
    return 0;
  }

  std::int64_t routing_bytes_read = 0;

 private:
  class CutFile final : public ForwardingFile {
   public:
    CutFile(std::unique_ptr<File> inner, RoutingReadsPlatform& platform)
        : ForwardingFile(std::move(inner)), platform_(platform), reads_(platform.reads_) {}
    std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                        FileError* error) override {
      if (reads_.cycle) reads_.piece = reads_.piece % 97 + 1;
      if (reads_.piece > 0 && count > reads_.piece) count = reads_.piece;
      const std::int64_t got = ForwardingFile::ReadAt(buffer, count, offset, error);
      if (got > 0) platform_.routing_bytes_read += got;
      return got;
    }

   private:
    RoutingReadsPlatform& platform_;
    Reads reads_;
  };
  class CutDirectory final : public ForwardingDirectory {
   public:
    CutDirectory(std::unique_ptr<Directory> inner, RoutingReadsPlatform& platform)
        : ForwardingDirectory(std::move(inner)), platform_(platform) {}
    std::unique_ptr<File> Open(const char* entry, Access access, Creation creation, ShareMode share,
                               FileError* error) override {
      std::unique_ptr<File> file = ForwardingDirectory::Open(entry, access, creation, share, error);
      if (file == nullptr || std::string(entry) != "ROUTE.CFG") return file;
      return std::make_unique<CutFile>(std::move(file), platform_);
    }

   private:
    RoutingReadsPlatform& platform_;
  };

  Reads reads_;
};

// One run of the pass on `route` as the routing file; the report.
RunReport RunOn(const RouteFixture& fixture, const std::string& route,
                RoutingReadsPlatform& platform) {
  fixture.WriteRoute(route);
  RunReport report;
  EXPECT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report), 0)
      << DescribeFailure(report.failure);
  EXPECT_EQ(platform.waits, 0);
  return report;
}

TEST(PassCopy, EachLineAsTheInputRulesDeliverItWithCrLf) {
  struct Case {
    const char* name;
    std::string route;
    std::string copy;
  };
  const Case cases[] = {
      {"empty file", "", ""},
      {"bare line feeds", "a\nb\n", "a\r\nb\r\n"},
      {"carriage return and line feed", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"two carriage returns before the line feed", "ab\r\r\n", "ab\r\r\n"},
      {"last line without line feed", "a\nlast", "a\r\nlast\r\n"},
      {"Ctrl-Z after the last line end", "a\r\n" + kCtrlZ, "a\r\n"},
      {"Ctrl-Z at the start of a line", "a\r\n" + kCtrlZ + "b\r\n", "a\r\n"},
      {"a zero byte", "a\0b\nc\n"s, "a\0b\r\nc\r\n"s},
      {"a hub line among them", "; x\n"s + kOneHubLine + "y\n",
       "; x\r\n"s + kOneHubRewritten + "y\r\n"},
      // Lines the copy passes in runs, and what ends a run.
      {"a hub line among CR LF lines", "; x\r\n; y\r\n"s + kOneHubLine + "z\r\n",
       "; x\r\n; y\r\n"s + kOneHubRewritten + "z\r\n"},
      {"an indented hub line", "; x\r\n \t"s + kOneHubLine + "z\r\n",
       "; x\r\n \t"s + kOneHubRewritten + "z\r\n"},
      {"a hub line in lower case among LF lines", "; x\n; y\ndefine hub1 2:280/100\nz\n",
       "; x\r\n; y\r\ndefine hub1 2:280/100 101 102\r\nz\r\n"},
      {"DEFINE lines of no hub", "; x\r\nDEFINE GROUP1 2:280/100\r\nDEFINE\r\n",
       "; x\r\nDEFINE GROUP1 2:280/100\r\nDEFINE\r\n"},
      {"CR LF, then LF, then CR LF lines", "a\r\nb\r\nc\nd\ne\r\nf\r\n",
       "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n"},
      {"a lone carriage return after CR LF lines", "a\r\nb\r\nc\rd\r\ne\r\n",
       "a\r\nb\r\ncd\r\ne\r\n"},
      {"a Ctrl-Z after CR LF lines", "a\r\nb\r\nc" + kCtrlZ + "d\r\ne\r\n", "a\r\nb\r\nc\r\ne\r\n"},
      {"CR LF lines, the last without its end", "a\r\nb\r\nc", "a\r\nb\r\nc\r\n"},
      {"CR LF lines, a carriage return at the end", "a\r\nb\r\nc\r", "a\r\nb\r\nc\r\n"},
  };
  for (const Case& c : cases) {
    for (const Reads reads : {Reads{}, Reads{1}, Reads{0, true}}) {
      SCOPED_TRACE(std::string(c.name) + (reads.piece == 1 ? ", 1-byte reads"
                                          : reads.cycle    ? ", reads of 1 to 97 bytes"
                                                           : ""));
      RouteFixture fixture;
      RoutingReadsPlatform platform(reads);
      RunOn(fixture, c.route, platform);
      EXPECT_EQ(fixture.Route(), c.copy);
    }
  }
}

TEST(PassCopy, WarningsNameTheirLinesAfterRunsOfPlainLines) {
  // Lines 1-4 CR LF, 5-7 LF: runs of both kinds before the lines warned of.
  const std::string route =
      "; 1\r\n; 2\r\n; 3\r\n; 4\r\n; 5\n; 6\n; 7\nDEFINE HUB9 2:280/999\r\na\rb\r\n; 10\r\n"
      "DEFINE HUB9 2:280/998\n";
  for (const Reads reads : {Reads{}, Reads{0, true}}) {
    SCOPED_TRACE(reads.cycle ? "reads of 1 to 97 bytes" : "whole reads");
    RouteFixture fixture;
    RoutingReadsPlatform platform(reads);
    const RunReport report = RunOn(fixture, route, platform);
    ASSERT_EQ(report.warnings.size(), 3u);
    EXPECT_EQ(report.warnings[0].line, 8);
    EXPECT_EQ(report.warnings[1].kind, HubLineWarning::Kind::LoneCarriageReturn);
    EXPECT_EQ(report.warnings[1].line, 9);
    EXPECT_EQ(report.warnings[2].line, 11);
  }
}

TEST(PassCopy, CarriesEveryLineWholeAcrossReadAheadBoundaries) {
  // Lines of up to 80,000 bytes, most of them plain, some longer than the
  // line buffer.
  const BigText big = MakeBigText(false);
  std::string expected;
  for (const std::string& line : big.lines) expected += line + "\r\n";
  for (const Reads reads : {Reads{}, Reads{0, true}}) {
    SCOPED_TRACE(reads.cycle ? "reads of 1 to 97 bytes" : "whole reads");
    RouteFixture fixture;
    RoutingReadsPlatform platform(reads);
    const RunReport report = RunOn(fixture, big.raw, platform);
    EXPECT_TRUE(report.replaced);
    EXPECT_TRUE(fixture.Route() == expected)
        << "the rewrite holds " << fixture.Route().size() << " bytes of " << expected.size();
  }
}

TEST(PassCopy, AnUpToDateRoutingFileIsReadOnceAndLeftAsItIs) {
  // 20,000 lines of 98 bytes and CR LF: about 2 MB, four buffers' worth of
  // the temporary file's comparison; among them lines that stop a run of
  // plain lines without changing: DEFINE lines of no hub, indented ones,
  // and the hub line as its rewrite has it.
  std::string route;
  for (int i = 0; i < 20000; ++i) {
    std::string line = std::to_string(i);
    if (i % 17 == 0) line.insert(0, "DEFINE GROUP");
    if (i % 23 == 0) line.insert(0, "\t");
    line.resize(98, '.');
    route += line + "\r\n";
    if (i % 1000 == 999) route += kOneHubRewritten;
  }
  RouteFixture fixture;
  RoutingReadsPlatform platform(Reads{});
  const RunReport report = RunOn(fixture, route, platform);
  EXPECT_FALSE(report.replaced);
  EXPECT_TRUE(fixture.Route() == route);
  EXPECT_FALSE(nodex::Exists(fixture.temp()));
  // Lines copied as read, where they stood, are not read again for the
  // comparison: the line that straddles two of the routing file's
  // read-aheads either, which is read on into the same buffer.
  EXPECT_EQ(platform.routing_bytes_read, static_cast<std::int64_t>(route.size()));
}

}  // namespace
}  // namespace kestrane::test
