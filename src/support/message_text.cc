#include "support/message_text.h"

#include <cstddef>

namespace kestrane {

namespace {

// Unicode's line and paragraph separators (Zl, Zp) and format characters
// (Cf, as of Unicode 15): invisible, or they end a line in a viewer, or
// (the bidirectional controls) they reorder the text that follows, so
// that a name could be shown as another.
[[nodiscard]] bool InvisibleOrReordering(char32_t code) {
  static constexpr struct {
    char32_t first;
    char32_t last;
  } kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& range : kRanges) {
    if (code < range.first) return false;
    if (code <= range.last) return true;
  }
  return false;
}

// The length of the UTF-8 sequence of a printable character at text[at],
// or 0 when there is none: a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short, one of the
// C1 controls U+0080 to U+009F (which some terminals obey as escapes), or
// a separator or format character.
std::size_t PrintableSequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0xA0;  // past the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (InvisibleOrReordering(code)) return 0;
  return length;
}

// Whether an ASCII character printable as it is makes a shell take the
// name apart, so that the name is quoted: those coreutils quotes, "#" and
// "~" at the start, and "{" or "}" standing alone.
[[nodiscard]] bool ShellSpecial(char c, std::size_t at, std::size_t size) {
  switch (c) {
    case '#':
    case '~':
      return at == 0;
    case '{':
    case '}':
      return size == 1;
    default:
      return std::string_view(" !\"$&'()*;<=>?[\\^`|").find(c) != std::string_view::npos;
  }
}

// The escape of a byte within $'...': a C letter where there is one, else
// three octal digits.
void AppendShellEscape(unsigned char c, std::string* out) {
  static constexpr std::string_view kLetters = "abtnvfr";  // for 0x07 to 0x0D
  *out += '\\';
  if (c >= 0x07 && c <= 0x0D) {
    *out += kLetters[c - 0x07];
  } else if (c == 0) {
    *out += '0';
  } else {
    *out += static_cast<char>('0' + (c >> 6));
    *out += static_cast<char>('0' + ((c >> 3) & 7u));
    *out += static_cast<char>('0' + (c & 7u));
  }
}

// Whether a non-empty `name` stands in a message as it is: every character
// printable, none that the shell would take for its own.
bool NeedsNoQuotes(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      const std::size_t length = PrintableSequence(name, i);
      if (length == 0) return false;
      i += length - 1;
      continue;
    }
    if (c < 0x20 || c >= 0x7F || ShellSpecial(static_cast<char>(c), i, name.size())) return false;
  }
  return true;
}

}  // namespace

std::string QuoteName(std::string_view name) {
  if (name.empty()) return "''";
  if (NeedsNoQuotes(name)) return std::string(name);

  // Between single quotes everything stands for itself but the quote;
  // what is escaped goes into a $'...' of its own, closed with the quote
  // that opens the next plain part.
  std::string quoted = "'";
  bool escaping = false;  // within $'...'
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t length = 1;
    bool printable = c >= 0x20 && c < 0x7F;
    if (c >= 0x80) {
      length = PrintableSequence(name, i);
      printable = length > 0;
    }
    if (!printable) {
      if (!escaping) quoted += "'$'";
      escaping = true;
      AppendShellEscape(c, &quoted);
      ++i;
      continue;
    }
    if (c == '\'') {
      // Closes whichever quotes are open, the quote escaped, a new plain part.
      quoted += "'\\''";
      escaping = false;
    } else {
      if (escaping) quoted += "''";
      escaping = false;
      quoted.append(name.substr(i, length));
    }
    i += length;
  }
  return quoted + "'";
}

std::string EscapeForMessage(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t length = PrintableSequence(text, i); length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    ++i;
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0Fu];
    }
  }
  return out;
}

}  // namespace kestrane
