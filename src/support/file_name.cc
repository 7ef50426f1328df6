/*
 * Both functions work on zero-terminated names in buffers of fixed size and refuse a result that
 * would not fit; DeriveName copies the name first and leaves replacing to SetExtension.
 */
#include "support/file_name.h"

#include <cstring>

#include "support/seam/platform.h"

namespace kestrane {

int SetExtension(char* buffer, std::size_t size, const char* extension) {
  if (buffer == nullptr || extension == nullptr || size == 0) return -1;
  std::size_t length = strnlen(buffer, size);
  if (length == size) return -1;  // no terminating zero within the buffer
  std::size_t cut = length;
  if (const char* dot = std::strrchr(buffer, '.'); dot != nullptr) {
    // A dot followed by a separator belongs to a directory's name.
    if (std::strpbrk(dot, kDirectorySeparators) == nullptr) {
      // ROUTE.CFG is cut at 5; in a.d/ROUTE the last dot precedes a separator, so the cut stays at
      // the end.
      cut = static_cast<std::size_t>(dot - buffer);
    }
  }
  std::size_t extension_length = std::strlen(extension);
  if (extension_length >= size - cut) return -1;  // never a cut-off name
  // The extra byte is the terminating zero, for which the check above left room.
  std::memmove(buffer + cut, extension, extension_length + 1);
  return 0;
}

int DeriveName(const char* name, const char* extension, ExtensionRule rule,
               char (&derived)[kNameBufferSize]) {
  derived[0] = '\0';
  if (name == nullptr || extension == nullptr) return -1;
  const std::size_t length = std::strlen(name);
  if (length >= kNameBufferSize) return -1;
  std::memcpy(derived, name, length + 1);
  if (rule == ExtensionRule::Replace) {
    if (SetExtension(derived, kNameBufferSize, extension) == 0) return 0;
  } else {
    const std::size_t extension_length = std::strlen(extension);
    // The length check above keeps this subtraction from wrapping.
    if (extension_length < kNameBufferSize - length) {
      std::memcpy(derived + length, extension, extension_length + 1);
      return 0;
    }
  }
  // Clears the copied name, so that it cannot pass for a derived one.
  derived[0] = '\0';
  return -1;
}

}  // namespace kestrane
