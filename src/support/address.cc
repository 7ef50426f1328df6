#include "support/address.h"

#include <cstdint>

namespace kestrane {

namespace {

constexpr std::int32_t kNumberCeiling = 2147483647;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An address ends at the end of the text, a blank, a line feed or the "@" of
// a domain. A carriage return is no end: a line that still carries one was
// not read as text and is left alone.
bool IsEndCharacter(char c) { return c == '\0' || c == '\t' || c == '\n' || c == ' ' || c == '@'; }

// Reads the run of digits at p (the caller has seen the first one). Values
// beyond the signed 32-bit range count as its largest value; the field keeps
// the low 16 bits, so 65536 reads as 0.
const char* ReadNumber(const char* p, std::uint16_t* field) {
  std::int32_t value = 0;
  for (; IsDigit(*p); ++p) {
    const std::int32_t digit = *p - '0';
    value = (value > (kNumberCeiling - digit) / 10) ? kNumberCeiling : value * 10 + digit;
  }
  *field = static_cast<std::uint16_t>(value & 0xFFFF);
  return p;
}

// Reads a number that must start right at p after the separator `before`.
const char* ReadAfter(const char* p, char before, std::uint16_t* field) {
  if (*p != before || !IsDigit(p[1])) return nullptr;
  return ReadNumber(p + 1, field);
}

}  // namespace

int ParseAddress(const char** cursor, NetAddress* address, unsigned flags) {
  const char* start = *cursor;
  const char* p = start;
  while (*p == ' ' || *p == '\t') ++p;
  if (!IsDigit(*p)) return -1;

  NetAddress parsed;
  p = ReadNumber(p, &parsed.zone);
  if ((p = ReadAfter(p, ':', &parsed.net)) == nullptr) return -1;
  if ((p = ReadAfter(p, '/', &parsed.node)) == nullptr) return -1;
  if (*p == '.' && (p = ReadAfter(p, '.', &parsed.point)) == nullptr) return -1;
  if (!IsEndCharacter(*p)) return -1;

  *address = parsed;
  if ((flags & kParseMoveCursor) != 0) *cursor = p;
  return static_cast<int>(p - start);
}

std::string AddressText(const NetAddress& address) {
  std::string text = std::to_string(address.zone);
  text += ':';
  text += std::to_string(address.net);
  text += '/';
  text += std::to_string(address.node);
  if (address.point != 0) {
    text += '.';
    text += std::to_string(address.point);
  }
  return text;
}

}  // namespace kestrane
