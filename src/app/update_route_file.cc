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
#include "support/text_input.h"
#include "support/text_output.h"

namespace kestrane {

namespace {

// Only a line whose first word may be "DEFINE" can be a hub definition line;
// every other line is copied as read without a look at its text.
bool MayBeHubLine(const char* line, std::size_t length) {
  const char* end = line + length;
  while (line < end && (*line == ' ' || *line == '\t')) ++line;
  return line < end && (*line == 'D' || *line == 'd');
}

// What a run does after each line it copied: nothing. A preview marks where
// the line's source ends (RoutePreview::LineCopied).
struct NoPreview {
  void LineCopied(std::int64_t /*consumed*/) {}
};

// The copy loop. false when a line could not be written or the routing file
// could not be read to its end. It stops early, as done, when the nodelist
// proves not to be one snapshot, for the pass to find out.
template <class Preview>
bool CopyLines(TextInput& routing, TextOutput& temporary, HubLineRewriter& rewriter, char* line,
               Preview& preview) {
  for (std::int64_t line_number = 1;; ++line_number) {
    // Most lines go from the routing file's buffer to the temporary file's
    // without a stop in the line buffer.
    std::size_t length = 0;
    if (const char* plain = routing.PeekPlainLine(&length);
        plain != nullptr && !MayBeHubLine(plain, length)) {
      if (temporary.WriteLine(plain, length) == -1) return false;
      routing.TakePeekedLine();
      preview.LineCopied(routing.consumed());
      continue;
    }

    std::size_t stored = 0;
    LineRead how = routing.ReadLine(line, kLineBufferSize, &stored);
    if (how == LineRead::End) break;
    int written;
    if (how == LineRead::Partial) {
      // Too long for the line buffer: carried whole, as read, never cut.
      written = temporary.Write(line, stored);
      if (written == 0) written = routing.CopyLineRest(temporary);
      if (written == 0) written = temporary.Write("\n", 1);
    } else if (MayBeHubLine(line, stored) && std::memchr(line, '\0', stored) == nullptr) {
      // A line holding a zero byte is no text the rewrite could handle; it
      // takes the branch below and is copied whole.
      rewriter.RewriteLine(line, line_number);
      // The nodelist proved not to be one snapshot: this copy is not kept.
      if (rewriter.snapshot_broken()) return true;
      written = temporary.WriteLine(line, std::strlen(line));
    } else {
      written = temporary.WriteLine(line, stored);
    }
    if (written == -1) return false;
    preview.LineCopied(routing.consumed());
  }
  return !routing.error();
}

// A pass that found the routing file or its temporary file replaced by a
// program outside the lock protocol starts again on the file as it now is,
// this many times in all.
constexpr int kMaxPasses = 3;

enum class PassResult {
  Done,
  Failed,
  StartOver,  // the routing or the temporary file was replaced outside the protocol
  Wait,       // another process holds what the pass needs: wait a second, holding nothing
};

PassResult Failed(RunReport* report, FileFailure failure) {
  report->failure = std::move(failure);
  return PassResult::Failed;
}

PassResult Failed(RunReport* report, const char* file, int code) {
  return Failed(report, FileFailure{file, FileError{FailureClass::Other, code}});
}

// What a run keeps across its passes.
struct RunState {
  explicit RunState(Platform& platform) : rewriter(platform) {}

  HubLineRewriter rewriter;  // one for the run, so that the nodelist's waits add up
  int route_retries = 0;     // opens of the routing file refused by a hold
  int temp_retries = 0;      // the same for the temporary file
};

// The names of one pass: the routing file's directory, held for the pass,
// and the routing file and its temporary file in it.
class PassNames {
 public:
  explicit PassNames(Platform& platform) : platform_(platform) {}
  ~PassNames() { platform_.Close(placed_.directory); }
  PassNames(const PassNames&) = delete;
  PassNames& operator=(const PassNames&) = delete;

  // Resolves route_name. A routing file that is a symbolic link stays one:
  // its target is rewritten, with the temporary file beside the target.
  // Everything else the pass does happens in the directory found here,
  // never by the name again. 0, or -1 with *failure.
  int Resolve(const char* route_name, FileFailure* failure) {
    FileError error;
    if (platform_.Resolve(kWorkingDirectory, route_name, LastLink::Followed, &placed_, &error) !=
        0) {
      *failure = FileFailure::Unresolved(placed_, error);
      return -1;
    }
    route_ = placed_.name();
    // The temporary file lies beside the routing file: ROUTE.CFG gives ROUTE.TMP.
    if (DeriveName(route_.c_str(), ".TMP", ExtensionRule::Replace, temp_) != 0 ||
        DeriveName(placed_.entry.c_str(), ".TMP", ExtensionRule::Replace, temp_entry_) != 0) {
      *failure = FileFailure{route_, FileError{FailureClass::Other, kErrorNameTooLong}};
      return -1;
    }
    if (SameEntryName(placed_.entry.c_str(), temp_entry_)) {
      *failure = FileFailure{route_, FileError{}};
      failure->detail = "named like its own temporary file; rename the routing file";
      return -1;
    }
    return 0;
  }

