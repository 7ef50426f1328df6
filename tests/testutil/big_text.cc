#include "testutil/big_text.h"

#include <cstddef>
#include <cstdint>
#include <random>

namespace kestrane::test {

BigText MakeBigText(bool lone_carriage_returns) {
  std::mt19937 random(20240611);
  auto pick = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  BigText file;
  for (int i = 0; i < 2000; ++i) {
    // Mostly short lines, some about as long as a line buffer, a few much
    // longer.
    std::uint32_t kind = pick(1000);
    std::size_t length = kind < 880   ? pick(200)
                         : kind < 995 ? 2040 + pick(20)
                                      : 20000 + pick(60000);
    std::string line;
    for (std::size_t j = 0; j < length; ++j) {
      std::uint32_t r = pick(16);
      char c = r == 0 ? '\r' : r == 1 ? '\xe9' : static_cast<char>(' ' + pick(95));
      line += c;
      if (c == '\r') {
        file.raw += "\r\r";  // a carriage return that reaches the line
      } else {
        // One that is dropped; the same lines either way.
        if (pick(8) == 0 && lone_carriage_returns) file.raw += '\r';
        file.raw += c;
      }
    }
    file.raw += pick(2) == 0 ? "\r\n" : "\n";
    file.lines.push_back(line);
  }
  return file;
}

}  // namespace kestrane::test
