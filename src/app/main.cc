// kestrane <route.cfg> <NODEX>: rewrites the hub definition lines of a
// routing file from a version 7 nodelist index.
//
// Exit codes: 0 done, 1 wrong number of arguments, 2 any failure of the run.
#include <cstdio>
#include <new>

#include "app/update_route_file.h"
#include "support/platform.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

int Finish(const char* text, int exit_code) {
  std::fputs(text, stdout);
  std::fflush(stdout);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  std::fputs("\nKestrane 1.10\n\n", stdout);
  if (argc != 3) return Finish("Kestrane <route.cfg> <NODEX>\n\n", kExitUsage);

  int result = -1;
  try {
    result = kestrane::UpdateRouteFile(kestrane::Platform::System(), argv[1], argv[2]);
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere below: a failure of the run like any other.
    result = -1;
  }
  if (result != 0) return Finish("Error: check route and nodex names !\n", kExitFailure);
  return Finish("Done !\n\n", kExitDone);
}
