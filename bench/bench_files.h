// Inputs for the microbenchmarks: the benchmark input generator, run into a
// scratch directory (nodex/temp_dir.h).
#ifndef KESTRANE_BENCH_BENCH_FILES_H_
#define KESTRANE_BENCH_BENCH_FILES_H_

#include <map>
#include <string>
#include <vector>

namespace kestrane::bench {

// Runs gen_bench_input with `args` and returns the key=value lines it
// printed. Ends the process with a message when the generator fails: a
// benchmark without its input has nothing to measure.
std::map<std::string, std::string> Generate(const std::vector<std::string>& args);

// The size of a file in bytes; ends the process when it cannot be read.
long long FileSize(const std::string& name);

}  // namespace kestrane::bench

#endif  // KESTRANE_BENCH_BENCH_FILES_H_
