// A program run under ptrace (Linux on x86-64): it is stopped at the entry
// and at the return of chosen system calls (every renameat2 call that
// exchanges two names; every call of one number), and a test acts while it
// stands still there: at the exact moments before and after the exchange,
// or in the middle of a pass, with every file of it held.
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

// The same at the entry of every call of the system call `number`
// (SYS_fdatasync, say); `at` is called with the count of those calls so
// far (1 for the first).
ProcessResult RunTracedAtCall(const std::vector<std::string>& argv, long number,
                              const std::function<void(int call)>& at);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_TRACER_H_
