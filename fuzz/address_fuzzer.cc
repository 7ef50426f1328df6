// ParseAddress and CompareAddress on arbitrary text: no read past the
// terminating zero, failures leave the outputs alone, successes end on an
// allowed end character and give an address whose text form parses back to
// itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/address.h"

using kestrane::CompareAddress;
using kestrane::NetAddress;
using kestrane::ParseAddress;

namespace {

bool SameAddress(const NetAddress& a, const NetAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

std::string Text(const NetAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the terminating zero is caught.
  char* text = static_cast<char*>(std::malloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = '\0';

  const NetAddress untouched{11, 22, 33, 44};
  NetAddress address = untouched;
  const char* cursor = text;
  int used = ParseAddress(&cursor, &address, kestrane::kParseMoveCursor);
  if (used == -1) {
    if (cursor != text || !SameAddress(address, untouched)) std::abort();
  } else {
    if (used < 5 || static_cast<std::size_t>(used) > std::strlen(text)) std::abort();
    if (cursor != text + used) std::abort();
    const char end = *cursor;
    if (end != '\0' && end != '\t' && end != '\n' && end != ' ' && end != '@') std::abort();

    const std::string again_text = Text(address);
    const char* again_cursor = again_text.c_str();
    NetAddress again;
    if (ParseAddress(&again_cursor, &again, 0) != static_cast<int>(again_text.size())) std::abort();
    if (!SameAddress(again, address) || again_cursor != again_text.c_str()) std::abort();
    if (CompareAddress(address, again) != 0) std::abort();

    // The ordering is antisymmetric against the untouched sample.
    int forward = CompareAddress(address, untouched);
    int backward = CompareAddress(untouched, address);
    if (forward != -backward) std::abort();
    if (forward < -65535 || forward > 65535) std::abort();
  }
  std::free(text);
  return 0;
}
