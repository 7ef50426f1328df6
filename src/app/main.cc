// kestrane <route.cfg> <NODEX>: rewrites the hub definition lines of a
// routing file from a version 7 nodelist index.
//
// Standard output carries the banner and one closing line; what went wrong
// (which file, why) and what the operator should know goes to standard
// error, so that a crontab's >/dev/null keeps only the trouble.
//
// Exit codes: 0 done, 1 wrong arguments, 2 any failure of the run.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/run_messages.h"
#include "app/update_route_file.h"
#include "support/platform.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

constexpr char kBanner[] = "\nKestrane 1.10\n\n";
constexpr char kUsage[] = "Kestrane <route.cfg> <NODEX>\n\n";

int Finish(const char* text, int exit_code) {
  std::fputs(text, stdout);
  std::fflush(stdout);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  std::fputs(kBanner, stdout);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Finish(kUsage, kExitDone);
  // The banner is the version.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Finish("", kExitDone);
  if (argc != 3) return Finish(kUsage, kExitUsage);

  kestrane::RunReport report;
  int result = -1;
  try {
    result = kestrane::UpdateRouteFile(kestrane::Platform::System(), argv[1], argv[2], &report);
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere below: a failure of the run like any other.
    result = -1;
    report.failure = kestrane::FileFailure{
        argv[1], kestrane::FileError{kestrane::FailureClass::Other, kestrane::kErrorNoMemory}};
  }
  for (const std::string& line : kestrane::RunMessages(report, result != 0)) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (result != 0) return Finish("Error: check route and nodex names !\n", kExitFailure);
  return Finish("Done !\n\n", kExitDone);
}
