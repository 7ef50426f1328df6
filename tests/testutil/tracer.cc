/*
 * Runs a program under ptrace and lets a callback act while it stands still at a system call. One
 * loop does the tracing: it forks the program with its output sent to files, resumes it from stop
 * to stop and hands on the registers. The two public runners are filters over that loop, which
 * pick calls by number and count the matches. Elsewhere than on x86-64 they start nothing and
 * return an empty result, so a caller must ask CanTrace first.
 */
#include "testutil/tracer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "nodex/temp_dir.h"

namespace kestrane::test {

#if defined(__x86_64__)

bool CanTrace() { return true; }

namespace {

// Runs argv to its end and hands `stop` the registers at each entry (true)
// and each return (false) of every system call.
ProcessResult RunStoppingAtCalls(
    const std::vector<std::string>& argv,
    const std::function<void(const user_regs_struct& registers, bool entry)>& stop) {
  nodex::TempDir outputs;
  const std::string out_name = outputs.File("out");
  const std::string err_name = outputs.File("err");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The environment as it is, but for the address sanitizer's leak check,
  // which cannot work in a traced program (a sanitizer build's tests).
  std::vector<std::string> variables;
  // The last setting of a sanitizer option wins, so this one goes at the end: "ASAN_OPTIONS=a=1"
  // becomes "ASAN_OPTIONS=a=1:detect_leaks=0".
  std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
      sanitizer = text + ":detect_leaks=0";
    } else {
      variables.push_back(text);
    }
  }
  variables.push_back(sanitizer);
  std::vector<char*> environment;
  environment.reserve(variables.size() + 1);
  // Pointers are taken only once `variables` is complete: a later push_back could move the strings
  // and leave them dangling.
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(127);
    }
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // Holds the child before execve until the parent has set its ptrace options.
    raise(SIGSTOP);
    execve(args[0], args.data(), environment.data());
    _exit(127);
  }
  ProcessResult result;
  if (pid < 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);  // stopped before exec
  // ptrace takes its options and signals as a pointer-sized data word.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD |  // NOLINT(performance-no-int-to-ptr)
                                 PTRACE_O_EXITKILL));
  int signal_to_pass = 0;
  bool in_call = false;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr,
           reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
               std::intptr_t{signal_to_pass}));
    signal_to_pass = 0;
    // Fails if the first wait already reaped a child that could not open its files; status still
    // holds that exit, so 127 is reported.
    if (waitpid(pid, &status, 0) < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    // PTRACE_O_TRACESYSGOOD adds 0x80 to the signal of a system call stop, which tells it from a
    // real SIGTRAP.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // A signal on its way to the program (not the trap of its exec).
      if (WSTOPSIG(status) != SIGTRAP) signal_to_pass = WSTOPSIG(status);
      continue;
    }
    user_regs_struct registers{};
    ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
    // Entries and returns alternate, and signal stops never get here, so one flag tells them
    // apart. The program stays stopped until the loop resumes it.
    stop(registers, !in_call);
    in_call = !in_call;
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Files need no draining while the program runs, as pipes would, so the loop can wait for stops
  // alone.
  result.output = nodex::ReadFile(out_name);
  result.errors = nodex::ReadFile(err_name);
  return result;
}

}  // namespace

ProcessResult RunTraced(const std::vector<std::string>& argv,
                        const std::function<void(int exchange, bool entry)>& at) {
  bool exchanging = false;
  int exchanges = 0;
  return RunStoppingAtCalls(argv, [&](const user_regs_struct& registers, bool entry) {
    if (entry) {
      // The kernel keeps the call number in orig_rax because rax takes the result; r8 holds the
      // fifth argument, the flags of renameat2.
      exchanging = registers.orig_rax == SYS_renameat2 && (registers.r8 & RENAME_EXCHANGE) != 0;
      // Counted at entry only, so the first exchange gives at(1, true) and then at(1, false).
      if (exchanging) at(++exchanges, true);
    } else if (exchanging) {
      at(exchanges, false);
    }
  });
}

ProcessResult RunTracedAtCall(const std::vector<std::string>& argv, long number,
                              const std::function<void(int call)>& at) {
  int calls = 0;
  return RunStoppingAtCalls(argv, [&](const user_regs_struct& registers, bool entry) {
    if (entry && registers.orig_rax == static_cast<unsigned long long>(number)) at(++calls);
  });
}

#else

bool CanTrace() { return false; }

ProcessResult RunTraced(const std::vector<std::string>&, const std::function<void(int, bool)>&) {
  return {};
}

ProcessResult RunTracedAtCall(const std::vector<std::string>&, long,
                              const std::function<void(int)>&) {
  return {};
}

#endif

}  // namespace kestrane::test
