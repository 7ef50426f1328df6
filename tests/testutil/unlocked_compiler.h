// Kestrane beside a nodelist compiler that ignores the busy flag and the
// share modes (unlocked_compiler_main.cc): runs at once, again and again,
// some killed half way, while the compiler keeps writing other versions of
// the nodelist over its files.
#ifndef KESTRANE_TESTS_TESTUTIL_UNLOCKED_COMPILER_H_
#define KESTRANE_TESTS_TESTUTIL_UNLOCKED_COMPILER_H_

#include <cstdint>
#include <string>

#include "testutil/reliability.h"

namespace kestrane::test {

// `runners` Kestranes at once, each on its own routing file, for `seconds`
// while the compiler at compiler_binary writes versions of the nodelist
// (seeded with `seed`). A run that ends with exit code 0 must leave exactly
// the rewrite of one version, with nothing on standard error; one that
// fails must leave the routing file as it was; a run killed at a random
// moment (one in eight) leaves the old file or one version's rewrite.
ScenarioReport RunsBesideAnUnlockedCompiler(const std::string& compiler_binary, int runners,
                                            int seconds, std::uint32_t seed);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_UNLOCKED_COMPILER_H_
