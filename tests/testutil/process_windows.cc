// Child processes on Windows: CreateProcessW with both output streams on
// pipes, read without blocking so that neither pipe can fill up and stall
// the child. Arguments are UTF-8, as the tests' names are, and reach the
// child as UTF-16 whatever the code page.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/windows/names.h"
#include "testutil/process.h"

namespace kestrane::test {

namespace {

// One argument as the C runtime's command-line parser takes it apart:
// quoted, with backslashes doubled where they stand before a quote.
std::string Quote(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// Appends what the pipe holds to *text without waiting; false once the
// writer has closed it and all was read.
bool Drain(HANDLE pipe, std::string* text) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char chunk[4096];
    DWORD got = 0;
    const DWORD want = available < sizeof chunk ? available : sizeof chunk;
    if (!ReadFile(pipe, chunk, want, &got, nullptr)) return false;
    text->append(chunk, got);
  }
}

// A console program's text-mode output ends its lines with CR LF; the
// tests compare them as "\n".
std::string WithLineFeeds(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

// Under load the wine server now and then refuses to start a process
// (ERROR_INTERNAL_ERROR, about once in thousands of starts) and takes the
// same start a moment later. Only a failure to start is tried again: what
// the child then does is the test's business.
bool StartProcess(const std::wstring& program, std::wstring* command_line, STARTUPINFOW* startup,
                  PROCESS_INFORMATION* process) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(program.c_str(), command_line->data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, startup, process)) {
      return true;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kAttempts) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
}

}  // namespace

struct Child::Handles {
  PROCESS_INFORMATION process{};
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  bool out_open = true;
  bool err_open = true;
};

Child::Child(const std::vector<std::string>& argv, const std::function<void()>& in_child)
    : handles_(std::make_unique<Handles>()) {
  if (in_child) std::abort();  // nothing runs between fork and exec here
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  if (!CreatePipe(&handles_->out, &out_write, &inherit, 0) ||
      !CreatePipe(&handles_->err, &err_write, &inherit, 0)) {
    std::abort();
  }
  // The reading ends stay with this process.
  SetHandleInformation(handles_->out, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(handles_->err, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::string command_line;
  for (const std::string& argument : argv) {
    if (!command_line.empty()) command_line += ' ';
    command_line += Quote(argument);
  }
  std::wstring program;
  std::wstring wide_command_line;
  if (!ToWide(argv[0], &program) || !ToWide(command_line, &wide_command_line)) std::abort();
  if (!StartProcess(program, &wide_command_line, &startup, &handles_->process)) {
    std::fprintf(stderr, "test support: cannot start %s (error %lu)\n", argv[0].c_str(),
                 GetLastError());
    std::abort();
  }
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_device);
}

Child::~Child() {
  if (!reaped_) Kill();
  CloseHandle(handles_->out);
  CloseHandle(handles_->err);
  CloseHandle(handles_->process.hProcess);
  CloseHandle(handles_->process.hThread);
}

bool Child::WaitForOutput(const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (out_.find(text) != std::string::npos) return true;
    if (handles_->err_open) handles_->err_open = Drain(handles_->err, &err_);
    if (handles_->out_open) handles_->out_open = Drain(handles_->out, &out_);
    if (WithLineFeeds(out_).find(text) != std::string::npos) return true;
    if (!handles_->out_open || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Child::Kill() {
  if (reaped_) return;
  TerminateProcess(handles_->process.hProcess, 137);
  Wait();
}

bool Child::Running() {
  if (reaped_) return false;
  return WaitForSingleObject(handles_->process.hProcess, 0) == WAIT_TIMEOUT;
}

ProcessResult Child::Wait() {
  while (handles_->out_open || handles_->err_open) {
    if (handles_->out_open) handles_->out_open = Drain(handles_->out, &out_);
    if (handles_->err_open) handles_->err_open = Drain(handles_->err, &err_);
    if (handles_->out_open || handles_->err_open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (!reaped_) {
    WaitForSingleObject(handles_->process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handles_->process.hProcess, &code);
    result_.exit_code = static_cast<int>(code);
    reaped_ = true;
  }
  result_.output = WithLineFeeds(out_);
  result_.errors = WithLineFeeds(err_);
  return result_;
}

}  // namespace kestrane::test
