/*
 * Runs a program with fork and execv, gathers its two output streams through non-blocking pipes
 * and turns its wait status into a ProcessResult. WaitForOutput and Wait append to the same out_
 * and err_, so text read early is still in the final result. Running or Wait, whichever reaps the
 * child first, stores the status in result_ and sets reaped_; after that the pid is neither
 * signalled nor waited for again. The functions at the end serve as in_child hooks, which change
 * the forked child alone.
 */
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

#include "testutil/process.h"

namespace kestrane::test {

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
    // EAGAIN means the pipe is empty but a writer still holds it; end of file and other errors
    // count as closed.
    if (got < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

struct Child::Handles {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

Child::Child(const std::vector<std::string>& argv, const std::function<void()>& in_child)
    : handles_(std::make_unique<Handles>()) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec drops these four descriptors at execv, while the dup2 copies on 1 and 2 stay
  // open. It also keeps a later child's program from holding an earlier child's pipe open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  pid_t& pid = handles_->pid;
  pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (in_child) in_child();
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv failed; _exit leaves the parent's copied stdio buffers unflushed.
    _exit(127);
  }
  // With its own copies of the write ends open, the parent would never see end of file and Wait
  // would not return.
  close(out_pipe[1]);
  close(err_pipe[1]);
  handles_->out_fd = out_pipe[0];
  handles_->err_fd = err_pipe[0];
  fcntl(handles_->out_fd, F_SETFL, O_NONBLOCK);
  fcntl(handles_->err_fd, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  if (!reaped_) Kill();
  if (handles_->out_fd >= 0) close(handles_->out_fd);
  if (handles_->err_fd >= 0) close(handles_->err_fd);
}

bool Child::WaitForOutput(const std::string& text, int timeout_ms) {
  const int out_fd = handles_->out_fd;
  const int err_fd = handles_->err_fd;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (out_.find(text) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd < 0) return false;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    poll(fds, 2, static_cast<int>(left.count()));
    if (err_fd >= 0) Drain(err_fd, &err_);
    if (!Drain(out_fd, &out_)) {
      // One Drain can both bring the text and find the end, so look once more.
      if (out_.find(text) != std::string::npos) return true;
      return false;
    }
  }
}

void Child::Kill() {
  if (reaped_) return;
  // An unreaped child keeps its pid, so the signal cannot reach another process.
  kill(handles_->pid, SIGKILL);
  Wait();
}

bool Child::Running() {
  if (reaped_) return false;
  int status = 0;
  pid_t done = waitpid(handles_->pid, &status, WNOHANG);
  if (done != handles_->pid) return true;
  reaped_ = true;
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return false;
}

ProcessResult Child::Wait() {
  const int out_fd = handles_->out_fd;
  const int err_fd = handles_->err_fd;
  const pid_t pid = handles_->pid;
  // Drain both pipes to their end while the child runs, then reap it.
  for (bool out_open = true, err_open = true; out_open || err_open;) {
    // poll skips a negative descriptor; a closed pipe would otherwise wake it at once on each
    // pass.
    pollfd fds[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
    poll(fds, 2, 1000);
    if (out_open) out_open = Drain(out_fd, &out_);
    if (err_open) err_open = Drain(err_fd, &err_);
  }
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }
  result_.output = out_;
  result_.errors = err_;
  return result_;
}

std::function<void()> FileSizeLimit(std::uint64_t bytes) {
  return [bytes] {
    // An ignored signal stays ignored across exec, so the program itself sees the write fail.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
}

void BecomeUnprivileged() {
  constexpr uid_t kNobody = 65534;
  // The user id goes last: without root, setgroups and setgid would be refused.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
}

std::function<void()> BecomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return [uid, gid, groups] {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      _exit(126);
    }
  };
}

bool CanBecomeUnprivileged() { return geteuid() == 0; }

}  // namespace kestrane::test
