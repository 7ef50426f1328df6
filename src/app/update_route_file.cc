#include "app/update_route_file.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/copy_lines.h"
#include "app/hub_line_rewriter.h"
#include "app/pass_names.h"
#include "nodelist/nodelist_file_of.h"
#include "support/file_name.h"
#include "support/file_replace.h"
#include "support/message_text.h"
#include "support/shared_open.h"
#include "support/text/input.h"
#include "support/text/output.h"

namespace kestrane {

namespace {

// The warnings of the copy and of the rewrite, in the order of their lines;
// of one line, the copy's first.
std::vector<HubLineWarning> ByLine(const std::vector<HubLineWarning>& copy,
                                   const std::vector<HubLineWarning>& rewrite) {
  std::vector<HubLineWarning> all;
  all.reserve(copy.size() + rewrite.size());
  std::merge(copy.begin(), copy.end(), rewrite.begin(), rewrite.end(), std::back_inserter(all),
             [](const HubLineWarning& a, const HubLineWarning& b) { return a.line < b.line; });
  return all;
}

// A pass that found the routing file or its temporary file replaced by a
// program outside the lock protocol starts again on the file as it now is,
// this many times in all.
constexpr int kMaxPasses = 3;

enum class [[nodiscard]] PassResult{
    Done, Failed,
    StartOver,  // the routing or the temporary file was replaced outside the protocol
    Wait,       // another process holds what the pass needs: wait a second, holding nothing
};

// What a run keeps across its passes.
struct RunState {
  RunState(Platform& platform, RunMode mode)
      : nodelist(platform,
                 mode == RunMode::Preview ? BusyFlag::Use::ChangeNothing : BusyFlag::Use::Run) {}

  NodelistIndex nodelist;  // one for the run, so that its waits add up across the passes
  Attempts route_opens = Attempts::Retries(kRouteFileRetries);  // of the routing file
  Attempts temp_opens = Attempts::Retries(kRouteFileRetries);   // of the temporary file
};

// One pass, as its steps. The routing file is taken first, then the
// temporary file, then the nodelist. Whenever another process holds one of
// them, the pass lets go of the two files and the run waits a second before
// the next pass: waiting for one file keeps nobody from another (a
// compiler's hold of the nodelist no writer of the routing file; a second
// run that waits for the temporary file not the first run's replace). Each
// pass takes the routing file anew, with its checks, and reads it from its
// start.
//
// A preview reads and checks all that a run does, but opens no temporary
// file: the rewrite goes to the preview, which compares it with the routing
// file, and the pass ends before anything would be replaced.
//
// Each step either lets the pass go on (nullopt) or ends it with a result.
class Pass {
 public:
  using Step = std::optional<PassResult>;

