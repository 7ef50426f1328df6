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

}  // namespace

int main(int argc, char** argv) {
  kestrane::PrepareStandardOutput();
  const std::vector<std::string> arguments = kestrane::ProgramArguments(argc, argv);
  const kestrane::CommandLine command = kestrane::ParseCommandLine(arguments);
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

  std::fputs(kestrane::kBanner, stdout);
  const char* route_name = command.route_name.c_str();
  const kestrane::RunMode mode =
      command.dry_run || command.check ? kestrane::RunMode::Preview : kestrane::RunMode::Rewrite;
  // The waits are noted only for the summary that asks for them.
  kestrane::WaitLog wait_log(kestrane::Platform::System());
  kestrane::Platform& platform =
      command.verbose ? static_cast<kestrane::Platform&>(wait_log) : kestrane::Platform::System();
  kestrane::RunReport report;
  int result = -1;
  try {
    result = kestrane::UpdateRouteFile(platform, route_name, command.nodelist_base.c_str(), &report,
                                       mode);
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere below: a failure of the run like any other.
    result = -1;
    report.failure = kestrane::FileFailure{
        route_name, kestrane::FileError{kestrane::FailureClass::Other, kestrane::Reason::NoMemory}};
  }
  const bool failed = result != 0;
  const std::vector<std::string> lines =
      kestrane::RunMessages(report, failed, !command.quiet, command.left_out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The failure, when there is one, is the last line; the others warn.
    const bool failure = failed && i + 1 == lines.size();
    PrintErrorLine(lines[i], failure ? kestrane::ErrorLine::Failure : kestrane::ErrorLine::Warning);
  }
  if (command.verbose) {
    PrintErrorLine(kestrane::VerboseSummary(report, wait_log.waits(), mode, failed));
  }
  if (failed) return Finish("Error: check route and nodex names !\n", kExitFailure);
  if (command.dry_run) {
    // The diff's lines are the routing file's bytes, zero bytes included.
    const std::string& text = report.preview.text;
    std::fwrite(text.data(), 1, text.size(), stdout);
    // An empty diff would look like a preview that never got as far.
    if (!report.preview.changed) {
      const std::string line =
          kestrane::QuoteName(command.route_name) + " is up to date; a run would change nothing\n";
      std::fputs(line.c_str(), stdout);
    }
  }
  const int exit_code = command.check && report.preview.changed ? kExitWouldChange : kExitDone;
  return Finish("Done !\n\n", exit_code);
}
