// On Windows the command line is UTF-16 whatever the code page, and so is
// a console; a file or pipe gets the console's code page, as a program of
// that console would write it, but with no look-alikes for what the code
// page cannot hold.
#include "support/program_io.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/command_line_words.h"
#include "support/windows/names.h"

namespace kestrane {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // Split here rather than by CommandLineToArgvW: the shell's library it is
  // in costs a start tens of milliseconds under Wine, most of a short run.
  const std::vector<std::wstring> wide = CommandLineWords(GetCommandLineW());
  if (wide.size() != static_cast<std::size_t>(argc)) {
    // The narrow arguments are all there is; they hold the code page's text.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> arguments;
  arguments.reserve(wide.empty() ? 0 : wide.size() - 1);
  for (std::size_t i = 1; i < wide.size(); ++i) arguments.push_back(ToUtf8(wide[i]));
  return arguments;
}

void PrepareMemory() {}

void PrepareForOneRun() {}

void PrepareStandardOutput() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  DWORD mode = 0;
  if (GetFileType(handle) != FILE_TYPE_CHAR || GetConsoleMode(handle, &mode)) return;
  // Best effort: without the buffer the bytes go as before, one by one.
  static_cast<void>(std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ));
}

namespace {

// One character (one or two UTF-16 units) in the code page, without the
// system's best fit: a character the code page cannot hold is not turned
// into a look-alike (COM¹ into COM1, another file's name), but written as
// its escape, \u00b9. False when it cannot be held.
[[nodiscard]] bool OneInCodePage(const wchar_t* unit, int units, UINT code_page,
                                 std::string* text) {
  char bytes[8];
  BOOL defaulted = FALSE;
  // The UTF code pages take no best-fit flag and need none: they hold all.
  const bool utf = code_page == CP_UTF8 || code_page == CP_UTF7;
  int length = WideCharToMultiByte(code_page, utf ? 0 : WC_NO_BEST_FIT_CHARS, unit, units, bytes,
                                   sizeof bytes, nullptr, utf ? nullptr : &defaulted);
  if (length <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    // Code pages that take no flags at all (ISO 2022 and the like) and
    // would fit nothing best: as they are.
    length = WideCharToMultiByte(code_page, 0, unit, units, bytes, sizeof bytes, nullptr, nullptr);
  }
  if (length <= 0 || defaulted) return false;
  text->append(bytes, static_cast<std::size_t>(length));
  return true;
}

std::string InCodePage(const std::wstring& wide, UINT code_page) {
  std::string text;
  for (std::size_t i = 0; i < wide.size();) {
    const bool pair =
        IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]);
    const int units = pair ? 2 : 1;
    if (!OneInCodePage(wide.data() + i, units, code_page, &text)) {
      const std::uint32_t code =
          pair ? 0x10000 + ((std::uint32_t{wide[i]} - 0xD800) << 10) + (wide[i + 1] - 0xDC00)
               : std::uint32_t{wide[i]};
      char escape[16];
      std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08x" : "\\u%04x",
                    static_cast<unsigned>(code));
      text += escape;
    }
    i += static_cast<std::size_t>(units);
  }
  return text;
}

}  // namespace

// Windows has no journal that reads priorities from a stream.
void WriteErrorLine(std::string_view line, ErrorLine /*kind*/) {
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
  const std::string text = InCodePage(wide, code_page);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace kestrane
