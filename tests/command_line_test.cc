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

// Rows go straight to ParseCommandLine, without the program's name in front. A long option may be
// cut to any beginning that fits one option alone: --qu is --quiet, while --ver fits both
// --verbose and --version and is refused. Short letters may share a dash and are taken from left
// to right, so -qx gets past q and the problem names just '-x'. A lone "-" counts as a name, and
// so does whatever follows the first "--", a second "--" included.
TEST(ParseCommandLine, OptionsBeforeTheTwoArguments) {
  const struct {
    std::vector<std::string> arguments;
    Action action;
    // The order of the letters has no meaning, as each is looked up with find: the row for -nqv
    // --check says "qncv" and would pass as "cnqv" too.
    const char* flags;  // q --quiet, n --dry-run, c --check, v --verbose
    // Both names are empty in the Help and Version rows even where names were given: after --he
    // the parser must stop and leave R and N untaken.
    std::string route;
    std::string base;
    // The text in full, without the "kestrane: " in front and the hint behind that the binary
    // adds. Control characters from the argument are expected spelled out, a line feed as \n and
    // the byte 0x1B as \x1B, so that the problem stays on one line.
    std::string problem;
  } cases[] = {
      {{"R", "N"}, Action::Run, "", "R", "N", ""},
      {{"-q", "R", "N"}, Action::Run, "q", "R", "N", ""},
      {{"--quiet", "R", "N"}, Action::Run, "q", "R", "N", ""},
      {{"--qu", "R", "N"}, Action::Run, "q", "R", "N", ""},
      {{"-qq", "R", "N"}, Action::Run, "q", "R", "N", ""},
      {{"-n", "R", "N"}, Action::Run, "n", "R", "N", ""},
      {{"--dry-run", "R", "N"}, Action::Run, "n", "R", "N", ""},
      {{"--dry", "R", "N"}, Action::Run, "n", "R", "N", ""},
      {{"--check", "R", "N"}, Action::Run, "c", "R", "N", ""},
      {{"--ch", "R", "N"}, Action::Run, "c", "R", "N", ""},
      {{"-v", "R", "N"}, Action::Run, "v", "R", "N", ""},
      {{"--verbose", "R", "N"}, Action::Run, "v", "R", "N", ""},
      {{"--verb", "R", "N"}, Action::Run, "v", "R", "N", ""},
      {{"-nqv", "--check", "R", "N"}, Action::Run, "qncv", "R", "N", ""},
      {{"--", "R", "N"}, Action::Run, "", "R", "N", ""},
      {{"-q", "--", "-R", "--N"}, Action::Run, "q", "-R", "--N", ""},
      {{"--", "--", "N"}, Action::Run, "", "--", "N", ""},
      {{"-", "N"}, Action::Run, "", "-", "N", ""},
      {{"", ""}, Action::Run, "", "", "", ""},
      // --help and --version decide as soon as they come, whatever follows.
      {{"-h"}, Action::Help, "", "", "", ""},
      {{"--help", "extra"}, Action::Help, "", "", "", ""},
      {{"--he", "R", "N"}, Action::Help, "", "", "", ""},
      {{"-qh", "-x"}, Action::Help, "q", "", "", ""},
      {{"-V"}, Action::Version, "", "", "", ""},
      {{"--version", "--bogus"}, Action::Version, "", "", "", ""},
      {{"-Vh"}, Action::Version, "", "", "", ""},
      // ... but a misused option before them decides first.
      {{"--bogus", "--help"}, Action::Misused, "", "", "", "unknown option '--bogus'"},
      {{"-x"}, Action::Misused, "", "", "", "unknown option '-x'"},
      {{"-qx", "R", "N"}, Action::Misused, "", "", "", "unknown option '-x'"},
      {{"--foo=bar", "R", "N"}, Action::Misused, "", "", "", "unknown option '--foo=bar'"},
      {{"---", "R", "N"}, Action::Misused, "", "", "", "unknown option '---'"},
      {{"--ver", "R", "N"},
       Action::Misused,
       "",
       "",
       "",
       "option '--ver' is ambiguous ('--verbose', '--version')"},
      {{"-c", "R", "N"}, Action::Misused, "", "", "", "unknown option '-c'"},
      {{"--check=yes", "R", "N"},
       Action::Misused,
       "",
       "",
       "",
       "option '--check' takes no argument"},
      {{"--quiet=yes", "R", "N"},
       Action::Misused,
       "",
       "",
       "",
       "option '--quiet' takes no argument"},
      {{"--=", "R", "N"}, Action::Misused, "", "", "", "unknown option '--='"},
      {{"--a\nb", "R", "N"}, Action::Misused, "", "", "", "unknown option '--a\\nb'"},
      {{"-\x1b", "R", "N"}, Action::Misused, "", "", "", "unknown option '-\\x1B'"},
      // Wrong counts.
      {{},
       Action::Misused,
       "",
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 0"},
      {{"R"},
       Action::Misused,
       "",
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 1"},
      {{"-q", "R"},
       Action::Misused,
       "",
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 1"},
      {{"R", "N", "X"},
       Action::Misused,
       "",
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 3"},
      {{"--", "-q"},
       Action::Misused,
       "",
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 1"},
      // An option after the arguments is no option: the count is wrong, and
      // the line says why.
      {{"R", "N", "-q"},
       Action::Misused,
       "",
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 3; options go before the "
       "arguments"},
      {{"R", "-q", "N"},
       Action::Misused,
       "",
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 3; options go before the "
       "arguments"},
      {{"--", "R", "N", "-q"},
       Action::Misused,
       "",
       "",
       "",
       "expected 2 arguments (routing file, nodelist base name), got 3"},
  };
  for (const auto& c : cases) {
    // The brackets keep arguments apart and make empty ones visible in a failure: two empty names
    // show as "[][]", no arguments at all as nothing.
    std::string shown;
    for (const std::string& argument : c.arguments) shown += "[" + argument + "]";
    SCOPED_TRACE(shown);
    const CommandLine command = ParseCommandLine(c.arguments);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.problem, c.problem);
    // After a misuse the flags and names are left unspecified. The row for -qx therefore has no
    // flags, though q was read before the x, and that says nothing about quiet.
    if (c.action == Action::Misused) continue;
    const std::string flags = c.flags;
    // Help and Version rows get here as well. In -qh the q comes before the letter that decides,
    // so quiet is expected to be set along with Action::Help.
    EXPECT_EQ(command.quiet, flags.find('q') != std::string::npos);
    EXPECT_EQ(command.dry_run, flags.find('n') != std::string::npos);
    EXPECT_EQ(command.check, flags.find('c') != std::string::npos);
    EXPECT_EQ(command.verbose, flags.find('v') != std::string::npos);
    EXPECT_EQ(command.route_name, c.route);
    EXPECT_EQ(command.nodelist_base, c.base);
  }
}

// On Windows /? asks for the help, as it does of every console program
// there; elsewhere it is a name like any other.
TEST(ParseCommandLine, SlashQuestionMarkIsTheHelpOnWindowsOnly) {
#if defined(_WIN32)
  EXPECT_EQ(ParseCommandLine({"/?"}).action, CommandLine::Action::Help);
  // The help is also found behind an option, and decides although another argument follows it.
  EXPECT_EQ(ParseCommandLine({"-q", "/?", "N"}).action, CommandLine::Action::Help);
#else
  // The second argument is needed: with "/?" alone the count would be wrong and the action
  // Misused, whatever was made of the name.
  const CommandLine command = ParseCommandLine({"/?", "N"});
  EXPECT_EQ(command.action, CommandLine::Action::Run);
  EXPECT_EQ(command.route_name, "/?");
#endif
}

TEST(VersionText, StartsWithTheProgramAndItsVersionInTheGnuForm) {
  const std::string text = VersionText();
  // The whole first line is compared, so nothing may follow the version number on it.
  EXPECT_EQ(text.substr(0, text.find('\n')), std::string("kestrane ") + kVersion);
  // The line feed at the front of the searched text ties it to the start of a line; the same words
  // in the middle of one would not do.
  EXPECT_NE(text.find("\nCopyright (C) "), std::string::npos);
  EXPECT_NE(text.find("\nLicense MIT"), std::string::npos);
}

// Both texts are read on terminals of 80 columns, where a line of 80 breaks
// before its line end.
TEST(HelpText, AndTheVersionFitIn79Columns) {
  // Lines are measured without their line feed and in bytes, so a character that takes several
  // bytes in UTF-8 would count for more than its one column.
  for (const std::string& text : {HelpText(), VersionText()}) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // This has to be an ASSERT. With npos as the end, start would wrap round to 0 below and the
      // loop would begin the text again without end.
      ASSERT_NE(end, std::string::npos) << "a text ends without a line end";
      EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
      start = end + 1;
    }
  }
}

// ---- Through the binary ----

// A routing file with a stale member list (a run rewrites it) and a line
// that draws a warning.
constexpr char kRoute[] = "DEFINE HUB1 2:280/100 old\r\nDEFINE HUB2 2:280/999\r\n";
// The members come from the fixture's nodelist and replace "old". The second line is the same in
// both texts, because 2:280/999 is not found and its line is kept.
constexpr char kRewritten[] = "DEFINE HUB1 2:280/100 101 102\r\nDEFINE HUB2 2:280/999\r\n";

// Each row is a full run of the program, checked for its exit code, both output streams, the
// routing file's contents and the directory around it. The rows show that --check answers 3 when
// the file would change and, like -n, leaves it alone; that both together print the difference and
// still answer 3; and that help, version and misuse touch nothing.
TEST(Options, ThroughTheBinary) {
  // "R" and "N" stand for the fixture's routing file and nodelist base.
  enum class After { Untouched, Rewritten };
  const std::string try_help = "Try 'kestrane --help'.\n";
  // A misuse gives two lines on standard error, the parser's problem behind the program's name and
  // then the hint, while standard output gets kUsage.
  const std::string usage_0 =
      "kestrane: expected 2 arguments (routing file, nodelist base name), got 0\n" + try_help;
  const std::string usage_1 =
      "kestrane: expected 2 arguments (routing file, nodelist base name), got 1\n" + try_help;
  const std::string usage_3 =
      "kestrane: expected 2 arguments (routing file, nodelist base name), got 3\n" + try_help;
  // It starts at the colon because the name in front of it is the fixture's path, known only once
  // the row runs.
  const std::string warning =
      ":2: 2:280/999 is not in the nodelist; the line is left as it was [not-in-nodelist]\n";
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;
    // Text that begins with ": " gets the program's and the routing file's names put in front. In
    // the -qv row, quiet drops the warning itself, but the summary still counts it as "1 warning".
    std::string errors;  // "W" alone: the warning about line 2
    After after;
  } cases[] = {
      {{"R", "N"}, 0, kDone, "W", After::Rewritten},
      {{"-n", "R", "N"}, 0, "DIFF", "W", After::Untouched},
      {{"--dry-run", "--", "R", "N"}, 0, "DIFF", "W", After::Untouched},
      {{"--check", "R", "N"}, 3, kDone, "W", After::Untouched},
      {{"-q", "--check", "R", "N"}, 3, kDone, "", After::Untouched},
      {{"--check", "-n", "R", "N"}, 3, "DIFF", "W", After::Untouched},
      {{"-qv", "R", "N"},
       0,
       kDone,
       ": 1 hub line rewritten, 0 unchanged, 1 left alone; 1 warning; no waits; replaced\n",
       After::Rewritten},
      {{"-n"}, 1, kUsage, usage_0, After::Untouched},
      {{"--ver", "R", "N"},
       1,
       kUsage,
       "kestrane: option '--ver' is ambiguous ('--verbose', '--version')\n" + try_help,
       After::Untouched},
      {{"--", "R", "N"}, 0, kDone, "W", After::Rewritten},
      // A kind of warning left out, alone or among others, in either form;
      // another kind leaves this one standing.
      {{"--no-warn=not-in-nodelist", "R", "N"}, 0, kDone, "", After::Rewritten},
      {{"--no-warn", "members-cut,not-in-nodelist", "R", "N"}, 0, kDone, "", After::Rewritten},
      {{"--no-warn=not-a-hub", "--no-warn=members-cut", "R", "N"}, 0, kDone, "W", After::Rewritten},
      {{"--no-warn=not-a-hub", "R", "N"}, 0, kDone, "W", After::Rewritten},
      {{"--no-warn=not-a-hu", "R", "N"},
       1,
       kUsage,
       "kestrane: no warning is of the kind 'not-a-hu' (the kinds: members-cut, "
       "not-in-nodelist, not-a-hub, lookup-failed, no-room, lone-cr, nodelist-damage, "
       "owner-lost, group-lost)\n" +
           try_help,
       After::Untouched},
      {{"--no-warn"},
       1,
       kUsage,
       "kestrane: option '--no-warn' needs a value\n" + try_help,
       After::Untouched},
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
    // A new fixture for each row, so that a file rewritten by one row is not the starting point of
    // the next.
    RouteFixture fixture;
    fixture.WriteRoute(kRoute);
    std::vector<std::string> arguments;
    std::string shown;
    for (const std::string& argument : c.arguments) {
      shown += "[" + argument + "]";
      // Only an argument that is exactly "R" or "N" is replaced; "-R" or "--no-warn=not-a-hub"
      // reaches the program as written.
      arguments.push_back(argument == "R"   ? fixture.route()
                          : argument == "N" ? fixture.base()
                                            : argument);
    }
    SCOPED_TRACE(shown);
    // Taken after the routing file is written, so that file is part of the listing. The same
    // listing is expected after the run, also when the file was replaced: no temporary or backup
    // file may stay behind.
    const std::string before = ListDir(fixture.dir.path());
    const ProcessResult run = RunKestrane(arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // "DIFF": what the run would change, between the banner and the closing
    // line; errors "W": the warning about line 2, and ": ...": the summary
    // of --verbose after the routing file's name.
    const std::string name = fixture.route();
    std::string output = c.output;
    if (output == "DIFF") {
      // The difference is expected with plain line feeds although the file's own lines end in CR
      // LF. Its header says 1,2 on both sides, as the two lines stay two, the second shown as
      // unchanged context.
      output = std::string(kBanner) + "--- " + name;
      output += "\n+++ " + name;
      output +=
          " (rewritten)\n@@ -1,2 +1,2 @@\n-DEFINE HUB1 2:280/100 old\n"
          "+DEFINE HUB1 2:280/100 101 102\n DEFINE HUB2 2:280/999\nDone !\n\n";
    }
    std::string errors = c.errors;
    if (errors == "W") errors = "kestrane: " + name;
    // This asks c.errors and not errors, which the line above has just changed from "W" to the
    // beginning of the message.
    if (c.errors == "W") errors += warning;
    // rfind from position 0 is a test for the beginning. The texts built above and the usage
    // errors begin with "kestrane", so they pass through as they are.
    if (errors.rfind(": ", 0) == 0) errors.insert(0, "kestrane: " + name);
    EXPECT_EQ(run.output, output);
    EXPECT_EQ(run.errors, errors);
    // The file is compared byte for byte, CR LF included, so an untouched file may not even have
    // its line ends changed.
    EXPECT_EQ(fixture.Route(), c.after == After::Rewritten ? kRewritten : kRoute);
    EXPECT_EQ(ListDir(fixture.dir.path()), before);
  }
}

}  // namespace
}  // namespace kestrane::test
