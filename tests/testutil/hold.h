// Another process holding a file through the share-mode layer (hold_file).
#ifndef KESTRANE_TESTS_TESTUTIL_HOLD_H_
#define KESTRANE_TESTS_TESTUTIL_HOLD_H_

#include <memory>
#include <string>
#include <vector>

#include "testutil/process.h"

namespace kestrane::test {

// Starts hold_file on name with access "r"/"w", creation
// "existing"/"create"/"truncate" and share "none"/"write"/"readwrite", for
// `seconds` (0: until the Hold is destroyed), and waits until it holds the
// file. Null when hold_file was refused.
std::unique_ptr<Child> Hold(const std::string& name, const std::string& access,
                            const std::string& share, int seconds = 0,
                            const std::string& creation = "existing");

// What hold_file says about one more open of name in another process:
// "held" or "refused <class>".
std::string ProbeOpen(const std::string& name, const std::string& access, const std::string& share,
                      const std::string& creation = "existing");

// What hold_file prints for one delete, rename or replace in another
// process: args are "--remove <name>", "--rename <old> <new>" or
// "--replace <old> <new>"; "done\n" or "refused <class>\n".
std::string ActInAnotherProcess(const std::vector<std::string>& args);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_HOLD_H_
