// A program run under ptrace (Linux on x86-64): it is stopped at the entry
// and at the return of every renameat2 call that exchanges two names, and a
// test acts while it stands still there, at the exact moments before and
// after the exchange.
#ifndef KESTRANE_TESTS_TESTUTIL_TRACER_H_
#define KESTRANE_TESTS_TESTUTIL_TRACER_H_

#include <functional>
#include <string>
#include <vector>

#include "testutil/process.h"

namespace kestrane::test {

// Whether this build can trace (a tracer for this machine's system calls).
bool CanTrace();

// Runs argv[0] with argv to its end; `at` is called with the number of the
// exchange (1 for the first) and whether the call is entered (true) or
// returns (false). Standard output and error are captured as by Run.
ProcessResult RunTraced(const std::vector<std::string>& argv,
                        const std::function<void(int exchange, bool entry)>& at);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_TRACER_H_
