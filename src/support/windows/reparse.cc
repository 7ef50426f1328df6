/*
 * Tells whether an open handle stands on a junction or symbolic link, whether that link's owner is
 * one whose links may be followed, and where the link points. The three questions are separate
 * calls on the same kind of handle, one opened on the link itself rather than on what it leads to.
 * Reading the target fetches the raw reparse data and hands it to a decoder that works on bytes
 * alone and checks each length before using it. The only state kept between calls is the process
 * user's SID.
 */
#include "support/windows/reparse.h"

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstdint>
#include <vector>

namespace kestrane {

namespace {

std::uint16_t Word(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// Low word first: the bytes 0C 00 00 A0 give 0xA000000C. Building from single bytes also needs no
// alignment of `at`.
std::uint32_t DoubleWord(const unsigned char* at) {
  return static_cast<std::uint32_t>(Word(at)) | (static_cast<std::uint32_t>(Word(at + 2)) << 16);
}

// The layout of REPARSE_DATA_BUFFER, which only the driver kit declares.
constexpr std::size_t kHeaderSize = 8;         // tag, data length, reserved
constexpr std::uint32_t kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

// The process's own user, read once.
const std::vector<unsigned char>& OwnUser() {
  // A failure is kept as well: the SID then stays empty for the rest of the process, and
  // OwnerMayLead matches the two well-known owners only.
  static const std::vector<unsigned char> user = [] {
    std::vector<unsigned char> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    const UniqueHandle held(token);
    DWORD size = 0;
    // This call is expected to fail; it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      return sid;
    }
    PSID own = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(own);
    // The SID lies inside `buffer`, which ends with this function, so its bytes are copied out.
    sid.assign(bytes, bytes + GetLengthSid(own));
    return sid;
  }();
  return user;
}

}  // namespace

bool DecodeReparseTarget(const unsigned char* data, std::size_t size, ReparseTarget* target) {
  if (size < kHeaderSize) return false;
  const std::uint32_t tag = DoubleWord(data);
  std::size_t names = 0;  // where the path buffer starts
  bool relative = false;
  if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = kHeaderSize + 8;
  } else if (tag == IO_REPARSE_TAG_SYMLINK) {
    // A symbolic link has four bytes of flags after the four name fields, so its names start at
    // 20, a junction's at 16.
    names = kHeaderSize + 12;
    if (size < names) return false;
    relative = (DoubleWord(data + kHeaderSize + 8) & kSymlinkRelative) != 0;
  } else {
    return false;
  }
  if (size < names) return false;
  const std::size_t data_end = kHeaderSize + Word(data + 4);
  // The end is the smaller of what the data claims and what was received.
  const std::size_t end = data_end < size ? data_end : size;
  const std::size_t offset = Word(data + kHeaderSize);
  const std::size_t length = Word(data + kHeaderSize + 2);
  // Offset and length count bytes, hence the test for even values. `names + offset` is compared
  // first, so that the subtraction after it cannot wrap. With names 20, offset 4 and end 40, a
  // length up to 16 passes.
  if (offset % 2 != 0 || length % 2 != 0 || length == 0 || names + offset > end ||
      length > end - names - offset) {
    return false;
  }
  const unsigned char* text = data + names + offset;
  target->name.clear();
  for (std::size_t i = 0; i < length; i += 2) {
    const wchar_t c = static_cast<wchar_t>(Word(text + i));
    // A refusal here leaves the units before the null in `target->name`; the result counts only on
    // true.
    if (c == L'\0') return false;
    target->name += c;
  }
  target->relative = relative;
  return true;
}

// Reparse points with other tags give false, with success.
int LeadsElsewhere(HANDLE handle, bool* leads, FileError* error) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return FailWithLastError(error);
  }
  *leads =
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT || tag.ReparseTag == IO_REPARSE_TAG_SYMLINK);
  return 0;
}

int OwnerMayLead(HANDLE handle, bool* allowed, std::wstring* sid, std::wstring* name,
                 FileError* error) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR got = nullptr;
  const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &got);
  if (status != ERROR_SUCCESS) {
    // GetSecurityInfo returns its error instead of setting the last error, which FailWithLastError
    // reads.
    SetLastError(status);
    return FailWithLastError(error);
  }
  // `owner` points into this descriptor, so it has to live until the last use of `owner` below.
  const LocalMemory descriptor(got);
  const std::vector<unsigned char>& own = OwnUser();
  *allowed = owner != nullptr &&
             (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
              IsWellKnownSid(owner, WinLocalSystemSid) ||
              (!own.empty() && EqualSid(owner, const_cast<unsigned char*>(own.data()))));
  sid->clear();
  name->clear();
  // A refused owner is still a return of 0; `sid` and `name` are filled for that case alone, and
  // either stays empty if its lookup fails.
  if (*allowed || owner == nullptr) return 0;
  LPWSTR text = nullptr;
  if (ConvertSidToStringSidW(owner, &text)) {
    const LocalMemory held(text);
    *sid = text;
  }
  wchar_t account[256];
  wchar_t domain[256];
  DWORD account_size = sizeof account / sizeof account[0];
  DWORD domain_size = sizeof domain / sizeof domain[0];
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, owner, account, &account_size, domain, &domain_size, &use)) {
    *name = domain_size > 0 ? std::wstring(domain) + L"\\" + account : std::wstring(account);
  }
  return 0;
}

int ReadReparseTarget(HANDLE handle, ReparseTarget* target, FileError* error) {
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &got, nullptr)) {
    return FailWithLastError(error);
  }
  // Only the `got` bytes are decoded, not the whole buffer.
  if (!DecodeReparseTarget(data.data(), got, target)) {
    return Fail(error, FailureClass::Other, ERROR_INVALID_REPARSE_DATA);
  }
  return 0;
}

}  // namespace kestrane
