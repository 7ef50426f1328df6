// Child processes for the tests: the real kestrane binary and the hold_file
// helper, run with their output captured (process_posix.cc,
// process_windows.cc).
#ifndef KESTRANE_TESTS_TESTUTIL_PROCESS_H_
#define KESTRANE_TESTS_TESTUTIL_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrane::test {

struct ProcessResult {
  int exit_code = -1;  // the exit code, or -1 when the child did not exit
  int signal = 0;      // the signal that ended the child, else 0
  std::string output;  // everything it wrote to standard output (line ends as "\n")
  std::string errors;  // everything it wrote to standard error (line ends as "\n")
};

// Starts argv[0] with argv; standard input is the null device and both
// output streams go to pipes that Wait() drains. `in_child` runs in the
// child before exec (set limits, ignore signals); POSIX only, where it
// must be empty on Windows.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv,
                 const std::function<void()>& in_child = nullptr);
  ~Child();  // kills (SIGKILL) and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads standard output until it has a line that contains `text` or the
  // child closes it; true when the text was seen. The lines read are kept
  // for Wait().
  bool WaitForOutput(const std::string& text, int timeout_ms = 30000);
  // Ends the child at once (SIGKILL, TerminateProcess) and reaps it: its
  // holds are gone when this returns.
  void Kill();
  ProcessResult Wait();
  bool Running();

 private:
  struct Handles;  // the system's handles of the child and its pipes
  std::unique_ptr<Handles> handles_;
  std::string out_;
  std::string err_;
  bool reaped_ = false;
  ProcessResult result_;
};

// Whether a child ended before it ran at all. Under Wine, on a loaded
// machine, a process now and then ends with exit code 1 and not a word
// before its program starts (seen with a program of three lines too, about
// once in five thousand starts); no program under test ends so (a wrong
// command line prints the usage). Never on POSIX systems.
bool NeverStarted(const ProcessResult& result);

// How often a child that never started is started again, in all.
inline constexpr int kStarts = 3;

// Runs a child to its end (started again while it never started).
ProcessResult Run(const std::vector<std::string>& argv,
                  const std::function<void()>& in_child = nullptr);

#if !defined(_WIN32)
// For `in_child`: a limit on the size of the files the child writes, as a
// full disk would set one, with SIGXFSZ ignored so that the write fails
// rather than the process.
std::function<void()> FileSizeLimit(std::uint64_t bytes);

// For `in_child`: gives up root for the unprivileged user nobody (65534),
// whose permission bits count again. Ends the child (exit 126) when it
// cannot.
void BecomeUnprivileged();

// For `in_child`: the same for any user and group, with no supplementary
// groups but `groups`; no entry in the user database is needed.
std::function<void()> BecomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups = {});

// Whether this process may become another user: the tests that need
// permission bits to count skip without it.
bool CanBecomeUnprivileged();
#endif

// The kestrane binary under test, with these arguments.
ProcessResult RunKestrane(const std::vector<std::string>& args,
                          const std::function<void()>& in_child = nullptr);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_PROCESS_H_
