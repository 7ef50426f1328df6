// The six kinds of open (three share modes, two accesses) and the table of
// which may stand beside which: the rules of DOS and Windows share modes
// that both platforms keep, for the tests of each.
#ifndef KESTRANE_TESTS_TESTUTIL_SHARE_KINDS_H_
#define KESTRANE_TESTS_TESTUTIL_SHARE_KINDS_H_

#include <memory>
#include <string>

#include "support/seam/platform.h"
#include "testutil/hold.h"

namespace kestrane::test {

// One kind of open: the share mode and the access, with hold_file's words
// for them.
struct OpenKind {
  ShareMode share;
  Access access;
  const char* share_arg;
  const char* access_arg;
  const char* label;
};

inline constexpr OpenKind kKinds[6] = {
    {ShareMode::DenyNone, Access::ReadOnly, "none", "r", "DenyNone read"},
    {ShareMode::DenyNone, Access::WriteOnly, "none", "w", "DenyNone write"},
    {ShareMode::DenyWrite, Access::ReadOnly, "write", "r", "DenyWrite read"},
    {ShareMode::DenyWrite, Access::WriteOnly, "write", "w", "DenyWrite write"},
    {ShareMode::DenyReadWrite, Access::ReadOnly, "readwrite", "r", "DenyReadWrite read"},
    {ShareMode::DenyReadWrite, Access::WriteOnly, "readwrite", "w", "DenyReadWrite write"},
};

// The share-mode table: row = the open already held, column = the open
// asked for next, both in kKinds order. 1 granted, 0 refused.
inline constexpr int kGranted[6][6] = {
    {1, 1, 1, 1, 0, 0},  // DenyNone read: refuses only those that deny reading
    {1, 1, 0, 0, 0, 0},  // DenyNone write: refuses those that deny writing
    {1, 0, 1, 0, 0, 0},  // DenyWrite read: readers that let it read
    {1, 0, 0, 0, 0, 0},  // DenyWrite write: only a DenyNone reader
    {0, 0, 0, 0, 0, 0},  // DenyReadWrite read: nobody
    {0, 0, 0, 0, 0, 0},  // DenyReadWrite write: nobody
};

// hold_file holding the file in another process until killed, and its
// word on one more open of it.
inline std::unique_ptr<Child> HoldIn(const std::string& name, const OpenKind& kind) {
  return Hold(name, kind.access_arg, kind.share_arg);
}

inline std::string Probe(const std::string& name, const OpenKind& kind) {
  return ProbeOpen(name, kind.access_arg, kind.share_arg);
}

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_SHARE_KINDS_H_
