// The lines the entry point writes on standard error about a run: one for
// each warning about a hub definition line, one for a failure.
#ifndef KESTRANE_APP_RUN_MESSAGES_H_
#define KESTRANE_APP_RUN_MESSAGES_H_

#include <string>
#include <vector>

#include "app/update_route_file.h"

namespace kestrane {

// The program's name in front of every line, as Unix tools write it.
inline constexpr char kProgramName[] = "kestrane";

// The lines, without line ends: "kestrane: ROUTE.CFG:12: ..." for each
// warning (unless `warnings` is false, as with --quiet), then
// "kestrane: <file>: <why>" when the run failed.
std::vector<std::string> RunMessages(const RunReport& report, bool failed, bool warnings = true);

}  // namespace kestrane

#endif  // KESTRANE_APP_RUN_MESSAGES_H_
