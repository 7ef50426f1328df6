#include "app/hub_line_rewriter.h"

#include <new>

#include "app/hub_members.h"

namespace kestrane {

namespace {

// The member list of a line must end inside the line buffer; a member
// position further in is left alone rather than overrun the buffer.
constexpr std::ptrdiff_t kLastMemberPosition =
    static_cast<std::ptrdiff_t>(kLineBufferSize) - kMemberListMaxLength - 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

const char* WordEnd(const char* p) {
  while (*p != '\0' && !IsBlank(*p)) ++p;
  return p;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the `length` characters at p equal `word` (upper case) in any case.
bool EqualsIgnoringCase(const char* p, const char* word, std::ptrdiff_t length) {
  for (std::ptrdiff_t i = 0; i < length; ++i)
    if (Upper(p[i]) != word[i]) return false;
  return true;
}

}  // namespace

HubLineRewriter::HubLineRewriter(Platform& platform) : platform_(platform) {}

HubLineRewriter::~HubLineRewriter() = default;

int HubLineRewriter::Open(const char* nodelist_base) {
  reader_.reset(new (std::nothrow) NodelistIndex(platform_));
  if (reader_ == nullptr) return -1;
  int result = reader_->Open(nodelist_base);
  if (result != 0) {
    reader_.reset();
    return result;
  }
  last_hub_ = NetAddress{};
  return 0;
}

void HubLineRewriter::RewriteLine(char* line) {
  if (reader_ == nullptr) return;

  const char* keyword = SkipBlanks(line);
  const char* keyword_end = WordEnd(keyword);
  if (keyword_end - keyword != 6 || !EqualsIgnoringCase(keyword, "DEFINE", 6)) return;

  const char* hub_name = SkipBlanks(keyword_end);
  const char* hub_name_end = WordEnd(hub_name);
  if (hub_name_end - hub_name < 3 || !EqualsIgnoringCase(hub_name, "HUB", 3)) return;

  const char* cursor = hub_name_end;
  NetAddress address;
  int used = ParseAddress(&cursor, &address, 0);
  if (used <= 0) return;

  char* member_position = line + (hub_name_end - line) + used;
  if (member_position - line > kLastMemberPosition) return;

  if (CompareAddress(address, last_hub_, 8) == 0) {
    AppendHubMembers(member_position, address, *reader_);
    return;
  }
  NodeRecord record;
  if (reader_->Find(address, &record) == 0 && (record.node_flags & kFlagHub) != 0) {
    AppendHubMembers(member_position, address, *reader_);
    last_hub_ = address;
  }
}

}  // namespace kestrane
