// The modification time of a file, set to the 100 nanoseconds or better
// that the system keeps (the standard library's last_write_time keeps whole
// seconds on MinGW, and a time of whole seconds reads as one from a file
// system with coarse times).
#ifndef KESTRANE_TOOLS_NODEX_FILE_TIMES_H_
#define KESTRANE_TOOLS_NODEX_FILE_TIMES_H_

#include <cstdint>
#include <string>

namespace kestrane::nodex {

// The time of day in nanoseconds since 1970, as file times are set from it.
std::int64_t TimeOfDay();

// Sets the last modification of `name` (UTF-8) to `at`, nanoseconds since
// 1970; its other times stay. false when it cannot be set.
bool SetModifiedTime(const std::string& name, std::int64_t at);

}  // namespace kestrane::nodex

#endif  // KESTRANE_TOOLS_NODEX_FILE_TIMES_H_
