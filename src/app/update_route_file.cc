#include "app/update_route_file.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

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
  for (std::int64_t line_number = 1;; ++line_number) {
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
      rewriter.RewriteLine(line, line_number);
      written = WriteLine(line, temporary);
    } else {
      written = WriteLineBytes(line, stored, temporary);
    }
    if (written == -1) return false;
  }
  return !routing.error();
}

// A pass that found the routing file or its temporary file replaced by a
// program outside the lock protocol starts again on the file as it now is,
// this many times in all.
constexpr int kMaxPasses = 3;

enum class PassResult { Done, Failed, StartOver };

PassResult Failed(RunReport* report, FileFailure failure) {
  report->failure = std::move(failure);
  return PassResult::Failed;
}

PassResult Failed(RunReport* report, const char* file, int code) {
  return Failed(report, FileFailure{file, FileError{FailureClass::Other, code}});
}

// The routing file's directory, held for one pass.
class HeldDirectory {
 public:
  explicit HeldDirectory(Platform& platform) : platform_(platform) {}
  ~HeldDirectory() { platform_.Close(placed.directory); }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  ResolvedName placed;

 private:
  Platform& platform_;
};

// Opens the routing stream, then the temporary stream, both in `directory`.
// A run never holds the routing file while it waits for the temporary file:
// a second run on the same routing file that did so would keep the first
// from replacing it while the first kept the second from its temporary
// file. route_name and temp_name name the two files in messages.
int OpenStreams(Platform& platform, int directory, const char* route_entry, const char* temp_entry,
                const char* route_name, const char* temp_name, std::unique_ptr<TextStream>* routing,
                std::unique_ptr<TextStream>* temporary, FileFailure* failure) {
  int route_retries = 0;
  int temp_retries = 0;
  for (;;) {
    FileError error;
    *routing =
        FopenWithRetry(platform, directory, route_entry, "rt", ShareMode::DenyWrite, 0, &error);
    const char* refused = route_name;
    int* retries = &route_retries;
    if (*routing != nullptr) {
      *temporary = FopenWithRetry(platform, directory, temp_entry, "wt", ShareMode::DenyReadWrite,
                                  0, &error);
      if (*temporary != nullptr) return 0;
      routing->reset();
      refused = temp_name;
      retries = &temp_retries;
    }
    if (error.failure_class != FailureClass::AccessDenied || *retries >= kRouteFileRetries) {
      *failure = FileFailure::AfterRetries(refused, error, *retries);
      return -1;
    }
    ++*retries;
    WaitBeforeRetry(platform);
  }
}

