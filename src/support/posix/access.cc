#include "support/posix/access.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/posix/base.h"

namespace kestrane {

namespace {

// The access control list among a file's extended attributes.
constexpr char kAclAttribute[] = "system.posix_acl_access";
constexpr char kDefaultAclAttribute[] = "system.posix_acl_default";

// Reads an extended attribute into *value. false when the file has none of
// that name or it cannot be read; errno tells which.
[[nodiscard]] bool GetAttribute(int fd, const char* attribute, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, attribute, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, attribute, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew in between; ask again
  }
}

bool NotSupported(int code) { return code == ENOTSUP || code == EOPNOTSUPP; }

// The routing file's other extended attributes. Those of the user belong
// to the file as much as its text; security and trusted ones are the
// system's, set only where this process may.
[[nodiscard]] int CopyOtherAttributes(int from, int to, FileError* error) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) return NotSupported(errno) ? 0 : FailWithErrno(error);
  if (size == 0) return 0;  // none to copy: the list need not be read
  std::vector<char> names(static_cast<std::size_t>(size) + 1, '\0');
  size = flistxattr(from, names.data(), names.size() - 1);
  if (size < 0) return NotSupported(errno) ? 0 : FailWithErrno(error);
  std::vector<char> value;
  for (const char* attribute = names.data(); attribute < names.data() + size;
       attribute += std::strlen(attribute) + 1) {
    if (std::strcmp(attribute, kAclAttribute) == 0 ||
        std::strcmp(attribute, kDefaultAclAttribute) == 0) {
      continue;
    }
    const bool user = std::strncmp(attribute, "user.", 5) == 0;
    if (GetAttribute(from, attribute, &value) &&
        fsetxattr(to, attribute, value.data(), value.size(), 0) == 0) {
      continue;
    }
    // Gone since the listing, or the system's own: nothing to keep.
    if (!user || errno == ENODATA || NotSupported(errno)) continue;
    return FailWithErrno(error);
  }
  return 0;
}

// The routing file's bits for the new file. Bits meant for the routing
// file's owner and group must not go to another: a group's bits to the
// group the new file got instead (that of a set-group-ID directory, or of
// this user), set-ID and sticky bits to a file of someone else. *lost says
// which went, when not null.
mode_t ModeFor(const OwnerAndMode& route, const struct stat& made, AccessLost* lost) {
  mode_t mode = route.mode & 07777;
  const bool other_owner = made.st_uid != route.owner;
  const bool other_group = made.st_gid != route.group;
  if (other_group) mode &= ~static_cast<mode_t>(070);
  if (other_owner || other_group) mode &= ~static_cast<mode_t>(07000);
  if (lost != nullptr) {
    *lost = AccessLost{other_owner, other_group, static_cast<std::int64_t>(route.owner),
                       static_cast<std::int64_t>(route.group)};
  }
  return mode;
}

// The access control list of `from` for `to`, or none when it has none:
// not even one that the directory's default list gave the new file.
[[nodiscard]] int CopyAcl(int from, int to, FileError* error) {
  std::vector<char> acl;
  if (GetAttribute(from, kAclAttribute, &acl)) {
    if (fsetxattr(to, kAclAttribute, acl.data(), acl.size(), 0) != 0) return FailWithErrno(error);
  } else if ((errno != ENODATA && !NotSupported(errno)) ||
             (fremovexattr(to, kAclAttribute) != 0 && errno != ENODATA && !NotSupported(errno))) {
    return FailWithErrno(error);
  }
  return 0;
}

}  // namespace

int CopyAccess(int from, const OwnerAndMode& route, int to, AccessLost* lost, FileError* error) {
  if (fchown(to, route.owner, route.group) != 0) {
    // Not permitted for an ordinary user on another's file; the group alone
    // may still be ours to give.
    (void)!fchown(to, static_cast<uid_t>(-1), route.group);
  }
  struct stat made;
  if (fstat(to, &made) != 0) return FailWithErrno(error);
  const mode_t mode = ModeFor(route, made, lost);
  // The access control list before the permission bits: until it is in
  // place, the group bits of the mode would be the list's mask and could
  // give the owning group what the list denies it. With the group's bits
  // cleared, the list's mask is empty: nobody named in it gains anything
  // either.
  if (CopyAcl(from, to, error) != 0) return -1;
  if (fchmod(to, mode) != 0) return FailWithErrno(error);
  return CopyOtherAttributes(from, to, error);
}

}  // namespace kestrane
