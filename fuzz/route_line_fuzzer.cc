// The hub line rewrite on arbitrary routing lines against a fixed index: the
// line buffer is never overrun, the text before the member position never
// changes, and every line ends inside its buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/hub_line_rewriter.h"
#include "nodelist/node_record.h"
#include "nodex/index_writer.h"
#include "nodex/memory_platform.h"
#include "nodex/open_index.h"

namespace {

using kestrane::HubLineRewriter;
using kestrane::kLineBufferSize;
using kestrane::nodex::NodelistEntry;

// Hubs with short and long member lists, a coordinator and points between
// members, in a small multi-level tree.
std::vector<NodelistEntry> Entries() {
  std::vector<NodelistEntry> entries;
  auto add = [&](std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t hub,
                 std::uint16_t flags, std::uint16_t point) {
    NodelistEntry e;
    e.address = {zone, net, node, point};
    e.hub_node = hub;
    e.node_flags = flags;
    e.phone = "1-2-3";
    entries.push_back(e);
  };
  add(0, 0, 5, 0, 0, 0);
  for (std::uint16_t net = 1; net <= 3; ++net) {
    add(2, net, 0, 0, 0x0002, 0);
    for (std::uint16_t hub = 1; hub <= 5; ++hub) {
      std::uint16_t hub_node = static_cast<std::uint16_t>(hub * 1000);
      add(2, net, hub_node, hub_node, kestrane::kFlagHub, 0);
      for (int member = 1; member <= hub * 15; ++member) {
        std::uint16_t node = static_cast<std::uint16_t>(hub_node + member);
        add(2, net, node, hub_node, 0, 0);
        if (member % 7 == 0) add(2, net, node, hub_node, kestrane::kFlagPoint, 1);
      }
    }
  }
  add(2, 3, 65535, 5000, 0, 0);
  return entries;
}

std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

HubLineRewriter* Rewriter() {
  static HubLineRewriter* rewriter = [] {
    // The index is written once to a scratch folder, then served from
    // memory: no fuzzing run makes a system call or leaves a folder behind.
    char dir[] = "/tmp/kestrane-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string base = std::string(dir) + "/NODEX";
    kestrane::nodex::IndexWriterOptions options;
    options.leaf_capacity = 4;
    options.index_capacity = 3;
    if (kestrane::nodex::WriteIndexPair(base, Entries(), options) < 0) std::abort();
    auto* files = new kestrane::nodex::MemoryPlatform;
    for (const char* extension : {".DAT", ".NDX"}) {
      const std::string bytes = ReadWhole(base + extension);
      files->SetFile(std::string("NODEX") + extension,
                     reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      unlink((base + extension).c_str());
    }
    rmdir(dir);
    auto* index = new kestrane::NodelistIndex(*files);
    if (kestrane::nodex::OpenIndex(*files, *index, "NODEX") != 0) std::abort();
    return new HubLineRewriter(*index);
  }();
  return rewriter;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A member list: one or more items of a space and a decimal number.
bool IsMemberList(const std::string& text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != ' ' || i + 1 >= text.size() || !IsDigit(text[i + 1])) return false;
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
    }
  }
  return true;
}

// Whether `after` is `before` up to a member position (right behind an
// address's last digit, on its end character) followed by a member list.
bool IsRewriteOf(const std::string& before, const std::string& after) {
  for (std::size_t p = 1; p <= before.size() && p <= after.size(); ++p) {
    if (before[p - 1] != after[p - 1]) return false;
    const char end = p < before.size() ? before[p] : '\0';
    const bool member_position =
        IsDigit(before[p - 1]) && (end == '\0' || end == ' ' || end == '\t' || end == '@');
    if (member_position && IsMemberList(after.substr(p))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HubLineRewriter* rewriter = Rewriter();
  // Each line of the input goes through the rewrite in turn, as in a run, so
  // member walks go on across lines.
  std::size_t start = 0;
  while (start < size) {
    const std::uint8_t* end =
        static_cast<const std::uint8_t*>(std::memchr(data + start, '\n', size - start));
    std::size_t length = (end ? static_cast<std::size_t>(end - data) : size) - start;
    std::size_t kept = length < kLineBufferSize - 1 ? length : kLineBufferSize - 1;
    // A buffer of exactly the line buffer's size, so that an overrun is caught.
    char* line = static_cast<char*>(std::malloc(kLineBufferSize));
    std::memcpy(line, data + start, kept);
    line[kept] = '\0';
    const std::string before(line);
    rewriter->RewriteLine(line, 1);
    rewriter->TakeWarnings();  // only the lines are checked
    const std::string after(line);
    if (after.size() >= kLineBufferSize) std::abort();
    if (after != before && !IsRewriteOf(before, after)) std::abort();
    std::free(line);
    start += length + 1;
  }
  return 0;
}
