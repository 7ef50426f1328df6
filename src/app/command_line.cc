/*
 * Turns the argument list into one CommandLine value, or into the message that says why it cannot.
 * ParseCommandLine walks the options from the left with a single index, which the long-option step
 * also moves when an option's value is the next argument. Options are looked up in one constant
 * table, and their effects are written into the command being built. A true result from a step
 * means the command is final, so parsing stops there. Otherwise the walk ends at the first
 * argument that is no option, and what is left must be exactly two arguments.
 */
#include "app/command_line.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "app/warning_kinds.h"
#include "support/message_text.h"

namespace kestrane {

namespace {

enum class Option { Help, Version, Quiet, DryRun, Check, Verbose, NoWarn };

// The default for takes_value lets a table row leave out its last field when the option is a plain
// switch.
struct OptionName {
  char short_name;  // 0: none
  const char* long_name;
  Option option;
  bool takes_value = false;  // "--name=VALUE" or "--name VALUE"
};

// Long names can be shortened, so a new row can make an abbreviation ambiguous that worked before.
// Today "--vers" names version, while "--ver" fits both verbose and version and is refused.
constexpr OptionName kOptions[] = {
    {'n', "dry-run", Option::DryRun},     {0, "check", Option::Check},
    {'q', "quiet", Option::Quiet},        {'v', "verbose", Option::Verbose},
    {'h', "help", Option::Help},          {'V', "version", Option::Version},
    {0, "no-warn", Option::NoWarn, true},
};

// Starts from a fresh command, so switches set by earlier options are dropped when a misuse is
// found.
CommandLine Misused(std::string problem) {
  CommandLine command;
  command.action = CommandLine::Action::Misused;
  command.problem = std::move(problem);
  return command;
}

// Escapes before quoting, because the text comes straight from the command line and ends up in a
// message.
std::string Quoted(std::string_view text) { return "'" + EscapeForMessage(text) + "'"; }

// Sets what `option` asks for; true when it decides the run (help, version).
[[nodiscard]] bool Apply(Option option, CommandLine* command) {
  switch (option) {
    case Option::Help:
      command->action = CommandLine::Action::Help;
      return true;
    case Option::Version:
      command->action = CommandLine::Action::Version;
      return true;
    case Option::Quiet:
      command->quiet = true;
      return false;
    case Option::DryRun:
      command->dry_run = true;
      return false;
    case Option::Check:
      command->check = true;
      return false;
    case Option::Verbose:
      command->verbose = true;
      return false;
    // Not reached through the parser: TakeLong handles an option with a value before it calls
    // Apply, and this one has no short letter for TakeShorts to find.
    case Option::NoWarn:
      return false;
  }
  return false;
}

// The kinds of --no-warn's value, "KIND[,KIND...]", added to the command's;
// false with *problem set for a kind that is none.
bool AddLeftOut(std::string_view value, CommandLine* command, std::string* problem) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    // For "a,b" the first round takes length 1 from position 0 and the second takes the rest from
    // position 2. Empty pieces, as in "a,,b" or after a last comma, are checked like the others
    // and not skipped.
    const std::string_view kind = value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!IsWarningKind(kind)) {
      std::string kinds;
      for (std::string_view known : kWarningKinds)
        kinds += (kinds.empty() ? "" : ", ") + std::string(known);
      *problem = "no warning is of the kind " + Quoted(kind) + " (the kinds: " + kinds + ")";
      return false;
    }
    // Kinds before a bad one have been added by the time the bad one is met; TakeLong then
    // replaces the whole command. A kind given twice is stored twice.
    command->left_out.emplace_back(kind);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// A long option, "--name" or "--name=value": the option it names exactly or
// as the one option its letters begin. Null with *problem set otherwise.
const OptionName* FindLong(std::string_view argument, std::string* problem) {
  // Dropping two characters relies on the caller having seen the leading "--".
  std::string_view name = argument.substr(2);
  const std::size_t equals = name.find('=');
  const bool has_value = equals != std::string_view::npos;
  if (has_value) name = name.substr(0, equals);
  const OptionName* found = nullptr;
  std::string candidates;
  int matches = 0;
  for (const OptionName& option : kOptions) {
    const std::string_view long_name = option.long_name;
    // An exact name wins over abbreviations, even those counted in earlier rows, so the count is
    // set back to 1 and the search ends.
    if (long_name == name) {
      found = &option;
      matches = 1;
      break;
    }
    // An empty name, as in "--=x", would be the beginning of every long name; the test makes it an
    // unknown option, not an ambiguous one.
    if (!name.empty() && long_name.substr(0, name.size()) == name) {
      found = &option;
      ++matches;
      candidates += std::string(matches > 1 ? ", " : "") + "'--" + option.long_name + "'";
    }
  }
  if (found == nullptr) {
    *problem = "unknown option " + Quoted(argument);
    return nullptr;
  }
  if (matches > 1) {
    *problem = "option " + Quoted(argument) + " is ambiguous (" + candidates + ")";
    return nullptr;
  }
  // The equals sign alone counts as a value, so "--quiet=" is refused too.
  if (has_value && !found->takes_value) {
    *problem = std::string("option '--") + found->long_name + "' takes no argument";
    return nullptr;
  }
  return found;
}

const OptionName* FindShort(char letter) {
  for (const OptionName& option : kOptions) {
    // The zero test keeps a zero character in an argument from matching the rows without a short
    // letter.
    if (option.short_name != 0 && option.short_name == letter) return &option;
  }
  return nullptr;
}

// The "--name[=value]" option at arguments[*next], and its value from the
// argument after it when it takes one. True when this decides the command:
// help, version, or a misuse the command then says.
[[nodiscard]] bool TakeLong(const std::vector<std::string>& arguments, std::size_t* next,
                            CommandLine* command) {
  const std::string& argument = arguments[*next];
  std::string problem;
  const OptionName* option = FindLong(argument, &problem);
  if (option == nullptr) {
    *command = Misused(problem);
    return true;
  }
  if (!option->takes_value) return Apply(option->option, command);
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos && *next + 1 >= arguments.size()) {
    *command = Misused(std::string("option '--") + option->long_name + "' needs a value");
    return true;
  }
  // Stepping *next here consumes the value, and the caller's loop then steps past it: with
  // "--no-warn" at 0 and its value at 1, parsing goes on at 2. The value is taken even if it
  // starts with "-". "--no-warn=" gives an empty value and leaves the next argument alone.
  const std::string_view value = equals != std::string::npos
                                     ? std::string_view(argument).substr(equals + 1)
                                     : std::string_view(arguments[++*next]);
  if (AddLeftOut(value, command, &problem)) return false;
  *command = Misused(problem);
  return true;
}

