/*
 * Reads, builds, sets and judges file security by calling ntdll directly, with results handed back
 * as NTSTATUS values, where a negative one means failure. Descriptors, SIDs and access lists live
 * in vectors of DWORD, which gives them the alignment they need and frees them with their owner. A
 * descriptor that was read is taken apart by plain pointers into its buffer, so that buffer must
 * outlive them. Questions about the process's user go through its token, opened and closed again
 * within the one call.
 */
#include "support/windows/nt_security.h"

#include <cstring>

// ntdll's calls of security, which only the driver kit's headers declare
// (and those do not go beside windows.h).
extern "C" {
NTSYSAPI NTSTATUS NTAPI NtQuerySecurityObject(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR,
                                              ULONG, PULONG);
NTSYSAPI NTSTATUS NTAPI NtSetSecurityObject(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
NTSYSAPI NTSTATUS NTAPI NtOpenProcessToken(HANDLE, ACCESS_MASK, PHANDLE);
NTSYSAPI NTSTATUS NTAPI NtDuplicateToken(HANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, BOOLEAN,
                                         TOKEN_TYPE, PHANDLE);
NTSYSAPI NTSTATUS NTAPI NtQueryInformationToken(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG,
                                                PULONG);
NTSYSAPI NTSTATUS NTAPI NtAccessCheck(PSECURITY_DESCRIPTOR, HANDLE, ACCESS_MASK, PGENERIC_MAPPING,
                                      PPRIVILEGE_SET, PULONG, PACCESS_MASK, NTSTATUS*);
NTSYSAPI NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR, ULONG);
NTSYSAPI NTSTATUS NTAPI RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR, PSID, BOOLEAN);
NTSYSAPI NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR, BOOLEAN, PACL, BOOLEAN);
NTSYSAPI NTSTATUS NTAPI RtlSetControlSecurityDescriptor(PSECURITY_DESCRIPTOR,
                                                        SECURITY_DESCRIPTOR_CONTROL,
                                                        SECURITY_DESCRIPTOR_CONTROL);
NTSYSAPI NTSTATUS NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR, PSID*, PBOOLEAN);
NTSYSAPI NTSTATUS NTAPI RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR, PBOOLEAN, PACL*,
                                                     PBOOLEAN);
NTSYSAPI NTSTATUS NTAPI RtlGetAce(PACL, ULONG, PVOID*);
NTSYSAPI BOOLEAN NTAPI RtlEqualSid(PSID, PSID);
NTSYSAPI BOOLEAN NTAPI RtlValidSid(PSID);
NTSYSAPI ULONG NTAPI RtlLengthSid(PSID);
NTSYSAPI NTSTATUS NTAPI RtlCreateAcl(PACL, ULONG, ULONG);
NTSYSAPI NTSTATUS NTAPI RtlAddAccessAllowedAce(PACL, ULONG, ACCESS_MASK, PSID);
}

