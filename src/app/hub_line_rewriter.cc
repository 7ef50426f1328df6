#include "app/hub_line_rewriter.h"

#include <cstring>

#include "app/hub_members.h"

namespace kestrane {

namespace {

// The words of a hub definition line: "DEFINE" exactly, then a hub name
// that starts with "HUB".
constexpr std::ptrdiff_t kDefineLength = 6;
constexpr std::ptrdiff_t kHubPrefixLength = 3;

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
[[nodiscard]] bool EqualsIgnoringCase(const char* p, const char* word, std::ptrdiff_t length) {
  for (std::ptrdiff_t i = 0; i < length; ++i)
    if (Upper(p[i]) != word[i]) return false;
  return true;
}

}  // namespace

bool CanBeHubLine(const char* text, std::size_t length) {
  // The words as RewriteLine finds them, on bytes that need not end in a
  // zero: a zero byte counts as part of a word here, which can only make a
  // word longer than "DEFINE" (a line holding one is never rewritten).
  const char* end = text + length;
  const char* p = text;
  while (p < end && IsBlank(*p)) ++p;
  const char* keyword = p;
  while (p < end && !IsBlank(*p)) ++p;
  if (p - keyword != kDefineLength || !EqualsIgnoringCase(keyword, "DEFINE", kDefineLength))
    return false;
  while (p < end && IsBlank(*p)) ++p;
  return end - p >= kHubPrefixLength && EqualsIgnoringCase(p, "HUB", kHubPrefixLength);
}

HubLineRewriter::HubLineRewriter(NodelistIndex& index)
    : index_(index), walk_position_(index.data_position()) {}

void HubLineRewriter::RewriteLine(char* line, std::int64_t line_number) {
  if (!index_.is_open()) return;

  const char* keyword = SkipBlanks(line);
  const char* keyword_end = WordEnd(keyword);
  if (keyword_end - keyword != kDefineLength ||
      !EqualsIgnoringCase(keyword, "DEFINE", kDefineLength))
    return;

  const char* hub_name = SkipBlanks(keyword_end);
  const char* hub_name_end = WordEnd(hub_name);
  if (hub_name_end - hub_name < kHubPrefixLength ||
      !EqualsIgnoringCase(hub_name, "HUB", kHubPrefixLength))
    return;

  const char* cursor = hub_name_end;
  NetAddress address;
  int used = ParseAddress(&cursor, &address, 0);
  if (used <= 0) return;

  char* member_position = line + (hub_name_end - line) + used;
  if (member_position - line > kLastMemberPosition) {
    LeaveAlone(HubLineWarning::Kind::NoRoom, line_number, address);
    return;
  }
  ListMembers(address, member_position, line_number);
}

void HubLineRewriter::ListMembers(const NetAddress& address, char* member_position,
                                  std::int64_t line_number) {
  if (CompareAddress(address, last_hub_) == 0) {
    // The walk goes on where this hub's last line left it, whatever other
    // lookups came in between.
    index_.SetDataPosition(walk_position_);
    Walk(member_position, line_number);
    return;
  }
  KeptWalks::Search search;
  if (!kept_.FindSearch(address, &search) && !Search(address, &search)) {
    LeaveAlone(HubLineWarning::Kind::LookupFailed, line_number, address);
    return;
  }
  if (search.found == KeptWalks::Found::Hub) {
    EndWalk();
    index_.SetDataPosition(search.after_hub);
    last_hub_ = address;
    Walk(member_position, line_number);
    return;
  }
  LeaveAlone(search.found == KeptWalks::Found::NotAHub ? HubLineWarning::Kind::NotAHub
                                                       : HubLineWarning::Kind::NotInNodelist,
             line_number, address);
}

void HubLineRewriter::LeaveAlone(HubLineWarning::Kind why, std::int64_t line_number,
                                 const NetAddress& address) {
  warnings_.push_back({why, line_number, address});
  ++counts_.left_alone;
}

bool HubLineRewriter::Search(const NetAddress& address, KeptWalks::Search* search) {
  NodeRecord record;
  using Lookup = NodelistIndex::Lookup;
  switch (index_.Find(address, &record)) {
    case Lookup::Found:
      *search = (record.node_flags & kFlagHub) != 0
                    ? KeptWalks::Search{KeptWalks::Found::Hub, index_.data_position()}
                    : KeptWalks::Search{KeptWalks::Found::NotAHub, 0};
      break;
    case Lookup::NotFound:
      *search = {KeptWalks::Found::NotInNodelist, 0};
      break;
    case Lookup::Failed:
      // Not kept: the next line that names the address searches again.
      return false;
  }
  kept_.KeepSearch(address, *search);
  return true;
}

void HubLineRewriter::Finish() {
  if (index_.is_open()) EndWalk();
}

void HubLineRewriter::Walk(char* member_position, std::int64_t line_number) {
  // The list is written beside the line first: a line that already holds
  // it, or for which the walk lists nobody, is left as it is, and the
  // counts can tell the two from a rewritten one.
  walk_start_ = index_.data_position();
  char walked[kMemberListMaxLength + 1] = {};
  const char* list = walked;
  KeptWalks::Walk kept;
  if (kept_.FindWalk(last_hub_, walk_start_, &kept)) {
    list = kept.list;
    walk_full_ = kept.full;
    index_.SetDataPosition(kept.end);
  } else {
    walk_full_ = AppendHubMembers(walked, last_hub_, index_) == WalkEnd::Limit;
    // A walk that a refused read cut short is not kept; the pass fails.
    if (!index_.read_failed()) {
      kept_.KeepWalk(last_hub_, walk_start_, walked, std::strlen(walked), index_.data_position(),
                     walk_full_);
    }
  }
  if (list[0] == '\0') {
    ++counts_.left_alone;
  } else if (std::strcmp(member_position, list) == 0) {
    ++counts_.unchanged;
  } else {
    std::memcpy(member_position, list, std::strlen(list) + 1);
    ++counts_.rewritten;
  }
  walk_position_ = index_.data_position();
  walk_line_ = line_number;
}

void HubLineRewriter::EndWalk() {
  if (!walk_full_) return;
  walk_full_ = false;
  KeptWalks::Walk kept;
  int left_out = kept_.FindWalk(last_hub_, walk_start_, &kept) ? kept.left_out : -1;
  if (left_out < 0) {
    // Only reading on tells whether anything was left out; the position it
    // leaves does not matter, since this walk is over.
    index_.SetDataPosition(walk_position_);
    left_out = CountHubMembers(last_hub_, index_);
    if (!index_.read_failed()) kept_.KeepLeftOut(last_hub_, walk_start_, left_out);
  }
  if (left_out > 0) {
    warnings_.push_back({HubLineWarning::Kind::MembersLeftOut, walk_line_, last_hub_, left_out});
  }
}

}  // namespace kestrane
