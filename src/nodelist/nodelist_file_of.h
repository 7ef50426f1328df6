// Whether a file is one of a nodelist's own: its data file, its index file
// or its busy flag. A run must never take one of them for the routing file
// (a slip of the arguments' order, a link to the index): the rewrite would
// go over the nodelist.
#ifndef KESTRANE_NODELIST_NODELIST_FILE_OF_H_
#define KESTRANE_NODELIST_NODELIST_FILE_OF_H_

#include <string>

#include "support/seam/file.h"
#include "support/seam/platform.h"

namespace kestrane {

// The resolutions of a look at the nodelist's names: the base name's (its
// directory null when the walk failed), and the data and index file's
// where the walk ended on a file at the upper-case name (else empty).
struct NodelistNames {
  ResolvedName base;
  ResolvedName data;
  ResolvedName index;
};

// One of the nodelist's files.
struct NodelistFile {
  std::string name;  // as the base name gives it, as messages name it
  const char* role;  // "data file", "index file" or "busy flag"
};

// Finds the file of `status` (device and file number) among the files of
// the nodelist `base_name`, as its reader finds them: <base>.DAT and
// <base>.NDX (or their lower-case names) after links, the busy flag
// <base>.BSY as the name itself, never through a link. true with *found
// when it is one of them; false when it is none, also when the base name
// leads nowhere (opening the nodelist then says why). Opens nothing.
// *kept, when not null, keeps the resolutions made, for the nodelist's
// open that follows to start from (NodelistIndex::TryOpen).
[[nodiscard]] bool FindNodelistFile(Platform& platform, const char* base_name,
                                    const FileStatus& status, NodelistFile* found,
                                    NodelistNames* kept = nullptr);

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_NODELIST_FILE_OF_H_
