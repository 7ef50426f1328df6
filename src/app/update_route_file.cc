#include "app/update_route_file.h"

#include <cstring>
#include <memory>
#include <new>

#include "app/hub_line_rewriter.h"
#include "support/file_name.h"
#include "support/file_replace.h"
#include "support/shared_open.h"
#include "support/text_stream.h"

namespace kestrane {

namespace {

// Only a line whose first word may be "DEFINE" can be a hub definition line;
// every other line is copied as read without a look at its text.
bool MayBeHubLine(const char* line, std::size_t length) {
  const char* end = line + length;
  while (line < end && (*line == ' ' || *line == '\t')) ++line;
  return line < end && (*line == 'D' || *line == 'd');
}

// The copy loop. false when a line could not be written or the routing file
// could not be read to its end.
bool CopyLines(TextStream& routing, TextStream& temporary, HubLineRewriter& rewriter, char* line) {
  for (;;) {
    // Most lines go from the routing file's buffer to the temporary file's
    // without a stop in the line buffer.
    std::size_t length = 0;
    if (const char* plain = routing.PeekPlainLine(&length);
        plain != nullptr && !MayBeHubLine(plain, length)) {
      if (WriteLineBytes(plain, length, temporary) == -1) return false;
      routing.TakePeekedLine();
      continue;
    }

    std::size_t stored = 0;
    LineRead how = ReadLineBytes(line, kLineBufferSize, routing, &stored);
    if (how == LineRead::End) break;
    int written;
    if (how == LineRead::Partial) {
      // Too long for the line buffer: carried whole, as read, never cut.
      written = temporary.Write(line, stored);
      if (written == 0) written = CopyLineRest(routing, temporary);
      if (written == 0) written = temporary.Write("\n", 1);
    } else if (MayBeHubLine(line, stored) && std::memchr(line, '\0', stored) == nullptr) {
      // A line holding a zero byte is no text the rewrite could handle; it
      // takes the branch below and is copied whole.
      rewriter.RewriteLine(line);
      written = WriteLine(line, temporary);
    } else {
      written = WriteLineBytes(line, stored, temporary);
    }
    if (written == -1) return false;
  }
  return !routing.error();
}

}  // namespace

int UpdateRouteFile(Platform& platform, const char* route_name, const char* nodelist_base) {
  std::unique_ptr<TextStream> routing =
      FopenWithRetry(platform, route_name, "rt", ShareMode::DenyWrite, kRouteFileRetries, nullptr);
  if (routing == nullptr) return -1;

  // The temporary file lies beside the routing file: ROUTE.CFG gives ROUTE.TMP.
  char temp_name[kNameBufferSize];
  if (DeriveName(route_name, ".TMP", ExtensionRule::Replace, temp_name) != 0) return -1;
  // A routing file that is itself named *.TMP would be its own temporary
  // file; the share modes would refuse that open for the whole wait.
  if (std::strcmp(temp_name, route_name) == 0) return -1;

  std::unique_ptr<TextStream> temporary = FopenWithRetry(
      platform, temp_name, "wt", ShareMode::DenyReadWrite, kRouteFileRetries, nullptr);
  if (temporary == nullptr) return -1;
  // The copy takes the routing file's owner and access before anything is
  // written into it: a private routing file must not become readable
  // through its rewrite.
  if (platform.CopyAccess(routing->handle(), temporary->handle(), nullptr) != 0) return -1;

  bool copied = false;
  {
    HubLineRewriter rewriter(platform);
    if (rewriter.Open(nodelist_base) != 0) return -1;
    std::unique_ptr<char[]> line(new (std::nothrow) char[kLineBufferSize]);
    if (line == nullptr) return -1;
    copied = CopyLines(*routing, *temporary, rewriter, line.get());
    // The rewriter goes here, closing the nodelist index and releasing its
    // busy flag before the routing file is touched.
  }

  // The copy must be on the disk before it takes the routing file's name, so
  // that a crash leaves either the old file or the complete new one.
  if (copied && temporary->Sync() != 0) copied = false;
  if (temporary->Close() != 0) copied = false;
  temporary.reset();
  routing->Close();
  routing.reset();
  if (!copied) return -1;

  int no_hold = -1;
  int also_no_hold = -1;
  return ReplaceWithRetry(platform, temp_name, &no_hold, route_name, &also_no_hold,
                          kRouteFileRetries, nullptr);
}

}  // namespace kestrane