  int directory() const { return placed_.directory; }
  const char* route_entry() const { return placed_.entry.c_str(); }
  const char* temp_entry() const { return temp_entry_; }
  // The two files as messages name them.
  const char* route() const { return route_.c_str(); }
  const char* temp() const { return temp_; }

  // The failure of an act on `file` in the directory, after `retries`
  // retries (or none): when another program kept the directory's lock, the
  // directory is what was held, and it is named.
  FileFailure FailureOf(const char* file, const FileError& error, int retries = -1) const {
    FileFailure failure =
        retries >= 0 ? FileFailure::AfterRetries(file, error, retries) : FileFailure{file, error};
    if (error.code == kErrorDirectoryHeld) failure.file = placed_.directory_name();
    return failure;
  }

 private:
  Platform& platform_;
  ResolvedName placed_;  // the routing file's directory (held) and name in it
  std::string route_;
  char temp_[kNameBufferSize] = {};
  char temp_entry_[kNameBufferSize] = {};
};

// Ends the hold of the temporary file and removes it: a pass that waits
// leaves nothing behind of its own. A preview has none.
void RemoveTemporary(Platform& platform, const PassNames& names, TextOutput* temporary) {
  if (temporary == nullptr) return;
  int held = temporary->ReleaseHandle();
  platform.RemoveAt(names.directory(), names.temp_entry(), &held, nullptr);
  platform.Close(held);
}

// A refused open of `file`: a hold is waited for, once a second up to
// kRouteFileRetries times across the run; anything else fails the run.
PassResult Refused(const PassNames& names, const char* file, const FileError& error, int* retries,
                   RunReport* report) {
  if (error.failure_class != FailureClass::AccessDenied) {
    return Failed(report, names.FailureOf(file, error));
  }
  if (*retries >= kRouteFileRetries) return Failed(report, names.FailureOf(file, error, *retries));
  ++*retries;
  return PassResult::Wait;
}

// Keeps the run's nodelist open for one pass; lets go of it when the pass
// ends, however it ends.
class NodelistHold {
 public:
  explicit NodelistHold(HubLineRewriter& rewriter) : rewriter_(rewriter) {}
  ~NodelistHold() { rewriter_.Close(); }
  NodelistHold(const NodelistHold&) = delete;
  NodelistHold& operator=(const NodelistHold&) = delete;

