// File names: the name buffers and the names derived from a given one (the
// temporary file, the busy flag, the nodelist's data and index files).
#ifndef KESTRANE_SUPPORT_FILE_NAME_H_
#define KESTRANE_SUPPORT_FILE_NAME_H_

#include <cstddef>

namespace kestrane {

// Name buffers, terminating zero included: a whole path as Linux takes it
// (PATH_MAX), and far beyond the 260 characters of Windows names of old,
// which `\\?\` names and UTF-8 pass.
inline constexpr std::size_t kNameBufferSize = 4096;

// Replaces the extension of the zero-terminated name in buffer (of `size`
// bytes) with `extension` (leading dot included), or appends it when the name
// has none. A dot followed anywhere by "/" or "\" belongs to a directory.
// Returns 0, or -1 with the buffer unchanged when the result would not fit.
[[nodiscard]] int SetExtension(char* buffer, std::size_t size, const char* extension);

// How a derived name gets its extension.
enum class ExtensionRule {
  Replace,  // as SetExtension: ROUTE.CFG gives ROUTE.TMP, NODEX.V7 gives NODEX.BSY
  Append,   // after the whole name: NODEX.V7 gives NODEX.V7.DAT
};

// `name` with `extension` by `rule`, into derived (kNameBufferSize
// bytes). 0, or -1 with derived empty when the result does not fit.
[[nodiscard]] int DeriveName(const char* name, const char* extension, ExtensionRule rule,
                             char (&derived)[kNameBufferSize]);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_FILE_NAME_H_
