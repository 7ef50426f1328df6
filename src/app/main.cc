// kestrane [options] <route.cfg> <NODEX>: rewrites the hub definition lines
// of a routing file from a version 7 nodelist index.
//
// Standard output carries the banner and one closing line; what went wrong
// (which file, why) and what the operator should know goes to standard
// error, so that a crontab's >/dev/null keeps only the trouble. Options
// add to this; the two-argument form prints what it always printed.
//
// Exit codes: 0 done, 1 wrong arguments, 2 any failure of the run; with
// --check, 3 when a run would change the routing file.
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_messages.h"
#include "app/update_route_file.h"
#include "app/wait_log.h"
#include "support/message_text.h"
#include "support/program_io.h"
#include "support/seam/platform.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;
constexpr int kExitWouldChange = 3;

[[nodiscard]] int Finish(const std::string& text, int exit_code) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return exit_code;
}

// One line on standard error; the line end is added here, and standard
// output is flushed first. A note unless said otherwise.
void PrintErrorLine(const std::string& line, kestrane::ErrorLine kind = kestrane::ErrorLine::Note) {
  kestrane::WriteErrorLine(line, kind);
}

// The answer to a command that needs no run: its help, its version, or
// what was wrong with it. Empty for a run.
[[nodiscard]] std::optional<int> AnswerWithoutRun(const kestrane::CommandLine& command) {
  switch (command.action) {
    case kestrane::CommandLine::Action::Help:
      return Finish(kestrane::HelpText(), kExitDone);
    case kestrane::CommandLine::Action::Version:
      return Finish(kestrane::VersionText(), kExitDone);
    case kestrane::CommandLine::Action::Misused: {
      // Standard output as it always was; what was wrong goes to standard
      // error, which a crontab's >/dev/null keeps.
      const int result = Finish(std::string(kestrane::kBanner) + kestrane::kUsageLine, kExitUsage);
      PrintErrorLine(std::string(kestrane::kProgramName) + ": " + command.problem,
                     kestrane::ErrorLine::Failure);
      PrintErrorLine(std::string("Try '") + kestrane::kProgramName + " --help'.",
                     kestrane::ErrorLine::Failure);
      return result;
    }
    case kestrane::CommandLine::Action::Run:
      break;
  }
  return std::nullopt;
}

// The pass over the command's files; true when it failed, with the failure
// in *report.
[[nodiscard]] bool RunFailed(kestrane::Platform& platform, const kestrane::CommandLine& command,
                             kestrane::RunMode mode, kestrane::RunReport* report) {
  try {
    return kestrane::UpdateRouteFile(platform, command.route_name.c_str(),
                                     command.nodelist_base.c_str(), report, mode) != 0;
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere below: a failure of the run like any other.
    report->failure = kestrane::FileFailure{
        command.route_name,
        kestrane::FileError{kestrane::FailureClass::Other, kestrane::Reason::NoMemory}};
    return true;
  }
}

// The run's warnings and its failure, when there is one, on standard error.
void PrintRunLines(const kestrane::CommandLine& command, const kestrane::RunReport& report,
                   bool failed) {
  const std::vector<std::string> lines =
      kestrane::RunMessages(report, failed, !command.quiet, command.left_out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The failure, when there is one, is the last line; the others warn.
    const bool failure = failed && i + 1 == lines.size();
    PrintErrorLine(lines[i], failure ? kestrane::ErrorLine::Failure : kestrane::ErrorLine::Warning);
  }
}

// What --dry-run shows on standard output: the diff, or that there is none.
void PrintPreview(const kestrane::CommandLine& command, const kestrane::PreviewResult& preview) {
  // The diff's lines are the routing file's bytes, zero bytes included.
  std::fwrite(preview.text.data(), 1, preview.text.size(), stdout);
  // An empty diff would look like a preview that never got as far.
  if (!preview.changed) {
    const std::string line =
        kestrane::QuoteName(command.route_name) + " is up to date; a run would change nothing\n";
    std::fputs(line.c_str(), stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kestrane::PrepareMemory();
  kestrane::PrepareForOneRun();
  kestrane::PrepareStandardOutput();
  const std::vector<std::string> arguments = kestrane::ProgramArguments(argc, argv);
  const kestrane::CommandLine command = kestrane::ParseCommandLine(arguments);
  if (const std::optional<int> answer = AnswerWithoutRun(command)) return *answer;

  std::fputs(kestrane::kBanner, stdout);
  const kestrane::RunMode mode =
      command.dry_run || command.check ? kestrane::RunMode::Preview : kestrane::RunMode::Rewrite;
  // The waits are noted only for the summary that asks for them.
  kestrane::WaitLog wait_log(kestrane::Platform::System());
  kestrane::Platform& platform =
      command.verbose ? static_cast<kestrane::Platform&>(wait_log) : kestrane::Platform::System();
  kestrane::RunReport report;
  const bool failed = RunFailed(platform, command, mode, &report);
  PrintRunLines(command, report, failed);
  if (command.verbose) {
    PrintErrorLine(kestrane::VerboseSummary(report, wait_log.waits(), mode, failed));
  }
  if (failed) return Finish("Error: check route and nodex names !\n", kExitFailure);
  if (command.dry_run) PrintPreview(command, report.preview);
  const int exit_code = command.check && report.preview.changed ? kExitWouldChange : kExitDone;
  return Finish("Done !\n\n", exit_code);
}
