#include "support/windows/access.h"

#include <aclapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kestrane {

namespace {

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
  std::vector<DWORD> got;
  if (QuerySecurity(from, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &got) < 0) {
    return 0;
  }
  PACL dacl = AccessListOf(got.data());
  SID world = WorldSid();
  const ACCESS_MASK owner_rights = AllowedFor(dacl, OwnerOf(got.data()));
  const ACCESS_MASK world_rights = AllowedFor(dacl, &world);
  const auto rights = [](ACCESS_MASK mask) -> ACCESS_MASK {
    ACCESS_MASK kept = 0;
    if (mask & FILE_READ_DATA) kept |= FILE_GENERIC_READ;
    if (mask & FILE_WRITE_DATA) kept |= FILE_GENERIC_WRITE;
    return kept;
  };
  SID nobody = NobodySid();
  BuiltDescriptor mode;
  const BuiltDescriptor::Allowed owner_entry{rights(owner_rights), &nobody};
  const BuiltDescriptor::Allowed world_entry{rights(world_rights), &world};
  NTSTATUS status = 0;
  if (owner_entry.rights != 0 && world_entry.rights != 0) {
    status = mode.Make(&nobody, {owner_entry, world_entry});
  } else if (owner_entry.rights != 0) {
    status = mode.Make(&nobody, {owner_entry});
  } else if (world_entry.rights != 0) {
    status = mode.Make(&nobody, {world_entry});
  } else {
    status = mode.Make(&nobody, {});
  }
  if (status < 0) return FailWithStatus(status, error);
  status = SetSecurity(to, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, mode.get());
  if (status < 0) return FailWithStatus(status, error);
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

std::unique_ptr<BuiltDescriptor> OwnerOnlyDescriptor() {
  auto descriptor = std::make_unique<BuiltDescriptor>();
  if (UnderWine()) {
    SID nobody = NobodySid();
    if (descriptor->Make(&nobody, {{FILE_GENERIC_READ | FILE_GENERIC_WRITE, &nobody}}) < 0) {
      return nullptr;
    }
    return descriptor;
  }
  std::vector<DWORD> user;
  if (ProcessUser(&user) < 0 || descriptor->Make(nullptr, {{FILE_ALL_ACCESS, user.data()}}) < 0) {
    return nullptr;
  }
  return descriptor;
}

int Grants(HANDLE handle, ACCESS_MASK wanted, bool* granted, FileError* error) {
  std::vector<DWORD> descriptor;
  if (QuerySecurity(
          handle,
          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &descriptor) < 0) {
    // A file system without security (FAT): it refuses no one.
    *granted = true;
    return 0;
  }
  const NTSTATUS judged = AccessGranted(descriptor.data(), wanted, granted);
  if (judged < 0) return FailWithStatus(judged, error);
  return 0;
}

int CopyAccess(HANDLE from, HANDLE to, FileError* error) {
  const int copied =
      UnderWine() ? CopyModeUnderWine(from, to, error) : CopyAccessList(from, to, error);
  if (copied != 0) return -1;
  return CopyAttributes(from, to, error);
}

}  // namespace kestrane
