// Throughput of the routing file's line streams: ReadLine and WriteLine
// over a generated routing file of 64 MiB (lines of 20 to 120
// characters, carriage return and line feed ends), and the two together as
// the rewrite's copy loop does them. The file is read from the page cache
// after the first pass, so these are the streams' own costs, not the disk's;
// the written copies are not synced.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "nodex/by_name.h"
#include "nodex/temp_dir.h"
#include "support/text/input.h"
#include "support/text/output.h"

namespace kestrane::bench {

namespace {

constexpr long long kInputBytes = 64LL * 1024 * 1024;
constexpr int kLineBuffer = 2048;  // the routing file's line buffer

struct LineInput {
  nodex::TempDir dir;
  std::string name;
  long long bytes = 0;
  std::vector<std::string> lines;  // the file's lines, for WriteLine
  long long line_bytes = 0;        // what writing them all puts in a file

  LineInput() : name(dir.File("LINES.CFG")) {
    Generate({"plain", name, std::to_string(kInputBytes)});
    bytes = FileSize(name);
  }
};

LineInput& Input() {
  static LineInput input;
  return input;
}

// The file, opened through the platform as the route pass opens its two.
std::unique_ptr<File> OpenOrDie(const std::string& name, bool output) {
  std::unique_ptr<File> file = nodex::OpenByName(
      Platform::System(), name.c_str(), output ? Access::WriteOnly : Access::ReadOnly,
      output ? Creation::NewInPlace : Creation::ExistingOnly, ShareMode::DenyNone);
  if (file == nullptr) {
    std::fprintf(stderr, "line_io_bench: cannot open %s\n", name.c_str());
    std::exit(1);
  }
  return file;
}

const std::vector<std::string>& Lines() {
  LineInput& input = Input();
  if (input.lines.empty()) {
    TextInput in(OpenOrDie(input.name, false));
    char line[kLineBuffer];
    std::size_t length = 0;
    while (in.ReadLine(line, kLineBuffer, &length) != LineRead::End) {
      input.lines.emplace_back(line, length);
      input.line_bytes += static_cast<long long>(length) + 2;
    }
  }
  return input.lines;
}

void BM_ReadLine(benchmark::State& state) {
  LineInput& input = Input();
  long long lines = 0;
  for (auto _ : state) {
    TextInput in(OpenOrDie(input.name, false));
    char line[kLineBuffer];
    std::size_t stored = 0;
    while (in.ReadLine(line, kLineBuffer, &stored) != LineRead::End) ++lines;
    benchmark::DoNotOptimize(line[0]);
  }
  state.SetBytesProcessed(state.iterations() * input.bytes);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteLine(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  const std::string out_name = Input().dir.File("WRITE.TMP");
  for (auto _ : state) {
    TextOutput out(OpenOrDie(out_name, true));
    for (const std::string& line : lines) {
      if (out.WriteLine(line.data(), line.size()) != 0) {
        state.SkipWithError("WriteLine failed");
        break;
      }
    }
    if (out.Close() != 0) state.SkipWithError("Close failed");
  }
  state.SetBytesProcessed(state.iterations() * Input().line_bytes);
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(lines.size()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The route pass's copy of lines that are no hub lines, without the sync.
// The input has no line over 2047 characters, so no line is carried whole.
void BM_CopyLines(benchmark::State& state) {
  LineInput& input = Input();
  const std::string out_name = input.dir.File("COPY.TMP");
  for (auto _ : state) {
    TextInput in(OpenOrDie(input.name, false));
    TextOutput out(OpenOrDie(out_name, true));
    char line[kLineBuffer];
    for (;;) {
      // As the route pass moves lines that are no hub lines: straight from
      // buffer to buffer, through the line buffer only where a line does
      // not lie whole in the read-ahead.
      std::size_t length = 0;
      if (const char* plain = in.PeekPlainLine(&length)) {
        if (out.WriteLine(plain, length) != 0) {
          state.SkipWithError("WriteLine failed");
          break;
        }
        in.TakePeekedLine();
        continue;
      }
      std::size_t stored = 0;
      if (in.ReadLine(line, kLineBuffer, &stored) == LineRead::End) break;
      if (out.WriteLine(line, stored) != 0) {
        state.SkipWithError("WriteLine failed");
        break;
      }
    }
    if (out.Close() != 0) state.SkipWithError("Close failed");
  }
  state.SetBytesProcessed(state.iterations() * input.bytes);
}
BENCHMARK(BM_CopyLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace kestrane::bench
