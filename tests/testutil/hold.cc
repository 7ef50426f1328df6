/*
 * Runs the helper program so that a test meets the share-mode layer from a second process. Hold
 * hands its running Child to the caller, while the other two wait through Run and return what was
 * printed.
 */
#include "testutil/hold.h"

#include <vector>

namespace kestrane::test {

namespace {

std::vector<std::string> HoldArgs(const std::string& name, const std::string& access,
                                  const std::string& creation, const std::string& share,
                                  int seconds) {
  std::vector<std::string> argv{HOLD_FILE_BINARY_PATH, name, access, creation, share};
  // A negative count leaves the argument out, and the helper then holds until killed; 0 goes out
  // as "0" and makes it close at once. Hence Hold turns its own 0 into -1.
  if (seconds >= 0) argv.push_back(std::to_string(seconds));
  return argv;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::unique_ptr<Child> Hold(const std::string& name, const std::string& access,
                            const std::string& share, int seconds, const std::string& creation) {
  for (int start = 1;; ++start) {
    auto child = std::make_unique<Child>(
        HoldArgs(name, access, creation, share, seconds > 0 ? seconds : -1));
    if (child->WaitForOutput("held\n")) return child;
    // A refusal ends here with null; a start that NeverStarted recognises is repeated, up to
    // kStarts starts in all.
    if (!NeverStarted(child->Wait()) || start == kStarts) return nullptr;
  }
}

std::string ProbeOpen(const std::string& name, const std::string& access, const std::string& share,
                      const std::string& creation) {
  return FirstLine(Run(HoldArgs(name, access, creation, share, 0)).output);
}

std::string ActInAnotherProcess(const std::vector<std::string>& args) {
  std::vector<std::string> argv{HOLD_FILE_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv).output;
}

}  // namespace kestrane::test
