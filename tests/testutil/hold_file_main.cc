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
//   hold_file --native <name> <access> <sharing> [seconds]   (Windows)
//       Opens name as another program would, by CreateFileW, with any
//       access (none, attributes, read, write, append, delete, or several
//       joined by "+") and sharing (letters of "rwd", or "-" for none);
//       prints "held" and keeps it open until killed, or for `seconds`.
//   hold_file --append <name> <lines>                     (Windows)
//       Appends "<n>\r\n" for n from 1 to lines, each by its own open,
//       write and close without a pause, as a program that logs to the
//       file; an open refused by a share mode is tried again at once.
//       Prints "appended <count>" once done.
//
// A refusal prints "refused <NotFound|AccessDenied|Other>" and exits with 3; wrong arguments
// exit with 2. Every line is flushed as soon as it is written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "support/windows/names.h"
#endif

#include "nodex/by_name.h"
#include "support/seam/platform.h"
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

#if defined(_WIN32)

bool ParseNativeAccess(const std::string& words, DWORD* access) {
  *access = 0;
  std::size_t at = 0;
  while (at <= words.size()) {
    const std::size_t end = std::min(words.find('+', at), words.size());
    const std::string word = words.substr(at, end - at);
    if (word == "read") {
      *access |= GENERIC_READ;
    } else if (word == "write") {
      *access |= GENERIC_WRITE;
    } else if (word == "append") {
      *access |= FILE_APPEND_DATA;
    } else if (word == "delete") {
      *access |= DELETE;
    } else if (word == "attributes") {
      *access |= FILE_READ_ATTRIBUTES;
    } else if (word != "none") {
      return false;
    }
    at = end + 1;
  }
  return true;
}

bool ParseNativeSharing(const std::string& letters, DWORD* share) {
  *share = 0;
  if (letters == "-") return true;
  for (char c : letters) {
    if (c == 'r') {
      *share |= FILE_SHARE_READ;
    } else if (c == 'w') {
      *share |= FILE_SHARE_WRITE;
    } else if (c == 'd') {
      *share |= FILE_SHARE_DELETE;
    } else {
      return false;
    }
  }
  return !letters.empty();
}

int NativeHold(const char* name, const char* access_words, const char* sharing,
               const char* seconds) {
  char* end = nullptr;
  const long hold_for = seconds == nullptr ? -1 : std::strtol(seconds, &end, 10);
  if (seconds != nullptr && (*seconds == '\0' || *end != '\0' || hold_for < 0)) return Usage();
  DWORD access = 0;
  DWORD share = 0;
  std::wstring wide;
  if (!ParseNativeAccess(access_words, &access) || !ParseNativeSharing(sharing, &share) ||
      !kestrane::ToWide(name, &wide)) {
    return Usage();
  }
  HANDLE held = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::printf("refused %lu\n", GetLastError());
    std::fflush(stdout);
    return kRefused;
  }
  Say("held\n");
  if (hold_for >= 0) {
    ::Sleep(static_cast<DWORD>(hold_for) * 1000);
    return 0;
  }
  for (;;) ::Sleep(1000000);  // until it is killed
}

int Append(const char* name, const char* count) {
  std::wstring wide;
  char* end = nullptr;
  const long lines = std::strtol(count, &end, 10);
  if (*count == '\0' || *end != '\0' || lines < 0 || !kestrane::ToWide(name, &wide)) {
    return Usage();
  }
  long done = 0;
  for (long n = 1; n <= lines; ++n) {
    HANDLE file;
    for (;;) {
      file = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) break;
      const DWORD why = GetLastError();
      // Held, or a moment without the name in between a replace's steps
      // (which no replace should leave): tried again at once.
      if (why != ERROR_SHARING_VIOLATION && why != ERROR_ACCESS_DENIED &&
          why != ERROR_FILE_NOT_FOUND) {
        std::printf("failed %lu after %ld\n", why, done);
        std::fflush(stdout);
        return kRefused;
      }
    }
    const std::string line = std::to_string(n) + "\r\n";
    DWORD put = 0;
    const bool written =
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) &&
        put == line.size();
    CloseHandle(file);
    if (!written) {
      std::printf("failed %lu after %ld\n", GetLastError(), done);
      std::fflush(stdout);
      return kRefused;
    }
    ++done;
  }
  std::printf("appended %ld\n", done);
  std::fflush(stdout);
  return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--native") == 0) {
    return NativeHold(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
  }
  if (argc == 4 && std::strcmp(argv[1], "--append") == 0) return Append(argv[2], argv[3]);
#endif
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
