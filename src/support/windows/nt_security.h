// The security of files through ntdll's own calls: a file's descriptor
// read, a descriptor made of an owner and a protected list of allowed
// entries, and the judgement of an access for the process's own user.
// advapi32, which has the same under other names, and the libraries it
// brings take a short run under Wine a few milliseconds to load; this
// layer loads it only for what ntdll cannot do (support/windows/access.cc,
// reparse.cc), on the first call of that (a delay-load import).
#ifndef KESTRANE_SUPPORT_WINDOWS_NT_SECURITY_H_
#define KESTRANE_SUPPORT_WINDOWS_NT_SECURITY_H_

#include <initializer_list>
#include <vector>

#include "support/windows/base.h"

namespace kestrane {

// SIDs of one sub-authority, as the layer names them.
inline SID NobodySid() {
  return SID{SID_REVISION, 1, SECURITY_NULL_SID_AUTHORITY, {SECURITY_NULL_RID}};
}
inline SID WorldSid() {
  return SID{SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
}

// The parts `what` of the security of the file of `handle` (opened with
// READ_CONTROL), self-relative, into *descriptor. The system's status.
[[nodiscard]] NTSTATUS QuerySecurity(HANDLE handle, SECURITY_INFORMATION what,
                                     std::vector<DWORD>* descriptor);

// The owner and the access list of a self-relative descriptor; null for
// none.
PSID OwnerOf(PSECURITY_DESCRIPTOR descriptor);
PACL AccessListOf(PSECURITY_DESCRIPTOR descriptor);

// The rights that the allowed entries of `acl` give `sid`, inherit-only
// entries left out (0 when none does, or either is null).
ACCESS_MASK AllowedFor(PACL acl, PSID sid);

// An absolute security descriptor made here: an owner (or none, for the
// system's default) and an access list of allowed entries, protected from
// inheritance. It holds copies of the SIDs it names.
class BuiltDescriptor {
 public:
  struct Allowed {
    ACCESS_MASK rights;
    PSID sid;
  };
  BuiltDescriptor() = default;
  BuiltDescriptor(const BuiltDescriptor&) = delete;
  BuiltDescriptor& operator=(const BuiltDescriptor&) = delete;

  // The system's status; the descriptor is usable when it is not negative.
  [[nodiscard]] NTSTATUS Make(PSID owner, std::initializer_list<Allowed> allowed);
  PSECURITY_DESCRIPTOR get() { return &descriptor_; }

 private:
  SECURITY_DESCRIPTOR descriptor_{};
  std::vector<DWORD> owner_;  // DWORDs: a SID and an access list are aligned so
  std::vector<DWORD> acl_;
};

// Sets the parts `what` of the security of the file of `handle` from
// `descriptor`. The system's status.
[[nodiscard]] NTSTATUS SetSecurity(HANDLE handle, SECURITY_INFORMATION what,
                                   PSECURITY_DESCRIPTOR descriptor);

// The process's own user, as a SID in *sid. The system's status.
[[nodiscard]] NTSTATUS ProcessUser(std::vector<DWORD>* sid);

// Whether the process's own user may have `wanted` on an object of
// `descriptor` (self-relative, with its owner, group and access list), as
// the system judges it with the process's token (impersonated). The
// system's status of the judgement; *granted when it is not negative.
[[nodiscard]] NTSTATUS AccessGranted(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK wanted,
                                     bool* granted);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_NT_SECURITY_H_
