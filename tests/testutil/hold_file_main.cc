// hold_file: a second process for the share-mode tests. It opens, deletes
// or replaces a file through Kestrane's file layer and reports on
// standard output what the layer said, so a test can see what another
// process may and may not do while it, or the test itself, holds the file.
//
// Usage:
//   hold_file <name> <r|w> <existing|create|truncate> <none|write|readwrite> [seconds]
//       Opens name for reading (r) or writing (w), existing only, create if
//       missing or a new file in place, with share mode DenyNone, DenyWrite or
//       DenyReadWrite, in one attempt. Prints "held" and keeps the file open
//       until killed, or for `seconds` when given (0: closes at once, a probe).
//   hold_file --remove <name>
//   hold_file --replace <old> <new>
//       One delete or atomic replace; prints "done".
//
// A refusal prints "refused <NotFound|AccessDenied|Other>" and exits with 3; wrong arguments
// exit with 2. Every line is flushed as soon as it is written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "nodex/by_name.h"
#include "support/platform.h"
#include "testutil/share_words.h"

namespace {

using kestrane::Access;
using kestrane::Creation;
using kestrane::FailureClass;
using kestrane::FileError;
using kestrane::ShareMode;

constexpr int kRefused = 3;
constexpr int kUsage = 2;

const char* ClassName(FailureClass failure) {
  switch (failure) {
    case FailureClass::NotFound:
      return "NotFound";
    case FailureClass::AccessDenied:
      return "AccessDenied";
    case FailureClass::Other:
      return "Other";
  }
  return "Other";
}

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

int Report(int result, const FileError& failure) {
  if (result == 0) {
    Say("done\n");
    return 0;
  }
  std::printf("refused %s\n", ClassName(failure.failure_class));
  std::fflush(stdout);
  return kRefused;
}

int Usage() {
  std::fputs(
      "usage: hold_file <name> <r|w> <existing|create|truncate> <none|write|readwrite> "
      "[seconds]\n"
      "       hold_file --remove <name> | --replace <old> <new>\n",
      stderr);
  return kUsage;
}

int Hold(int argc, char** argv) {
  Access access;
  Creation creation;
  ShareMode share;
  if (!kestrane::test::ParseAccess(argv[2], &access) ||
      !kestrane::test::ParseCreation(argv[3], &creation) ||
      !kestrane::test::ParseShare(argv[4], &share)) {
    return Usage();
  }
  int seconds = -1;
  if (argc == 6) {
    char* end = nullptr;
    long value = std::strtol(argv[5], &end, 10);
    if (*argv[5] == '\0' || *end != '\0' || value < 0 || value > 86400) return Usage();
    seconds = static_cast<int>(value);
  }

  FileError failure;
  const std::unique_ptr<kestrane::File> held = kestrane::nodex::OpenByName(
      kestrane::Platform::System(), argv[1], access, creation, share, &failure);
  if (held == nullptr) {
    std::printf("refused %s\n", ClassName(failure.failure_class));
    std::fflush(stdout);
    return kRefused;
  }
  Say("held\n");
  if (seconds < 0) {
    for (;;) kestrane::Platform::System().Sleep(1000000);  // until it is killed
  }
  kestrane::Platform::System().Sleep(seconds * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--remove") == 0) {
    FileError failure;
    const int result =
        kestrane::nodex::RemoveByName(kestrane::Platform::System(), argv[2], nullptr, &failure);
    return Report(result, failure);
  }
  if (argc == 4 && std::strcmp(argv[1], "--replace") == 0) {
    FileError failure;
    const int result = kestrane::nodex::ReplaceByName(kestrane::Platform::System(), argv[2],
                                                      nullptr, argv[3], nullptr, &failure);
    return Report(result, failure);
  }
  if ((argc == 5 || argc == 6) && argv[1][0] != '-') return Hold(argc, argv);
  return Usage();
}
