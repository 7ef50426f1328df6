#include "testutil/process.h"

namespace kestrane::test {

ProcessResult Run(const std::vector<std::string>& argv, const std::function<void()>& in_child) {
  Child child(argv, in_child);
  return child.Wait();
}

ProcessResult RunKestrane(const std::vector<std::string>& args,
                          const std::function<void()>& in_child) {
  std::vector<std::string> argv{KESTRANE_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, in_child);
}

}  // namespace kestrane::test
