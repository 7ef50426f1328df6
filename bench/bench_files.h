// Scratch space and inputs for the microbenchmarks: a temporary directory
// that goes away at exit, and the benchmark input generator run into it.
#ifndef KESTRANE_BENCH_BENCH_FILES_H_
#define KESTRANE_BENCH_BENCH_FILES_H_

#include <map>
#include <string>
#include <vector>

namespace kestrane::bench {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return dir; }
  std::string File(const std::string& name) const { return dir + "/" + name; }

 private:
  std::string dir;
};

// Runs gen_bench_input with `args` and returns the key=value lines it
// printed. Ends the process with a message when the generator fails: a
// benchmark without its input has nothing to measure.
std::map<std::string, std::string> Generate(const std::vector<std::string>& args);

// The size of a file in bytes; ends the process when it cannot be read.
long long FileSize(const std::string& name);

}  // namespace kestrane::bench

#endif  // KESTRANE_BENCH_BENCH_FILES_H_
