// The real version 7 indexes beside the checkout (shared/fixtures/real-v7,
// made by a real nodelist compiler from real nodelists), and what a test
// does without them: it skips, or fails where the build requires them
// (CMake option KESTRANE_REQUIRE_FIXTURES, which CI turns on).
#ifndef KESTRANE_TESTS_TESTUTIL_FIXTURES_H_
#define KESTRANE_TESTS_TESTUTIL_FIXTURES_H_

#include <gtest/gtest.h>

#if KESTRANE_REQUIRE_FIXTURES
#define KESTRANE_WITHOUT_FIXTURES(where) \
  FAIL() << "the real fixtures are required, not at " << where
#else
#define KESTRANE_WITHOUT_FIXTURES(where) GTEST_SKIP() << "no fixtures at " << where
#endif

#endif  // KESTRANE_TESTS_TESTUTIL_FIXTURES_H_