namespace kestrane {

namespace {

constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);

// A SID copied into `into`, aligned.
NTSTATUS CopySid(PSID sid, std::vector<DWORD>* into) {
  if (sid == nullptr || !RtlValidSid(sid)) return kStatusInvalidParameter;
  const ULONG length = RtlLengthSid(sid);
  into->assign((length + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  std::memcpy(into->data(), sid, length);
  return 0;
}

}  // namespace

// Starts with 256 bytes and grows to the size the system names. The vector keeps the size of the
// buffer, not of the descriptor, so zeros may follow the descriptor's end.
NTSTATUS QuerySecurity(HANDLE handle, SECURITY_INFORMATION what, std::vector<DWORD>* descriptor) {
  descriptor->assign(64, 0);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG needed = 0;
    const auto size = static_cast<ULONG>(descriptor->size() * sizeof(DWORD));
    const NTSTATUS status = NtQuerySecurityObject(handle, what, descriptor->data(), size, &needed);
    // The size it needs may grow between two asks: asked again, a few times.
    if (status != kStatusBufferTooSmall || needed <= size) return status;
    descriptor->assign((needed + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  }
  return kStatusBufferTooSmall;
}

// The result points into `descriptor` and lives no longer than it. A failed read and a descriptor
// without an owner both give null.
PSID OwnerOf(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOLEAN defaulted = FALSE;
  if (RtlGetOwnerSecurityDescriptor(descriptor, &owner, &defaulted) < 0) return nullptr;
  return owner;
}

// Null stands for a failed read, for no list and for a list that is present but null, so a caller
// cannot tell these apart by it.
PACL AccessListOf(PSECURITY_DESCRIPTOR descriptor) {
  BOOLEAN present = FALSE;
  BOOLEAN defaulted = FALSE;
  PACL acl = nullptr;
  if (RtlGetDaclSecurityDescriptor(descriptor, &present, &acl, &defaulted) < 0 || !present) {
    return nullptr;
  }
  return acl;
}

// A union over the entries that name exactly this SID: 0x1 in one and 0x2 in another give 0x3.
// Denying entries take nothing away and groups are not looked into, so this is not the effective
// access; AccessGranted asks for that.
ACCESS_MASK AllowedFor(PACL acl, PSID sid) {
  ACCESS_MASK rights = 0;
  for (DWORD i = 0; acl != nullptr && sid != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (RtlGetAce(acl, i, &entry) < 0) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    // An inherit-only entry is meant for children and grants nothing on the object itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // The SID lies in place at the entry's end: SidStart is just its first DWORD.
    if (RtlEqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid)) rights |= allowed->Mask;
  }
  return rights;
}

// The descriptor is absolute: it points at owner_ and acl_, so it is good only while this object
// lives and until the next Make. An empty `allowed` gives a list without entries, which grants
// nobody anything, unlike a null list, which lets everybody in.
NTSTATUS BuiltDescriptor::Make(PSID owner, std::initializer_list<Allowed> allowed) {
  std::size_t size = sizeof(ACL);
  for (const Allowed& entry : allowed) {
    if (entry.sid == nullptr || !RtlValidSid(entry.sid)) return kStatusInvalidParameter;
    // SidStart is counted in the SID's length already, hence the DWORD taken off. One entry with a
    // 12-byte SID makes 8 + 12 - 4 + 12 = 28 bytes with the ACL's header, or 7 DWORDs.
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + RtlLengthSid(entry.sid);
  }
  acl_.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  auto* acl = reinterpret_cast<PACL>(acl_.data());
  NTSTATUS status =
      RtlCreateAcl(acl, static_cast<ULONG>(acl_.size() * sizeof(DWORD)), ACL_REVISION);
  for (const Allowed& entry : allowed) {
    // The first failure sticks: each later step is skipped and that status is returned.
    if (status >= 0) status = RtlAddAccessAllowedAce(acl, ACL_REVISION, entry.rights, entry.sid);
  }
  if (status >= 0) status = RtlCreateSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
  if (status >= 0 && owner != nullptr) {
    // The descriptor stores just the pointer to its owner, so it gets the copy; the list's entries
    // hold their SIDs themselves.
    status = CopySid(owner, &owner_);
    if (status >= 0) status = RtlSetOwnerSecurityDescriptor(&descriptor_, owner_.data(), FALSE);
  }
  if (status >= 0) status = RtlSetDaclSecurityDescriptor(&descriptor_, TRUE, acl, FALSE);
  if (status >= 0) {
    // The first argument picks the bit to change and the second gives its value; the other control
    // bits stay.
    status = RtlSetControlSecurityDescriptor(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  return status;
}

// Only the parts named in `what` are taken from `descriptor`. The handle needs WRITE_DAC for the
// access list and WRITE_OWNER for the owner.
NTSTATUS SetSecurity(HANDLE handle, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
  return NtSetSecurityObject(handle, what, descriptor);
}

NTSTATUS ProcessUser(std::vector<DWORD>* sid) {
  HANDLE token = nullptr;
  NTSTATUS status = NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  if (status < 0) return status;
  const UniqueHandle own_token(token);
  std::vector<DWORD> user(64, 0);
  ULONG needed = 0;
  status = NtQueryInformationToken(token, TokenUser, user.data(),
                                   static_cast<ULONG>(user.size() * sizeof(DWORD)), &needed);
  if (status == kStatusBufferTooSmall && needed > user.size() * sizeof(DWORD)) {
    user.assign((needed + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    status = NtQueryInformationToken(token, TokenUser, user.data(),
                                     static_cast<ULONG>(user.size() * sizeof(DWORD)), &needed);
  }
  if (status < 0) return status;
  // The SID that TOKEN_USER points to lies in the same buffer, so it is copied out before `user`
  // goes.
  return CopySid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, sid);
}

// `wanted` must be made of specific rights, such as FILE_GENERIC_READ: the mapping serves the
// entries of the list, and Windows fails the check for an unmapped GENERIC_READ. *granted is left
// alone on failure.
NTSTATUS AccessGranted(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK wanted, bool* granted) {
  // The check wants a token to impersonate: the process's own, copied.
  HANDLE token = nullptr;
  NTSTATUS status = NtOpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token);
  if (status < 0) return status;
  const UniqueHandle own_token(token);
  SECURITY_QUALITY_OF_SERVICE quality{sizeof quality, SecurityImpersonation,
                                      SECURITY_STATIC_TRACKING, FALSE};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, 0, nullptr, nullptr);
  // Set after the initializer, which clears this field; it carries the impersonation level to the
  // duplicate.
  attributes.SecurityQualityOfService = &quality;
  HANDLE impersonation = nullptr;
  status = NtDuplicateToken(token, TOKEN_IMPERSONATE | TOKEN_QUERY, &attributes, FALSE,
                            TokenImpersonation, &impersonation);
  if (status < 0) return status;
  const UniqueHandle as_this_user(impersonation);
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges{};
  ULONG privileges_size = sizeof privileges;
  ACCESS_MASK rights = 0;
  NTSTATUS judged = 0;
  // Two answers: `status` says whether the check could be made, `judged` what it decided. A
  // refused access is thus a successful call with *granted false.
  status = NtAccessCheck(descriptor, impersonation, wanted, &mapping, &privileges, &privileges_size,
                         &rights, &judged);
  if (status < 0) return status;
  *granted = judged >= 0;
  return status;
}

}  // namespace kestrane
