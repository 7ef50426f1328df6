// The command line: the parser on its own, and the option table through the
// real binary (exact standard output, the line on standard error, the exit
// code, and no file touched where none may be).
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::ListDir;

using Action = CommandLine::Action;

TEST(ParseCommandLine, OptionsBeforeTheTwoArguments) {
  const struct {
    std::vector<std::string> arguments;
    Action action;
    bool quiet;
    std::string route;
    std::string base;
    std::string problem;
  } cases[] = {
      {{"R", "N"}, Action::Run, false, "R", "N", ""},
      {{"-q", "R", "N"}, Action::Run, true, "R", "N", ""},
      {{"--quiet", "R", "N"}, Action::Run, true, "R", "N", ""},
      {{"--qu", "R", "N"}, Action::Run, true, "R", "N", ""},
      {{"-qq", "R", "N"}, Action::Run, true, "R", "N", ""},
      {{"--", "R", "N"}, Action::Run, false, "R", "N", ""},
      {{"-q", "--", "-R", "--N"}, Action::Run, true, "-R", "--N", ""},
      {{"--", "--", "N"}, Action::Run, false, "--", "N", ""},
      {{"-", "N"}, Action::Run, false, "-", "N", ""},
      {{"", ""}, Action::Run, false, "", "", ""},
      // --help and --version decide as soon as they come, whatever follows.
      {{"-h"}, Action::Help, false, "", "", ""},
      {{"--help", "extra"}, Action::Help, false, "", "", ""},
      {{"--he", "R", "N"}, Action::Help, false, "", "", ""},
      {{"-qh", "-x"}, Action::Help, true, "", "", ""},
      {{"-V"}, Action::Version, false, "", "", ""},
      {{"--version", "--bogus"}, Action::Version, false, "", "", ""},
      {{"-Vh"}, Action::Version, false, "", "", ""},
      // ... but a misused option before them decides first.
      {{"--bogus", "--help"}, Action::Misused, false, "", "", "unknown option '--bogus'"},
      {{"-x"}, Action::Misused, false, "", "", "unknown option '-x'"},
      {{"-qx", "R", "N"}, Action::Misused, false, "", "", "unknown option '-x'"},
      {{"--foo=bar", "R", "N"}, Action::Misused, false, "", "", "unknown option '--foo=bar'"},
      {{"---", "R", "N"}, Action::Misused, false, "", "", "unknown option '---'"},
      {{"--quiet=yes", "R", "N"},
       Action::Misused,
       false,
       "",
       "",
       "option '--quiet' takes no argument"},
      {{"--=", "R", "N"}, Action::Misused, false, "", "", "unknown option '--='"},
      {{"--a\nb", "R", "N"}, Action::Misused, false, "", "", "unknown option '--a\\nb'"},
      {{"-\x1b", "R", "N"}, Action::Misused, false, "", "", "unknown option '-\\x1B'"},
      // Wrong counts.
      {{},
       Action::Misused,
       false,
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 0"},
      {{"R"},
       Action::Misused,
       false,
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 1"},
      {{"-q", "R"},
       Action::Misused,
       false,
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 1"},
      {{"R", "N", "X"},
       Action::Misused,
       false,
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 3"},
      {{"--", "-q"},
       Action::Misused,
       false,
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 1"},
      // An option after the arguments is no option: the count is wrong, and
      // the line says why.
      {{"R", "N", "-q"},
       Action::Misused,
       false,
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 3; options go before the "
       "arguments"},
      {{"R", "-q", "N"},
       Action::Misused,
       false,
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 3; options go before the "
       "arguments"},
      {{"--", "R", "N", "-q"},
       Action::Misused,
       false,
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 3"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += "[" + argument + "]";
    SCOPED_TRACE(shown);
    const CommandLine command = ParseCommandLine(c.arguments);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.problem, c.problem);
    if (c.action == Action::Misused) continue;
    EXPECT_EQ(command.quiet, c.quiet);
    EXPECT_EQ(command.route_name, c.route);
    EXPECT_EQ(command.nodelist_base, c.base);
  }
}

TEST(VersionText, StartsWithTheProgramAndItsVersionInTheGnuForm) {
  const std::string text = VersionText();
  EXPECT_EQ(text.substr(0, text.find('\n')), std::string("kestrane ") + kVersion);
  EXPECT_NE(text.find("\nCopyright (C) "), std::string::npos);
  EXPECT_NE(text.find("\nLicense MIT"), std::string::npos);
}

// ---- Through the binary ----

// A routing file with a stale member list (a run rewrites it) and a line
// that draws a warning.
constexpr char kRoute[] = "DEFINE HUB1 2:280/100 old\r\nDEFINE HUB2 2:280/999\r\n";
constexpr char kRewritten[] = "DEFINE HUB1 2:280/100 101 102\r\nDEFINE HUB2 2:280/999\r\n";

TEST(Options, ThroughTheBinary) {
  // "R" and "N" stand for the fixture's routing file and nodelist base.
  enum class After { Untouched, Rewritten };
  const std::string try_help = "Try 'kestrane --help'.\n";
  const std::string usage_0 =
      "kestrane: expected 2 arguments (routing file, nodelist base name), got 0\n" + try_help;
  const std::string usage_1 =
      "kestrane: expected 2 arguments (routing file, nodelist base name), got 1\n" + try_help;
  const std::string usage_3 =
      "kestrane: expected 2 arguments (routing file, nodelist base name), got 3\n" + try_help;
  const std::string warning = ":2: 2:280/999 is not in the nodelist; the line is left as it was\n";
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;
    std::string errors;  // "W" alone: the warning about line 2
    After after;
  } cases[] = {
      {{"R", "N"}, 0, kDone, "W", After::Rewritten},
      {{"--", "R", "N"}, 0, kDone, "W", After::Rewritten},
      {{"-q", "R", "N"}, 0, kDone, "", After::Rewritten},
      {{"--quiet", "--", "R", "N"}, 0, kDone, "", After::Rewritten},
      {{"-h"}, 0, HelpText(), "", After::Untouched},
      {{"--help"}, 0, HelpText(), "", After::Untouched},
      {{"--help", "R", "N"}, 0, HelpText(), "", After::Untouched},
      {{"-q", "-h", "R", "N"}, 0, HelpText(), "", After::Untouched},
      {{"-V"}, 0, VersionText(), "", After::Untouched},
      {{"--version"}, 0, VersionText(), "", After::Untouched},
      {{"-V", "R", "N"}, 0, VersionText(), "", After::Untouched},
      {{"-q"}, 1, kUsage, usage_0, After::Untouched},
      {{"-x"}, 1, kUsage, "kestrane: unknown option '-x'\n" + try_help, After::Untouched},
      {{"-x", "R", "N"}, 1, kUsage, "kestrane: unknown option '-x'\n" + try_help, After::Untouched},
      {{"-qx", "R", "N"},
       1,
       kUsage,
       "kestrane: unknown option '-x'\n" + try_help,
       After::Untouched},
      {{"--foo", "R", "N"},
       1,
       kUsage,
       "kestrane: unknown option '--foo'\n" + try_help,
       After::Untouched},
      {{"--foo\nkestrane: forged", "R", "N"},
       1,
       kUsage,
       "kestrane: unknown option '--foo\\nkestrane: forged'\n" + try_help,
       After::Untouched},
      {{"--quiet=1", "R", "N"},
       1,
       kUsage,
       "kestrane: option '--quiet' takes no argument\n" + try_help,
       After::Untouched},
      {{}, 1, kUsage, usage_0, After::Untouched},
      {{"R"}, 1, kUsage, usage_1, After::Untouched},
      {{"--", "-h"}, 1, kUsage, usage_1, After::Untouched},
      {{"R", "N", "extra"}, 1, kUsage, usage_3, After::Untouched},
      {{"R", "N", "-q"},
       1,
       kUsage,
       "kestrane: expected 2 arguments (routing file, nodelist base name), got 3; options go "
       "before the arguments\n" +
           try_help,
       After::Untouched},
  };
  for (const auto& c : cases) {
    RouteFixture fixture;
    fixture.WriteRoute(kRoute);
    std::vector<std::string> arguments;
    std::string shown;
    for (const std::string& argument : c.arguments) {
      shown += "[" + argument + "]";
      arguments.push_back(argument == "R"   ? fixture.route()
                          : argument == "N" ? fixture.base()
                                            : argument);
    }
    SCOPED_TRACE(shown);
    const std::string before = ListDir(fixture.dir.path());
    const ProcessResult run = RunKestrane(arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errors, c.errors == "W" ? "kestrane: " + fixture.route() + warning : c.errors);
    EXPECT_EQ(fixture.Route(), c.after == After::Rewritten ? kRewritten : kRoute);
    EXPECT_EQ(ListDir(fixture.dir.path()), before);
  }
}

}  // namespace
}  // namespace kestrane::test
