// tests/runs_at_once_test.cc at length: many rounds of runs at once.
#include <gtest/gtest.h>

#include "testutil/runs_at_once.h"

namespace kestrane::test {
namespace {

// Many more rounds on Windows, where the replace once had a moment in which
// neither file was held (7 of 160 rounds of two runs failed then).
#if defined(_WIN32)
constexpr int kRoundsOfTwo = 160;
constexpr int kRoundsOfFour = 40;
#else
constexpr int kRoundsOfTwo = 40;
constexpr int kRoundsOfFour = 15;
#endif

TEST(RunsAtOnceAtLength, TwoOnOneRoutingFileBothSucceed) {
  for (const std::string& fault : RunsAtOnceFaults(2, kRoundsOfTwo)) ADD_FAILURE() << fault;
}

TEST(RunsAtOnceAtLength, FourOnOneRoutingFileAllSucceed) {
  for (const std::string& fault : RunsAtOnceFaults(4, kRoundsOfFour)) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace kestrane::test
