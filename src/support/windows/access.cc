#include "support/windows/access.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kestrane {

namespace {

// Whether this program runs under Wine, whose files have a Unix mode where
// Windows keeps an access list (see CopyModeUnderWine).
[[nodiscard]] bool UnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

LocalMemory DescriptorOf(const std::wstring& text) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  return LocalMemory(descriptor);
}

struct SidFreer {
  void operator()(void* sid) const { FreeSid(sid); }
};

// Everyone's security identifier (S-1-1-0), or null.
std::unique_ptr<void, SidFreer> World() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_WORLD_SID_AUTHORITY;
  PSID world = nullptr;
  if (!AllocateAndInitializeSid(&authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world)) {
    return nullptr;
  }
  return std::unique_ptr<void, SidFreer>(world);
}

// The rights an allowed entry of `acl` gives `sid` (0 when none does, or
// `sid` is null).
ACCESS_MASK AllowedFor(PACL acl, PSID sid) {
  ACCESS_MASK rights = 0;
  for (DWORD i = 0; acl != nullptr && sid != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid)) rights |= allowed->Mask;
  }
  return rights;
}

// Wine keeps a Unix mode for each file and shows it as an access list:
// the owner's entry for the owner's bits, Everyone's for the others' bits
// (the group's are not shown), and it turns an access list that is set
// back into a mode. An entry for a user of this process's own sets the
// owner's and the group's bits alike, so the routing file's own list would
// come back with the owner's bits for the group (0600 became 0770); one
// for a user that is none of this process's sets the owner's bits alone.
// So the copy gets that form: the owner's reading and writing as the
// routing file shows them, for the user nobody is (S-1-0-0, named owner
// too), and Everyone's for the group and the others. It never grants more
// than Everyone may on the routing file, and execution not at all.
[[nodiscard]] int CopyModeUnderWine(HANDLE from, HANDLE to, FileError* error) {
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR got = nullptr;
  if (GetSecurityInfo(from, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &got) != ERROR_SUCCESS) {
    return 0;
  }
  const LocalMemory descriptor(got);
  const ACCESS_MASK owner_rights = AllowedFor(dacl, owner);
  const ACCESS_MASK world_rights = AllowedFor(dacl, World().get());
  const auto rights = [](ACCESS_MASK mask) -> std::wstring {
    std::wstring text;
    if (mask & FILE_READ_DATA) text += L"FR";
    if (mask & FILE_WRITE_DATA) text += L"FW";
    return text;
  };
  std::wstring text = L"O:S-1-0-0D:P";
  if (!rights(owner_rights).empty()) text += L"(A;;" + rights(owner_rights) + L";;;S-1-0-0)";
  if (!rights(world_rights).empty()) text += L"(A;;" + rights(world_rights) + L";;;WD)";
  const LocalMemory mode = DescriptorOf(text);
  if (mode == nullptr) return FailWithLastError(error);
  if (!SetKernelObjectSecurity(to, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                               mode.get())) {
    return FailWithLastError(error);
  }
  return 0;
}

// Whether two access lists hold the same entries in the same order.
[[nodiscard]] bool SameAcl(PACL a, PACL b) {
  if (a == nullptr || b == nullptr) return a == b;
  ACL_SIZE_INFORMATION size_a{};
  ACL_SIZE_INFORMATION size_b{};
  if (!GetAclInformation(a, &size_a, sizeof size_a, AclSizeInformation) ||
      !GetAclInformation(b, &size_b, sizeof size_b, AclSizeInformation)) {
    return false;
  }
  return size_a.AclBytesInUse == size_b.AclBytesInUse &&
         std::memcmp(a, b, size_a.AclBytesInUse) == 0;
}

