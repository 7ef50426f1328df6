// Names derived from a given one: SetExtension and DeriveName.
#include "support/file_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kestrane {
namespace {

TEST(SetExtensionTest, Table) {
  struct Case {
    const char* before;
    const char* extension;
    const char* after;
  } cases[] = {
      {"ROUTE.CFG", ".TMP", "ROUTE.TMP"},
      {"ROUTE", ".TMP", "ROUTE.TMP"},
      {"ROUTE.OLD.CFG", ".TMP", "ROUTE.OLD.TMP"},
      {"ROUTE.", ".TMP", "ROUTE.TMP"},
      {"C:\\NET\\ROUTE.CFG", ".TMP", "C:\\NET\\ROUTE.TMP"},
      {"C:\\NET.V7\\ROUTE", ".TMP", "C:\\NET.V7\\ROUTE.TMP"},
      {"..\\ROUTE", ".TMP", "..\\ROUTE.TMP"},
      // The forward slash separates directories on Linux: the dot is the
      // directory's.
      {"NET.V7/ROUTE", ".TMP", "NET.V7/ROUTE.TMP"},
      {"../ROUTE", ".TMP", "../ROUTE.TMP"},
      {"net.v7/route.cfg", ".TMP", "net.v7/route.TMP"},
      {"NODEX", ".BSY", "NODEX.BSY"},
      {"", ".BSY", ".BSY"},
      {"route.cfg", ".tmp", "route.tmp"},  // letters as given
  };
  for (const Case& c : cases) {
    char buffer[kNameBufferSize];
    std::strcpy(buffer, c.before);
    EXPECT_EQ(SetExtension(buffer, sizeof buffer, c.extension), 0) << c.before;
    EXPECT_STREQ(buffer, c.after) << c.before;
  }
}

TEST(SetExtensionTest, ResultMustFitTheBufferWhole) {
  struct Case {
    std::string before;
    int result;
    std::string after;  // empty: the buffer is unchanged
  };
  // A name of `full` characters and ".TMP" fill the buffer, the zero included.
  const std::size_t full = kNameBufferSize - 5;
  const Case cases[] = {
      {std::string(full, 'x'), 0, std::string(full, 'x') + ".TMP"},
      {std::string(full + 1, 'x'), -1, ""},
      {std::string(full - 4, 'x') + ".CFGXY", 0, std::string(full - 4, 'x') + ".TMP"},  // cut first
      {std::string(full, 'x') + ".", 0, std::string(full, 'x') + ".TMP"},
      {std::string(full - 2, 'x') + ".d/x", -1, ""},  // no extension to cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.size());
    char buffer[kNameBufferSize];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.before.c_str(), c.before.size() + 1);
    char copy[kNameBufferSize];
    std::memcpy(copy, buffer, sizeof buffer);
    EXPECT_EQ(SetExtension(buffer, sizeof buffer, ".TMP"), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(buffer), c.after);
    } else {
      EXPECT_EQ(std::memcmp(buffer, copy, sizeof buffer), 0);
    }
  }
  char unterminated[4] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(SetExtension(unterminated, sizeof unterminated, ".X"), -1);
  EXPECT_EQ(std::memcmp(unterminated, "ABCD", 4), 0);
}

}  // namespace
}  // namespace kestrane
