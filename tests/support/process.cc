/*
 * Runs a program as a child process and captures its standard output and error through two pipes.
 * The constructor forks and execs; the parent then reads the pipes into out_ and err_ during
 * WaitForOutput and Wait, and Wait returns both with the exit code or signal. Once reaped_ is set,
 * the process id is neither signalled nor waited for again, since the system may reuse it.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kestrane::testing {

namespace {

// Appends what is available on fd to *text; false once the pipe is closed.
bool Drain(int fd, std::string* text) {
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text->append(chunk, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Both descriptors are non-blocking, so EAGAIN means the pipe is empty for now while a writer
    // still holds it open.
    if (got < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::function<void()>& in_child) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec drops these descriptors at execv, while the dup2 copies on 1 and 2 survive it.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  pid_ = fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Runs after the redirection, so whatever it writes to 1 or 2 is captured too.
    if (in_child) in_child();
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held a write end, the pipe would never reach its end and Wait would loop
  // forever.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Searches everything captured so far, so text that arrived before the call counts at once.
bool Child::WaitForOutput(const std::string& text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (out_.find(text) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd_ < 0) return false;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    poll(fds, 2, static_cast<int>(left.count()));
    // Standard error is emptied as well, or a child that fills that pipe would block before
    // printing the text.
    if (err_fd_ >= 0) Drain(err_fd_, &err_);
    if (!Drain(out_fd_, &out_)) {
      if (out_.find(text) != std::string::npos) return true;
      return false;
    }
  }
}

void Child::Kill(int signal_number) {
  if (!reaped_) kill(pid_, signal_number);
}

// Never blocks. A child found ended is reaped here and its status kept, so a later Wait skips
// waitpid.
bool Child::Running() {
  if (reaped_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return true;
  reaped_ = true;
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return false;
}

ProcessResult Child::Wait() {
  // Drain both pipes to their end while the child runs, then reap it.
  for (bool out_open = true, err_open = true; out_open || err_open;) {
    // poll ignores a negative descriptor; a closed pipe left in the set would make it return at
    // once each time.
    pollfd fds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
    poll(fds, 2, 1000);
    if (out_open) out_open = Drain(out_fd_, &out_);
    if (err_open) err_open = Drain(err_fd_, &err_);
  }
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }
  result_.output = out_;
  result_.errors = err_;
  return result_;
}

ProcessResult Run(const std::vector<std::string>& argv, const std::function<void()>& in_child) {
  Child child(argv, in_child);
  return child.Wait();
}

std::function<void()> FileSizeLimit(std::uint64_t bytes) {
  return [bytes] {
    // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
    // process. Both settings survive execv.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
}

void BecomeUnprivileged() {
  constexpr uid_t kNobody = 65534;
  // The user id goes last, because dropping groups needs the root rights it gives up. Failure ends
  // the calling process with 126, so call this in the child.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
}

bool CanBecomeUnprivileged() { return geteuid() == 0; }

ProcessResult RunKestrane(const std::vector<std::string>& args,
                          const std::function<void()>& in_child) {
  std::vector<std::string> argv{KESTRANE_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, in_child);
}

}  // namespace kestrane::testing
