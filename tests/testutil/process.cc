/*
 * Runs a child process to its end and repeats a start that NeverStarted recognises. RunKestrane
 * only puts the binary's path in front and leaves the rest to Run.
 */
#include "testutil/process.h"

namespace kestrane::test {

bool NeverStarted(const ProcessResult& result) {
#if defined(_WIN32)
  return result.exit_code == 1 && result.output.empty() && result.errors.empty();
#else
  (void)result;
  return false;
#endif
}

ProcessResult Run(const std::vector<std::string>& argv, const std::function<void()>& in_child) {
  for (int start = 1;; ++start) {
    Child child(argv, in_child);
    ProcessResult result = child.Wait();
    // The last permitted attempt is returned whatever it gave, so a caller can still receive a
    // result that NeverStarted would recognise.
    if (!NeverStarted(result) || start == kStarts) return result;
  }
}

ProcessResult RunKestrane(const std::vector<std::string>& args,
                          const std::function<void()>& in_child) {
  std::vector<std::string> argv{KESTRANE_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, in_child);
}

}  // namespace kestrane::test