// The new file has an access list for this process's user alone; it takes
// the routing file's instead, protected from inheritance when that one is
// (an inherited one is inherited again, from the same directory), unless it
// already has the same.
[[nodiscard]] int CopyAccessList(HANDLE from, HANDLE to, FileError* error) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR got = nullptr;
  if (GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &got) != ERROR_SUCCESS) {
    return 0;  // a file system without access control lists
  }
  const LocalMemory descriptor(got);
  PACL own = nullptr;
  PSECURITY_DESCRIPTOR own_got = nullptr;
  const bool same = GetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &own, nullptr, &own_got) == ERROR_SUCCESS &&
                    SameAcl(dacl, own);
  const LocalMemory own_descriptor(own_got);
  if (same) return 0;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  if (GetSecurityDescriptorControl(descriptor.get(), &control, &revision)) {
    what |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION;
  }
  const DWORD result = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  if (result != ERROR_SUCCESS) return Fail(error, FailureClass::Other, static_cast<int>(result));
  return 0;
}

// The hidden and system attributes go with the file; read-only never
// reaches here (the replace refuses such a routing file), and archive is
// the new file's own: its contents are new.
[[nodiscard]] int CopyAttributes(HANDLE from, HANDLE to, FileError* error) {
  FILE_BASIC_INFO old_info{};
  FILE_BASIC_INFO new_info{};
  if (!GetFileInformationByHandleEx(from, FileBasicInfo, &old_info, sizeof old_info) ||
      !GetFileInformationByHandleEx(to, FileBasicInfo, &new_info, sizeof new_info)) {
    return 0;
  }
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = (new_info.FileAttributes & ~kKept) | (old_info.FileAttributes & kKept);
  if (attributes == new_info.FileAttributes) return 0;
  FILE_BASIC_INFO set{};  // times of 0: unchanged
  set.FileAttributes = attributes;
  if (!SetFileInformationByHandle(to, FileBasicInfo, &set, sizeof set)) {
    return FailWithLastError(error);
  }
  return 0;
}

}  // namespace

LocalMemory OwnerOnlyDescriptor() {
  if (UnderWine()) return DescriptorOf(L"O:S-1-0-0D:P(A;;FRFW;;;S-1-0-0)");
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  const UniqueHandle own_token(token);
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  if (!GetTokenInformation(own_token.get(), TokenUser, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &size)) {
    return nullptr;
  }
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    return nullptr;
  }
  const LocalMemory sid_text(sid);
  return DescriptorOf(std::wstring(L"D:P(A;;FA;;;") + sid + L")");
}

int Grants(HANDLE handle, ACCESS_MASK wanted, bool* granted, FileError* error) {
  PSECURITY_DESCRIPTOR got = nullptr;
  const DWORD read = GetSecurityInfo(
      handle, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
      nullptr, nullptr, nullptr, &got);
  if (read != ERROR_SUCCESS) {
    // A file system without security (FAT): it refuses no one.
    *granted = true;
    return 0;
  }
  const LocalMemory descriptor(got);
  // AccessCheck wants a token to impersonate: the process's own, copied.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token)) {
    return FailWithLastError(error);
  }
  const UniqueHandle own_token(token);
  HANDLE impersonation = nullptr;
  if (!DuplicateToken(own_token.get(), SecurityImpersonation, &impersonation)) {
    return FailWithLastError(error);
  }
  const UniqueHandle as_this_user(impersonation);
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges{};
  DWORD privileges_size = sizeof privileges;
  DWORD rights = 0;
  BOOL allowed = FALSE;
  if (!AccessCheck(descriptor.get(), as_this_user.get(), wanted, &mapping, &privileges,
                   &privileges_size, &rights, &allowed)) {
    return FailWithLastError(error);
  }
  *granted = allowed != FALSE;
  return 0;
}

int CopyAccess(HANDLE from, HANDLE to, FileError* error) {
  const int copied =
      UnderWine() ? CopyModeUnderWine(from, to, error) : CopyAccessList(from, to, error);
  if (copied != 0) return -1;
  return CopyAttributes(from, to, error);
}

}  // namespace kestrane
