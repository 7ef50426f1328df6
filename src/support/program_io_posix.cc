/*
 * Copies arguments and writes error lines through stdio, converting nothing.
 */
#include <cstdio>

#include "support/program_io.h"

namespace kestrane {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 0 nothing is skipped, so the range is empty, not reversed.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void WriteErrorLine(std::string_view line) {
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace kestrane
