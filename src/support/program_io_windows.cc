// On Windows the command line is UTF-16 whatever the code page, and so is
// a console; a file or pipe gets the console's code page, as a program of
// that console would write it.
#include <windows.h>
// After windows.h, whose types it takes.
#include <shellapi.h>

#include <cstdio>

#include "support/program_io.h"
#include "support/windows_names.h"

namespace kestrane {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    // The narrow arguments are all there is; they hold the code page's text.
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count > 0 ? count - 1 : 0));
  for (int i = 1; i < count; ++i) arguments.push_back(ToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

void WriteErrorLine(std::string_view line) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::wstring wide;
  if (!ToWide(line, &wide)) {
    // No UTF-8 to convert: the bytes as they are.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return;
  }
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
    wide += L"\r\n";
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0) code_page = GetOEMCP();
  std::string text;
  if (!wide.empty()) {
    const int length = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length > 0) {
      text.resize(static_cast<std::size_t>(length));
      WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          length, nullptr, nullptr);
    }
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace kestrane
