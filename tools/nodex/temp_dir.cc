/*
 * Gives tests a scratch directory and whole-file helpers whose paths are UTF-8 strings. Each path
 * passes through PathOf on its way to the filesystem library, and names read back from a directory
 * return through NameOf. A TempDir owns its directory from construction to destruction, so files
 * made under it must not be needed afterwards. Failures that reach Fail print a message to stderr
 * and abort, so callers have no status to check.
 */
#include "nodex/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "nodex/file_times.h"

namespace kestrane::nodex {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "test support: %s\n", what.c_str());
  std::abort();
}

// Names are UTF-8, as Kestrane's are; on Windows the path is made from
// them as such, not in the code page.
std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

TempDir::TempDir() {
  // A new directory of a random name, made by this process alone
  // (create_directory fails when the name exists).
  static std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("kestrane-test-" + std::to_string(random() % 1000000000000ULL));
    std::error_code error;
    // A name already taken yields false, and the loop draws another, up to 100 times.
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      // The generic form uses forward slashes on Windows too, matching the "/" that File() adds.
      const std::u8string generic = candidate.generic_u8string();
      path_.assign(generic.begin(), generic.end());
      return;
    }
  }
  Fail("cannot make a temporary directory");
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports filesystem errors there instead of throwing from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(PathOf(path_), ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) Fail("cannot write " + path);
}

void DateBack(const std::string& path) {
  // 3600 * 1000000000 is 3.6e12, too big for 32 bits, hence the 64-bit first factor.
  if (!SetModifiedTime(path, TimeOfDay() - std::int64_t{3600} * 1000000000)) {
    Fail("cannot date back " + path);
  }
}

void WriteStillFile(const std::string& path, const std::string& contents) {
  WriteFile(path, contents);
  DateBack(path);
}

bool Exists(const std::string& path) {
  // The name itself: a dangling link exists.
  std::error_code error;
  // A status that cannot be read counts as not existing.
  return std::filesystem::exists(std::filesystem::symlink_status(PathOf(path), error));
}

std::string ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(path)))
    names.push_back(NameOf(entry.path().filename()));
  // Directory iteration has no specified order; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  std::string joined;
  // Names "b" and "a" give "a b"; an empty directory gives an empty string.
  for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

}  // namespace kestrane::nodex
