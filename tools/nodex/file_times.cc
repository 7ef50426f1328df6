/*
 * Reads the system clock in nanoseconds and writes such a value back as a file's modification
 * time. The Windows branch converts it to FILETIME ticks on an open handle, the other branch to
 * seconds and nanoseconds for utimensat.
 */
#include "nodex/file_times.h"

#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace kestrane::nodex {

std::int64_t TimeOfDay() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

#if defined(_WIN32)

bool SetModifiedTime(const std::string& name, std::int64_t at) {
  // Length -1 makes the count include the terminating null, so even an empty name gives 1 and 0
  // means the conversion failed.
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), length);
  // Sharing everything lets the open succeed beside other handles that permit it; backup semantics
  // let a directory be opened too.
  const HANDLE file = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // 100-nanosecond steps since 1601.
  const auto ticks = static_cast<std::uint64_t>(at / 100 + 116444736000000000);
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // The null pointers leave the creation and access times unchanged.
  const bool set = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return set;
}

#else

bool SetModifiedTime(const std::string& name, std::int64_t at) {
  // UTIME_OMIT keeps the access time. An `at` of 1500000000 becomes 1 second and 500000000
  // nanoseconds.
  const timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)}};
  return utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
}

#endif

}  // namespace kestrane::nodex