 private:
  HubLineRewriter& rewriter_;
};

// One pass. The routing file is taken first, then the temporary file, then
// the nodelist. Whenever another process holds one of them, the pass lets
// go of the two files and the run waits a second before the next pass:
// waiting for one file keeps nobody from another (a compiler's hold of the
// nodelist no writer of the routing file; a second run that waits for the
// temporary file not the first run's replace). Each pass takes the routing
// file anew, with its checks, and reads it from its start.
//
// A preview reads and checks all that a run does, but opens no temporary
// file: the rewrite goes to the preview, which compares it with the routing
// file, and the pass ends before anything would be replaced.
PassResult RunPass(Platform& platform, const char* route_name, const char* nodelist_base,
                   RunMode mode, RunState& run, RunReport* report) {
  const bool previewing = mode == RunMode::Preview;
  PassNames names(platform);
  FileFailure failure;
  if (names.Resolve(route_name, &failure) != 0) return Failed(report, std::move(failure));

  FileError error;
  std::unique_ptr<TextInput> routing = FopenWithRetry<TextInput>(
      platform, names.directory(), names.route_entry(), ShareMode::DenyWrite, &error);
  if (routing == nullptr) {
    // Nothing of the nodelist either (a busy flag kept from an earlier
    // pass's wait for the nodelist files) while the routing file is waited for.
    run.rewriter.Close();
    return Refused(names, names.route(), error, &run.route_retries, report);
  }
  // A routing file this user may not write is not replaced, even where the
  // directory would let the replace through: no wait changes that.
  if (platform.CheckWritableAt(names.directory(), names.route_entry(), &error) != 0) {
    run.rewriter.Close();
    return Failed(report, FileFailure{names.route(), error});
  }
  std::unique_ptr<TextOutput> temporary;
  std::unique_ptr<RoutePreview> preview;
  if (previewing) {
    preview = std::make_unique<RoutePreview>(platform, routing->handle(), report->route_name);
  } else {
    temporary = FopenWithRetry<TextOutput>(platform, names.directory(), names.temp_entry(),
                                           ShareMode::DenyReadWrite, &error);
    if (temporary == nullptr) {
      run.rewriter.Close();
      return Refused(names, names.temp(), error, &run.temp_retries, report);
    }
  }

  switch (run.rewriter.TryOpen(nodelist_base)) {
    case NodelistIndex::Attempt::Done:
      break;
    case NodelistIndex::Attempt::Busy:
      // The nodelist keeps what its wait needs (the busy flag while a holder
      // of its files is waited for, nothing while the flag is); the pass
      // lets go of its two files, the new one removed again.
      RemoveTemporary(platform, names, temporary.get());
      return PassResult::Wait;
    case NodelistIndex::Attempt::Failed:
      return Failed(report, run.rewriter.failure());
  }
  NodelistHold nodelist(run.rewriter);

  AccessLost lost;
  if (!previewing) {
    // The copy takes the routing file's owner and access before anything is
    // written into it: a private routing file must not become readable
    // through its rewrite.
    if (platform.CopyAccess(routing->handle(), temporary->handle(), &lost, &error) != 0) {
      return Failed(report, FileFailure{names.temp(), error});
    }
    // Nothing is written while the copy equals the routing file; an hourly
    // run on an unchanged nodelist writes nothing at all.
    (void)temporary->CompareWith(routing->handle());
  }
  TextOutput& output = previewing ? preview->output() : *temporary;

  std::unique_ptr<char[]> line(new (std::nothrow) char[kLineBufferSize]);
  if (line == nullptr) return Failed(report, names.route(), kErrorNoMemory);
  NoPreview no_preview;
  const bool copied = previewing
                          ? CopyLines(*routing, output, run.rewriter, line.get(), *preview)
                          : CopyLines(*routing, output, run.rewriter, line.get(), no_preview);
  run.rewriter.Finish();
  // A read error of the nodelist cut lists short: no rewrite to keep.
  if (run.rewriter.read_failed()) return Failed(report, run.rewriter.read_failure());
  if (!copied) {
    if (routing->error()) return Failed(report, FileFailure{names.route(), routing->failure()});
    return Failed(report, FileFailure{names.temp(), output.failure()});
  }
  switch (run.rewriter.EndReading()) {
    case NodelistIndex::Attempt::Done:
      break;
    case NodelistIndex::Attempt::Busy:
      // The nodelist changed under the copy: it goes, and the next pass
      // starts again once the writer is through.
      RemoveTemporary(platform, names, temporary.get());
      return PassResult::Wait;
    case NodelistIndex::Attempt::Failed:
      return Failed(report, run.rewriter.failure());
  }
  report->warnings = run.rewriter.TakeWarnings();
  report->hub_lines = run.rewriter.counts();
  // The nodelist index is closed and its busy flag released before the
  // routing file is touched.
  run.rewriter.Close();
  if (previewing) {
    if (preview->Finish(&report->preview, &failure) != 0) return Failed(report, std::move(failure));
    return PassResult::Done;
  }

  const Comparison compared = temporary->EndComparison();
  if (compared == Comparison::Failed) {
    return Failed(report, FileFailure{names.temp(), temporary->failure()});
  }
  int temp_held = temporary->ReleaseHandle();
  int route_held = routing->ReleaseHandle();
  if (compared == Comparison::Identical) {
    // The routing file stays as it is: same file, same time stamps.
    platform.RemoveAt(names.directory(), names.temp_entry(), &temp_held, nullptr);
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
    result = Failed(report, FileFailure{names.temp(), error});
  } else if (ReplaceWithRetry(platform, names.directory(), names.temp_entry(), &temp_held,
                              names.route_entry(), &route_held, kRouteFileRetries, &error) != 0) {
    // A program outside the protocol replaced one of the two files: what
    // was read is no longer the routing file, or what was written is no
    // longer the copy.
    result = error.code == kErrorMoved
                 ? PassResult::StartOver
                 : Failed(report, names.FailureOf(names.route(), error, kRouteFileRetries));
  }
  platform.Close(temp_held);
  platform.Close(route_held);
  if (result == PassResult::Done) {
    report->replaced = true;
    report->access_lost = lost;
  }
  return result;
}

}  // namespace

int UpdateRouteFile(Platform& platform, const char* route_name, const char* nodelist_base,
                    RunReport* report, RunMode mode) {
  report->route_name = route_name;
  report->nodelist_base = nodelist_base;
  RunState run(platform);
  for (int passes = 0;;) {
    report->warnings.clear();
    report->hub_lines = {};
    report->access_lost = AccessLost{};
    switch (RunPass(platform, route_name, nodelist_base, mode, run, report)) {
      case PassResult::Done:
        return 0;
      case PassResult::Failed:
        return -1;
      case PassResult::Wait:
        WaitBeforeRetry(platform);
        continue;
      case PassResult::StartOver:
        if (++passes < kMaxPasses) continue;
        break;
    }
    report->failure = FileFailure{route_name, FileError{FailureClass::Other, kErrorMoved}};
    report->failure.detail = "replaced by another program during each of " +
                             std::to_string(kMaxPasses) + " passes; gave up";
    return -1;
  }
}

}  // namespace kestrane
