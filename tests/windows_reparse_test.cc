// The reparse points on a name's way: their data decoded, every offset in
// it checked, and their owners judged. Wine 8 makes no reparse points and
// shows none (a Unix symbolic link is followed inside Wine, invisibly), so
// what can be checked here is the decoding, from bytes as Windows lays
// them out, and the owner rule on the files Wine has.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nodex/temp_dir.h"
#include "support/file_failure.h"
#include "support/windows/names.h"
#include "support/windows/reparse.h"

namespace kestrane::test {
namespace {

constexpr std::uint32_t kJunction = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
constexpr std::uint32_t kSymlink = 0xA000000C;   // IO_REPARSE_TAG_SYMLINK
constexpr std::uint32_t kCloud = 0x9000001A;     // a cloud file's placeholder

void PutWord(std::vector<unsigned char>* bytes, std::size_t at, std::uint32_t value) {
  (*bytes)[at] = static_cast<unsigned char>(value);
  (*bytes)[at + 1] = static_cast<unsigned char>(value >> 8);
}

// A reparse point's data as FSCTL_GET_REPARSE_POINT gives it: the header,
// the names' offsets and lengths, a symbolic link's flags, then the
// substitute name and the print name, each ended by a zero.
std::vector<unsigned char> Layout(std::uint32_t tag, const std::u16string& substitute,
                                  std::uint32_t flags = 0) {
  const std::u16string print = u"shown";
  const std::size_t names = tag == kSymlink ? 20 : 16;
  std::vector<unsigned char> bytes(names + 2 * (substitute.size() + print.size() + 2));
  PutWord(&bytes, 0, tag & 0xFFFF);
  PutWord(&bytes, 2, tag >> 16);
  PutWord(&bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
  PutWord(&bytes, 8, 0);
  PutWord(&bytes, 10, static_cast<std::uint32_t>(2 * substitute.size()));
  PutWord(&bytes, 12, static_cast<std::uint32_t>(2 * (substitute.size() + 1)));
  PutWord(&bytes, 14, static_cast<std::uint32_t>(2 * print.size()));
  if (tag == kSymlink) PutWord(&bytes, 16, flags);
  std::size_t at = names;
  for (const char16_t c : substitute + u'\0' + print) {
    PutWord(&bytes, at, c);
    at += 2;
  }
  return bytes;
}

TEST(WindowsReparse, JunctionsAndSymbolicLinksLeadToTheirSubstituteName) {
  struct Case {
    const char* what;
    std::vector<unsigned char> data;
    std::wstring name;
    bool relative;
  };
  const Case cases[] = {
      {"junction", Layout(kJunction, u"\\??\\C:\\Fido\\Route"), L"\\??\\C:\\Fido\\Route", false},
      {"absolute link", Layout(kSymlink, u"\\??\\D:\\Nodelist"), L"\\??\\D:\\Nodelist", false},
      {"relative link", Layout(kSymlink, u"..\\other", 1), L"..\\other", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReparseTarget target;
    ASSERT_TRUE(DecodeReparseTarget(c.data.data(), c.data.size(), &target));
    EXPECT_EQ(target.name, c.name);
    EXPECT_EQ(target.relative, c.relative);
  }
}

TEST(WindowsReparse, DataThatLeadsNowhereOrPastItsEndIsRefused) {
  const std::vector<unsigned char> link = Layout(kSymlink, u"\\??\\C:\\x");
  struct Case {
    const char* what;
    std::vector<unsigned char> data;
  };
  std::vector<Case> cases = {
      {"another tag", Layout(kCloud, u"\\??\\C:\\x")},
      {"a header alone", std::vector<unsigned char>(link.begin(), link.begin() + 8)},
      {"cut before the flags", std::vector<unsigned char>(link.begin(), link.begin() + 18)},
      {"cut inside the name", std::vector<unsigned char>(link.begin(), link.begin() + 24)},
  };
  const auto changed = [&link](const char* what, std::size_t at, std::uint32_t value) {
    Case c{what, link};
    PutWord(&c.data, at, value);
    return c;
  };
  cases.push_back(changed("name past the data's length", 4, 12));
  cases.push_back(changed("offset past the end", 8, 0xFFF0));
  cases.push_back(changed("length past the end", 10, 0xFFF0));
  cases.push_back(changed("odd offset", 8, 1));
  cases.push_back(changed("odd length", 10, 3));
  cases.push_back(changed("empty name", 10, 0));
  cases.push_back(changed("a zero inside the name", 22, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReparseTarget target;
    EXPECT_FALSE(DecodeReparseTarget(c.data.data(), c.data.size(), &target));
  }
}

TEST(WindowsReparse, TheRunsOwnFilesMayLeadAndOrdinaryOnesLeadNowhere) {
  nodex::TempDir dir;
  std::wstring wide;
  ASSERT_TRUE(ToWide(dir.path(), &wide));
  const UniqueHandle handle(
      CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(handle.valid());
  bool leads = true;
  ASSERT_EQ(LeadsElsewhere(handle.get(), &leads, nullptr), 0);
  EXPECT_FALSE(leads);
  bool allowed = false;
  std::wstring sid = L"unset";
  std::wstring name = L"unset";
  ASSERT_EQ(OwnerMayLead(handle.get(), &allowed, &sid, &name, nullptr), 0);
  EXPECT_TRUE(allowed);
  EXPECT_EQ(sid, L"");  // named only when refused
  ReparseTarget target;
  FileError error;
  EXPECT_EQ(ReadReparseTarget(handle.get(), &target, &error), -1);
  EXPECT_EQ(error.system_code, ERROR_NOT_A_REPARSE_POINT);
}

TEST(WindowsReparse, ARefusedLinkIsNamedWithItsOwner) {
  ResolvedName placed;
  placed.prefix = "C:\\Users\\fido\\";
  placed.entry = "Route";
  placed.link_owner_sid = "S-1-5-21-7-8-9-1004";
  FileFailure failure = FileFailure::Unresolved(placed, {FailureClass::Other, Reason::Link});
  // Names with a backslash are quoted, as every name that a shell would
  // read otherwise.
  const std::string point = "'C:\\Users\\fido\\Route': ";
  EXPECT_EQ(DescribeFailure(failure),
            point +
                "a junction or symbolic link owned by S-1-5-21-7-8-9-1004, not this run's "
                "user, the Administrators group or SYSTEM; not followed");
  failure.link_owner_name = "DESK\\mallory";
  EXPECT_EQ(DescribeFailure(failure),
            point +
                "a junction or symbolic link owned by 'DESK\\mallory' "
                "(S-1-5-21-7-8-9-1004), not this run's user, the Administrators group or "
                "SYSTEM; not followed");
}

}  // namespace
}  // namespace kestrane::test
