// Opens, deletes and replaces by name, for the tools, the tests and the
// benchmark, which hold no directory of their own: the name is resolved
// (links on the way by the rule of Platform::Resolve, a link at the name
// itself kept), then the act is done in its directory, which is let go of
// again.
#ifndef KESTRANE_TOOLS_NODEX_BY_NAME_H_
#define KESTRANE_TOOLS_NODEX_BY_NAME_H_

#include <memory>

#include "support/seam/platform.h"

namespace kestrane::nodex {

// The directory of `name` (null when it cannot be resolved, with *error)
// and its last component.
ResolvedName Place(Platform& platform, const char* name, FileError* error = nullptr);

std::unique_ptr<File> OpenByName(Platform& platform, const char* name, Access access,
                                 Creation creation, ShareMode share, FileError* error = nullptr);

bool ExistsByName(Platform& platform, const char* name);
// Directory::Create of the name's last component: 0 made, 1 there already, -1.
int CreateByName(Platform& platform, const char* name, FileError* error = nullptr);

int RemoveByName(Platform& platform, const char* name, File* held = nullptr,
                 FileError* error = nullptr);

// Both names in one directory (else Other, EXDEV).
int ReplaceByName(Platform& platform, const char* source, File* source_held, const char* target,
                  File* target_held, FileError* error = nullptr);

}  // namespace kestrane::nodex

#endif  // KESTRANE_TOOLS_NODEX_BY_NAME_H_