  Pass(Platform& platform, RunMode mode, RunState& run, RunReport* report)
      : platform_(platform),
        previewing_(mode == RunMode::Preview),
        run_(run),
        report_(report),
        names_(platform) {}
  // However the pass ends, its temporary file does not outlive it, unless
  // it took the routing file's name; then the nodelist is let go of, before
  // the routing file, unless the pass waits for the nodelist, which keeps
  // what its wait needs (the busy flag while a holder of its files is
  // waited for). A pass that waits for one of its own files lets go of a
  // busy flag kept from an earlier pass too.
  ~Pass() {
    RemoveTemporary();
    if (!nodelist_waits_) run_.nodelist.Close();
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  Step ResolveNames(const char* route_name) {
    FileFailure failure;
    if (names_.Resolve(route_name, &failure) != 0) return Failed(std::move(failure));
    return std::nullopt;
  }

  Step OpenRouting(const char* nodelist_base) {
    FileError error;
    routing_ = FopenWithRetry<TextInput>(names_.directory(), names_.route_entry(),
                                         ShareMode::DenyWrite, &error);
    // Nothing of the nodelist either (a busy flag kept from an earlier
    // pass's wait for the nodelist files) while the routing file is waited
    // for.
    if (routing_ == nullptr) return Refused(names_.route(), error, run_.route_opens);
    // Before anything is created: a file of the nodelist given as the
    // routing file would be rewritten, or deleted as a busy flag.
    if (auto ended = NotTheNodelist(nodelist_base)) return ended;
    // A routing file this user may not write is not replaced, even where
    // the directory would let the replace through: no wait changes that.
    // A preview replaces nothing and only reads.
    if (!previewing_ && names_.directory().CheckWritable(names_.route_entry(), &error) != 0) {
      return Failed(FileFailure{names_.route(), error});
    }
    return std::nullopt;
  }

  Step OpenOutput() {
    if (previewing_) {
      preview_ = std::make_unique<RoutePreview>(*routing_->file(), report_->route_name);
      return std::nullopt;
    }
    FileError error;
    temporary_ = FopenWithRetry<TextOutput>(names_.directory(), names_.temp_entry(),
                                            ShareMode::DenyReadWrite, &error);
    if (temporary_ == nullptr) return Refused(names_.temp(), error, run_.temp_opens);
    // The copy takes the routing file's owner, group and access before
    // anything else happens to it: a private routing file must not become
    // readable through its rewrite, and whatever a killed run leaves
    // behind, the routing file's owner can check and remove.
    if (temporary_->file()->CopyAccessFrom(*routing_->file(), &lost_, &error) != 0) {
      return Failed(FileFailure{names_.temp(), error});
    }
    return std::nullopt;
  }

  Step OpenNodelist(const char* nodelist_base) {
    switch (run_.nodelist.TryOpen(nodelist_base, &nodelist_names_)) {
      case NodelistIndex::Attempt::Done:
        rewriter_.emplace(run_.nodelist);
        return std::nullopt;
      case NodelistIndex::Attempt::Busy:
        // The nodelist keeps what its wait needs (the busy flag while a
        // holder of its files is waited for, nothing while the flag is);
        // the pass lets go of its two files, the new one removed again.
        RemoveTemporary();
        nodelist_waits_ = true;
        return PassResult::Wait;
      case NodelistIndex::Attempt::Failed:
        break;
    }
    // A base name that is a device is refused before anything is read: no
    // copy was begun, so none is left behind.
    if (run_.nodelist.failure().error.reason == Reason::Device) RemoveTemporary();
    return Failed(run_.nodelist.failure());
  }

  // Nothing is written while the copy equals the routing file; an hourly
  // run on an unchanged nodelist writes nothing at all (a routing file
  // larger than TextOutput::kCopyAhead.from has its matched bytes copied
  // ahead into the temporary file, which goes).
  Step PrepareOutput() {
    if (previewing_) return std::nullopt;
    (void)temporary_->CompareWith(routing_->file());
    return std::nullopt;
  }

  Step CopyAndRewrite() {
    std::unique_ptr<char[]> line(new (std::nothrow) char[kLineBufferSize]);
    if (line == nullptr)
      return Failed(FileFailure{names_.route(), {FailureClass::Other, Reason::NoMemory}});
    TextOutput& output = previewing_ ? preview_->output() : *temporary_;
    const bool copied = CopyLines(*routing_, output, *rewriter_, line.get(),
                                  previewing_ ? preview_.get() : nullptr, &joined_lines_);
    rewriter_->Finish();
    // A read error of the nodelist cut lists short: no rewrite to keep.
    if (run_.nodelist.read_failed()) return Failed(run_.nodelist.read_failure());
    if (!copied) {
      if (routing_->error()) return Failed(FileFailure{names_.route(), routing_->failure()});
      return Failed(FileFailure{names_.temp(), output.failure()});
    }
    // A file of CR line ends would become one line: refused, whatever the
    // nodelist says. A lone carriage return here and there is warned of.
    if (routing_->lone_carriage_returns() > routing_->line_feeds()) {
      RemoveTemporary();
      FileFailure failure{names_.route(), FileError{}};
      failure.detail =
          "its lines end in a carriage return alone and would be joined into one; left as it "
          "was: give it LF or CR LF line ends";
      return Failed(std::move(failure));
    }
    return std::nullopt;
  }

  Step EndReading() {
    switch (run_.nodelist.EndReading()) {
      case NodelistIndex::Attempt::Done:
        break;
      case NodelistIndex::Attempt::Busy:
        // The nodelist changed under the copy: it goes, and the next pass
        // starts again once the writer is through.
        RemoveTemporary();
        return PassResult::Wait;
      case NodelistIndex::Attempt::Failed:
        return Failed(run_.nodelist.failure());
    }
    report_->warnings = ByLine(joined_lines_, rewriter_->TakeWarnings());
    report_->hub_lines = rewriter_->counts();
    report_->nodelist_damage = run_.nodelist.damage();
    report_->without_busy_flag = run_.nodelist.gone_without_flag();
    // The nodelist index is closed and its busy flag released before the
    // routing file is touched.
    run_.nodelist.Close();
    return std::nullopt;
  }

  PassResult Finish() {
    if (previewing_) {
      FileFailure failure;
      if (preview_->Finish(&report_->preview, &failure) != 0) return Failed(std::move(failure));
      return PassResult::Done;
    }
    const Comparison compared = temporary_->EndComparison();
    if (compared == Comparison::Failed) {
      return Failed(FileFailure{names_.temp(), temporary_->failure()});
    }
    std::unique_ptr<File> route = routing_->ReleaseFile();
    temp_file_ = temporary_->ReleaseFile();
    temporary_.reset();
    // The routing file stays as it is (same file, same time stamps) when
    // the copy equals it; the copy goes as the pass ends.
    if (compared == Comparison::Identical) return PassResult::Done;
    const PassResult result = Replace(*temp_file_, *route);
    if (result == PassResult::Done) {
      // The copy now has the routing file's name: it stays.
      temp_file_.reset();
      report_->replaced = true;
      report_->access_lost = lost_;
      // Another program renamed a file to the temporary name at the moment
      // of the replace: the next run removes it, and this one says so.
      report_->other_at_temp = names_.directory().Exists(names_.temp_entry());
      if (report_->other_at_temp) report_->temp_name = names_.temp();
    }
    return result;
  }

 private:
  PassResult Failed(FileFailure failure) {
    report_->failure = std::move(failure);
    return PassResult::Failed;
  }

  // The routing file, as opened, must be no file of the nodelist.
  Step NotTheNodelist(const char* nodelist_base) {
    FileStatus status;
    FileError error;
    NodelistFile same;
    if (routing_->file()->GetStatusAtOpen(&status, &error) != 0) {
      return Failed(FileFailure{names_.route(), error});
    }
    if (!FindNodelistFile(platform_, nodelist_base, status, &same, &nodelist_names_)) {
      return std::nullopt;
    }
    // The name as given: through a link, the nodelist's file is the other.
    FileFailure failure{report_->route_name, FileError{}};
    failure.detail =
        std::string("given as the routing file, but it is the nodelist's ") + same.role;
    failure.other_file = same.name;
    return Failed(std::move(failure));
  }

  // A refused open of `file`: a hold is waited for, once a second up to
  // kRouteFileRetries times across the run; anything else fails the run.
  PassResult Refused(const char* file, const FileError& error, Attempts& opens) {
    if (error.failure_class != FailureClass::AccessDenied) {
      return Failed(names_.FailureOf(file, error));
    }
    if (!opens.Another()) return Failed(names_.FailureOf(file, error, &opens));
    return PassResult::Wait;
  }

  // Removes the temporary file while it is still this pass's own at its
  // name, then ends its hold: a pass that waits or fails leaves nothing
  // behind of its own. A preview has none.
  void RemoveTemporary() {
    if (temporary_ != nullptr) {
      temp_file_ = temporary_->ReleaseFile();
      temporary_.reset();
    }
    if (temp_file_ == nullptr) return;
    // Best effort: the pass is failing, waiting or starting over already,
    // and has no more to say; a file left at the name is emptied by the
    // next open of the temporary file.
    static_cast<void>(names_.directory().Remove(names_.temp_entry(), temp_file_.get(), nullptr));
    temp_file_.reset();
  }

  // The copy must be on the disk before it takes the routing file's name,
  // so that a crash leaves either the old file or the complete new one.
  // Both files stay held up to the replace: no program that keeps the lock
  // protocol can change or replace the routing file after it was read.
  PassResult Replace(File& temp, File& route) {
    FileError error;
    if (temp.Sync(&error) != 0) return Failed(FileFailure{names_.temp(), error});
    Attempts replaces = Attempts::Retries(kRouteFileRetries);
    if (ReplaceWithRetry(platform_, names_.directory(), names_.temp_entry(), &temp,
                         names_.route_entry(), &route, replaces, &error) == 0) {
      return PassResult::Done;
    }
    // A program outside the protocol replaced one of the two files: what
    // was read is no longer the routing file, or what was written is no
    // longer the copy.
    if (error.reason == Reason::Moved) return PassResult::StartOver;
    if (error.reason == Reason::Tangled) return Tangled(temp, route);
    return Failed(names_.FailureOf(names_.route(), error, &replaces));
  }

  // Other programs renamed files to the two names at the moment of the
  // replace, so that it was not put right: the copy goes if it is still at
  // its name, and the run says what now stands at each name, so that
  // nobody's file is removed by a later run without a word.
  PassResult Tangled(File& temp, File& route) {
    FileStatus copy;
    FileStatus read;
    const bool known = temp.GetStatus(&copy, nullptr) == 0 && route.GetStatus(&read, nullptr) == 0;
    RemoveTemporary();  // `temp` with it
    return Failed(names_.TangledFailure(known ? &copy : nullptr, known ? &read : nullptr));
  }

  Platform& platform_;
  const bool previewing_;
  RunState& run_;
  RunReport* report_;
  PassNames names_;
  std::unique_ptr<TextInput> routing_;
  std::unique_ptr<TextOutput> temporary_;
  std::unique_ptr<RoutePreview> preview_;
  std::unique_ptr<File> temp_file_;  // the temporary file's hold once its stream is done
  AccessLost lost_;
  NodelistNames nodelist_names_;  // the nodelist's names as the routing file's check found them
  std::vector<HubLineWarning> joined_lines_;  // lines a lone carriage return joined
  std::optional<HubLineRewriter> rewriter_;   // once the nodelist is open, reading it
  bool nodelist_waits_ = false;               // the pass ends waiting for the nodelist
};

[[nodiscard]] PassResult RunPass(Platform& platform, const char* route_name,
                                 const char* nodelist_base, RunMode mode, RunState& run,
                                 RunReport* report) {
  Pass pass(platform, mode, run, report);
  if (auto ended = pass.ResolveNames(route_name)) return *ended;
  if (auto ended = pass.OpenRouting(nodelist_base)) return *ended;
  if (auto ended = pass.OpenOutput()) return *ended;
  if (auto ended = pass.OpenNodelist(nodelist_base)) return *ended;
  if (auto ended = pass.PrepareOutput()) return *ended;
  if (auto ended = pass.CopyAndRewrite()) return *ended;
  if (auto ended = pass.EndReading()) return *ended;
  return pass.Finish();
}

}  // namespace

int UpdateRouteFile(Platform& platform, const char* route_name, const char* nodelist_base,
                    RunReport* report, RunMode mode) {
  report->route_name = route_name;
  report->nodelist_base = nodelist_base;
  RunState run(platform, mode);
  const auto run_pass = [&] {
    report->warnings.clear();
    report->nodelist_damage = FileFailure{};
    report->hub_lines = {};
    report->access_lost = AccessLost{};
    report->without_busy_flag = FileFailure{};
    return RunPass(platform, route_name, nodelist_base, mode, run, report);
  };
  int started_over = 0;  // across the whole run
  const PassResult result = RetryEachSecond(platform, PassResult::Wait, [&] {
    // A pass that starts over does so at once: nobody's hold is waited for.
    PassResult pass = run_pass();
    while (pass == PassResult::StartOver && ++started_over < kMaxPasses) pass = run_pass();
    return pass;
  });
  if (result != PassResult::StartOver) return result == PassResult::Done ? 0 : -1;
  report->failure = FileFailure{route_name, FileError{FailureClass::Other, Reason::Moved}};
  report->failure.detail = "replaced by another program during each of " +
                           std::to_string(kMaxPasses) + " passes; gave up";
  return -1;
}

}  // namespace kestrane
