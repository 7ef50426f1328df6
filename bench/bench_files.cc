/*
 * Runs the generator through the shell and parses what it prints into a map, and looks up file
 * sizes; a failure in either ends the process through Fail, so callers get no error value to
 * check.
 */
#include "bench_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kestrane::bench {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "benchmark setup: %s\n", what.c_str());
  std::exit(1);
}

// Single quotes for the shell; a quote inside becomes '\''.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::map<std::string, std::string> Generate(const std::vector<std::string>& args) {
  std::string command = Quote(GEN_BENCH_INPUT_BINARY);
  for (const std::string& arg : args) {
    command += ' ';
    command += Quote(arg);
  }
  std::FILE* out = popen(command.c_str(), "r");
  // Null means no pipe or shell could be started; a missing binary shows up only in the status
  // from pclose.
  if (out == nullptr) Fail("cannot run " + command);
  std::map<std::string, std::string> values;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; a repeated key keeps its
    // last value.
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  if (pclose(out) != 0) Fail("failed: " + command);
  return values;
}

long long FileSize(const std::string& name) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(name, error);
  // Checked before the cast, because on error the size is the maximum uintmax_t, not a length.
  if (error) Fail("cannot stat " + name);
  return static_cast<long long>(size);
}

}  // namespace kestrane::bench