// A group of one-letter options, "-nq"; true as for TakeLong.
[[nodiscard]] bool TakeShorts(const std::string& argument, CommandLine* command) {
  for (std::size_t i = 1; i < argument.size(); ++i) {
    const OptionName* option = FindShort(argument[i]);
    // Only the offending letter is named: "-nx" reports '-x'.
    if (option == nullptr) {
      *command = Misused("unknown option " + Quoted("-" + argument.substr(i, 1)));
      return true;
    }
    // Letters after a deciding one are not looked at, so "-hx" gives help while "-xh" is a misuse.
    if (Apply(option->option, command)) return true;
  }
  return false;
}

// The command with the two arguments from arguments[next] on, or the misuse
// of a count that is not two.
CommandLine WithArguments(const std::vector<std::string>& arguments, std::size_t next,
                          bool options_ended, CommandLine command) {
  // Cannot wrap below zero, since the parser's index never passes the end of the list.
  const std::size_t count = arguments.size() - next;
  if (count == 2) {
    command.route_name = arguments[next];
    command.nodelist_base = arguments[next + 1];
    return command;
  }
  std::string problem =
      "expected 2 arguments (routing file, nodelist base name), got " + std::to_string(count);
  // An option after the arguments is taken as a third argument; say why.
  if (!options_ended) {
    // Starts one further on because the argument at `next` is the one that ended the options. For
    // "a b -n" the count is 3 and the hint is added.
    for (std::size_t i = next + 1; i < arguments.size(); ++i) {
      if (arguments[i].size() > 1 && arguments[i][0] == '-') {
        problem += "; options go before the arguments";
        break;
      }
    }
  }
  return Misused(problem);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine command;
  std::size_t next = 0;
  bool options_ended = false;
  for (; next < arguments.size(); ++next) {
    const std::string& argument = arguments[next];
    if (argument == "--") {
      options_ended = true;
      ++next;
      break;
    }
#if defined(_WIN32)
    // The help as every Windows console program gives it.
    if (argument == "/?") {
      command.action = CommandLine::Action::Help;
      return command;
    }
#endif
    // "-" alone, like every word without a leading "-", is an argument.
    if (argument.size() < 2 || argument[0] != '-') break;
    // TakeLong gets the index itself because it may consume a second argument; a group of short
    // letters never does.
    const bool decided =
        argument[1] == '-' ? TakeLong(arguments, &next, &command) : TakeShorts(argument, &command);
    if (decided) return command;
  }
  return WithArguments(arguments, next, options_ended, std::move(command));
}

// Plain text, not built from kOptions, so a change to the table needs a matching change here.
std::string HelpText() {
  return "Usage: kestrane [OPTION]... ROUTE.CFG NODEX\n"
         "Rewrite the hub definition lines (DEFINE HUB...) of the routing file ROUTE.CFG\n"
         "with the member lists of the version 7 nodelist index NODEX.DAT and NODEX.NDX.\n"
         "\n"
         "  ROUTE.CFG      the routing file; rewritten through ROUTE.TMP beside it,\n"
         "                 left as it is when the rewrite is the same\n"
         "  NODEX          the nodelist index's base name, without .DAT or .NDX\n"
         "\n"
         "Options (before the two arguments):\n"
         "  -n, --dry-run  change nothing; print what a run would change, as a diff\n"
         "      --check    change nothing; exit 3 when a run would change ROUTE.CFG\n"
         "  -q, --quiet    print no warnings; failures are still reported\n"
         "      --no-warn=KIND[,KIND...]\n"
         "                 leave out the warnings of these kinds, the word in brackets\n"
         "                 at the end of each warning line (see kestrane(1))\n"
         "  -v, --verbose  end with a summary line on standard error\n"
         "  -h, --help     print this help and exit\n"
         "  -V, --version  print the version and exit\n"
         "  --             end the options (for a file whose name starts with '-')\n"
         "\n"
         "Exit status:\n"
         "  0  done: the routing file holds its rewrite (--check: it is up to date)\n"
         "  1  wrong arguments; no file is touched\n"
         "  2  failure: the routing file is unchanged; standard error says why\n"
         "  3  --check: a run would change the routing file\n"
         "\n"
         "Standard output carries a banner and one closing line; failures and\n"
         "warnings go to standard error. See kestrane(1) for the details.\n";
}

std::string VersionText() {
  return std::string("kestrane ") + kVersion +
         "\n"
         "Copyright (C) 2026 The Kestrane developers\n"
         "License MIT: <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace kestrane
