// The command line: GNU-style options, then the routing file and the
// nodelist's base name. Options stand before the two arguments; "--" ends
// them, so that a file whose name starts with "-" can be given. Short
// options may be bundled ("-qn"), long ones abbreviated while the
// abbreviation names one option ("--qu", "--dry").
#ifndef KESTRANE_APP_COMMAND_LINE_H_
#define KESTRANE_APP_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace kestrane {

// The version, from the build (the project's version in CMakeLists.txt).
#ifndef KESTRANE_VERSION
#error "KESTRANE_VERSION is set by the build"
#endif
inline constexpr char kVersion[] = KESTRANE_VERSION;

// What standard output has always carried: the banner on every run of the
// two-argument form, and the usage line after a wrong command line.
inline constexpr char kBanner[] = "\nKestrane " KESTRANE_VERSION "\n\n";
inline constexpr char kUsageLine[] = "Kestrane <route.cfg> <NODEX>\n\n";

struct CommandLine {
  enum class Action {
    Run,      // rewrite route_name from nodelist_base
    Help,     // -h, --help
    Version,  // -V, --version
    Misused,  // an unknown option or a wrong number of arguments; `problem` says which
  };
  Action action = Action::Run;
  bool quiet = false;    // -q, --quiet: no warnings
  bool dry_run = false;  // -n, --dry-run: no change; the diff of what a run would change
  bool check = false;    // --check: no change; exit 3 when a run would change the routing file
  bool verbose = false;  // -v, --verbose: a summary line at the end
  // --no-warn=KIND[,KIND...]: the kinds of warning left out (warning_kinds.h)
  std::vector<std::string> left_out;
  std::string route_name;
  std::string nodelist_base;
  // For Misused: the line for standard error after "kestrane: ", with every
  // piece of an argument in it escaped.
  std::string problem;
};

// Parses the arguments that follow the program's name. Options take effect
// from left to right: the first of --help, --version or a misused option
// decides, whatever follows it.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help and of --version, each ending with a line feed.
std::string HelpText();
std::string VersionText();

}  // namespace kestrane

#endif  // KESTRANE_APP_COMMAND_LINE_H_
