/*
 * Turns a routing file's bytes and a dry run's output into forms that a test can compare.
 * PreviewText strips the frame from the output, TextLines splits the file, and ApplyDiff replays a
 * diff on such lines, strictly enough that a misplaced hunk fails. LineEndsChange reads the raw
 * bytes, because TextLines drops the CRs and final Ctrl-Z it looks for.
 */
#include "testutil/preview_check.h"

#include <cstdio>

#include "testutil/route_fixture.h"

namespace kestrane::test {

std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t lf = bytes.find('\n', at);
    std::string line = bytes.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    at = lf == std::string::npos ? bytes.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only an unterminated Ctrl-Z is dropped; one followed by a line feed stays a line.
    if (at == bytes.size() && lf == std::string::npos && line == "\x1a") break;
    lines.push_back(line);
  }
  return lines;
}

// *error is written only on failure, and a diff that removes every line also gives an empty
// result, so pass in an empty string and test that.
std::vector<std::string> ApplyDiff(const std::vector<std::string>& lines, const std::string& diff,
                                   const std::string& label, std::string* error) {
  std::vector<std::string> diff_lines;
  for (std::size_t at = 0; at < diff.size();) {
    const std::size_t lf = diff.find('\n', at);
    if (lf == std::string::npos) {
      *error = "a diff line without its line feed";
      return {};
    }
    diff_lines.push_back(diff.substr(at, lf - at));
    at = lf + 1;
  }
  if (diff_lines.size() < 3 || diff_lines[0] != "--- " + label ||
      diff_lines[1] != "+++ " + label + " (rewritten)") {
    *error = "no headers for " + label;
    return {};
  }
  std::vector<std::string> result;
  std::size_t old_at = 0;
  std::size_t i = 2;
  while (i < diff_lines.size()) {
    // A unified diff leaves out a count of 1, hence the defaults.
    long old_start = 0, old_count = 1, new_start = 0, new_count = 1;
    const std::string& header = diff_lines[i];
    if (std::sscanf(header.c_str(), "@@ -%ld,%ld +", &old_start, &old_count) != 2) {
      old_count = 1;
      if (std::sscanf(header.c_str(), "@@ -%ld +", &old_start) != 1) {
        *error = "not a hunk header: " + header;
        return {};
      }
    }
    const std::size_t plus = header.find(" +");
    if (std::sscanf(header.c_str() + plus, " +%ld,%ld @@", &new_start, &new_count) != 2) {
      new_count = 1;
      std::sscanf(header.c_str() + plus, " +%ld @@", &new_start);
    }
    // With a count of 0 the start names the line before the hunk, so it already is the index:
    // "-3,0" gives 3, "-3,1" gives 2.
    const auto hunk_old = static_cast<std::size_t>(old_count == 0 ? old_start : old_start - 1);
    const auto hunk_new = static_cast<std::size_t>(new_count == 0 ? new_start : new_start - 1);
    // Hunks must run forward without overlap, and the copy below must not read past the end of
    // lines.
    if (hunk_old < old_at || hunk_old > lines.size()) {
      *error = "a hunk out of place: " + header;
      return {};
    }
    while (old_at < hunk_old) result.push_back(lines[old_at++]);
    // The result so far is the new file up to this hunk, so its size must equal the hunk's new
    // index.
    if (result.size() != hunk_new) {
      *error = "the new line numbers do not fit: " + header;
      return {};
    }
    long old_seen = 0, new_seen = 0;
    for (++i; i < diff_lines.size() && diff_lines[i].rfind("@@ ", 0) != 0; ++i) {
      const std::string& line = diff_lines[i];
      // The old file's last line had no line end: nothing to apply.
      if (line == "\\ No newline at end of file") continue;
      const char mark = line.empty() ? '?' : line[0];
      const std::string text = line.empty() ? "" : line.substr(1);
      if (mark == ' ' || mark == '-') {
        if (old_at >= lines.size() || lines[old_at] != text) {
          *error = "a line that is not the routing file's: " + line;
          return {};
        }
        ++old_at;
        ++old_seen;
      }
      if (mark == ' ' || mark == '+') {
        result.push_back(text);
        ++new_seen;
      }
      if (mark != ' ' && mark != '-' && mark != '+') {
        *error = "not a line of a hunk: " + line;
        return {};
      }
    }
    // Catches a hunk that was cut short or runs on too long.
    if (old_seen != old_count || new_seen != new_count) {
      *error = "a hunk's counts do not fit: " + header;
      return {};
    }
  }
  while (old_at < lines.size()) result.push_back(lines[old_at++]);
  return result;
}

bool LineEndsChange(const std::string& before, std::size_t kept) {
  std::size_t at = 0;
  for (std::size_t line = 0; line < kept && at < before.size(); ++line) {
    const std::size_t lf = before.find('\n', at);
    // The test for lf == at catches a bare line feed and keeps lf - 1 inside this line.
    if (lf == std::string::npos || lf == at || before[lf - 1] != '\r') return true;
    at = lf + 1;
  }
  return before.compare(at, std::string::npos, "\x1a") == 0;
}

std::string PreviewText(const std::string& output, bool* ok) {
  const std::string banner = kBanner;
  const std::string done = "Done !\n\n";
  *ok = output.size() >= banner.size() + done.size() && output.rfind(banner, 0) == 0 &&
        output.compare(output.size() - done.size(), done.size(), done) == 0;
  // The size test above keeps banner and ending from overlapping, so the subtraction below cannot
  // wrap.
  if (!*ok) return "";
  return output.substr(banner.size(), output.size() - banner.size() - done.size());
}

}  // namespace kestrane::test