PassResult RunPass(Platform& platform, const char* route_name, const char* nodelist_base,
                   RunReport* report) {
  // A routing file that is a symbolic link stays one: its target is
  // rewritten, with the temporary file beside the target. Everything below
  // happens in the directory found here, never by the name again.
  HeldDirectory directory(platform);
  ResolvedName& placed = directory.placed;
  FileError error;
  if (platform.Resolve(kWorkingDirectory, route_name, LastLink::Followed, &placed, &error) != 0) {
    return Failed(report, FileFailure{placed.name(), error});
  }
  const std::string route_path = placed.name();
  const char* route = route_path.c_str();  // the routing file, as messages name it
  // The temporary file lies beside the routing file: ROUTE.CFG gives ROUTE.TMP.
  char temp[kNameBufferSize];
  char temp_entry[kNameBufferSize];
  if (DeriveName(route, ".TMP", ExtensionRule::Replace, temp) != 0 ||
      DeriveName(placed.entry.c_str(), ".TMP", ExtensionRule::Replace, temp_entry) != 0) {
    return Failed(report, route, kErrorNameTooLong);
  }
  const char* route_entry = placed.entry.c_str();
  if (std::strcmp(temp_entry, route_entry) == 0) {
    FileFailure failure{route, FileError{}};
    failure.detail = "named like its own temporary file; rename the routing file";
    return Failed(report, failure);
  }

  std::unique_ptr<TextStream> routing;
  std::unique_ptr<TextStream> temporary;
  FileFailure failure;
  if (OpenStreams(platform, placed.directory, route_entry, temp_entry, route, temp, &routing,
                  &temporary, &failure) != 0) {
    return Failed(report, std::move(failure));
  }
  // The copy takes the routing file's owner and access before anything is
  // written into it: a private routing file must not become readable
  // through its rewrite.
  if (platform.CopyAccess(routing->handle(), temporary->handle(), &error) != 0) {
    return Failed(report, FileFailure{temp, error});
  }
  // Nothing is written while the copy equals the routing file; an hourly
  // run on an unchanged nodelist writes nothing at all.
  (void)temporary->CompareWith(routing->handle());

  bool copied = false;
  {
    HubLineRewriter rewriter(platform);
    if (rewriter.Open(nodelist_base) != 0) return Failed(report, rewriter.failure());
    std::unique_ptr<char[]> line(new (std::nothrow) char[kLineBufferSize]);
    if (line == nullptr) return Failed(report, route, kErrorNoMemory);
    copied = CopyLines(*routing, *temporary, rewriter, line.get());
    rewriter.Finish();
    // A read error of the nodelist cut lists short: no rewrite to keep.
    if (rewriter.read_failed()) return Failed(report, rewriter.read_failure());
    report->warnings = rewriter.TakeWarnings();
    // The rewriter goes here, closing the nodelist index and releasing its
    // busy flag before the routing file is touched.
  }
  if (!copied) {
    if (routing->error()) return Failed(report, FileFailure{route, routing->failure()});
    return Failed(report, FileFailure{temp, temporary->failure()});
  }

  bool identical = false;
  if (temporary->EndComparison(&identical) != 0) {
    return Failed(report, FileFailure{temp, temporary->failure()});
  }
  int temp_held = temporary->ReleaseHandle();
  int route_held = routing->ReleaseHandle();
  if (identical) {
    // The routing file stays as it is: same file, same time stamps.
    platform.RemoveAt(placed.directory, temp_entry, &temp_held, nullptr);
    platform.Close(temp_held);
    platform.Close(route_held);
    return PassResult::Done;
  }

  // The copy must be on the disk before it takes the routing file's name,
  // so that a crash leaves either the old file or the complete new one.
  // Both files stay held up to the replace: no program that keeps the lock
  // protocol can change or replace the routing file after it was read.
  PassResult result = PassResult::Done;
  if (platform.Sync(temp_held, &error) != 0) {
    result = Failed(report, FileFailure{temp, error});
  } else if (ReplaceWithRetry(platform, placed.directory, temp_entry, &temp_held, route_entry,
                              &route_held, kRouteFileRetries, &error) != 0) {
    // A program outside the protocol replaced one of the two files: what
    // was read is no longer the routing file, or what was written is no
    // longer the copy.
    result = error.code == kErrorMoved
                 ? PassResult::StartOver
                 : Failed(report, FileFailure::AfterRetries(route, error, kRouteFileRetries));
  }
  platform.Close(temp_held);
  platform.Close(route_held);
  return result;
}

}  // namespace

int UpdateRouteFile(Platform& platform, const char* route_name, const char* nodelist_base,
                    RunReport* report) {
  report->route_name = route_name;
  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    report->warnings.clear();
    switch (RunPass(platform, route_name, nodelist_base, report)) {
      case PassResult::Done:
        return 0;
      case PassResult::Failed:
        return -1;
      case PassResult::StartOver:
        break;
    }
  }
  report->failure = FileFailure{route_name, FileError{FailureClass::Other, kErrorMoved}};
  report->failure.detail = "replaced by another program during each of " +
                           std::to_string(kMaxPasses) + " passes; gave up";
  return -1;
}

}  // namespace kestrane
