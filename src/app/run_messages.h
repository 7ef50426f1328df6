// The lines the entry point writes on standard error about a run: one for
// each warning about a hub definition line, one for a failure.
#ifndef KESTRANE_APP_RUN_MESSAGES_H_
#define KESTRANE_APP_RUN_MESSAGES_H_

#include <string>
#include <vector>

#include "app/update_route_file.h"
#include "app/wait_log.h"

namespace kestrane {

// The program's name in front of every line, as Unix tools write it.
inline constexpr char kProgramName[] = "kestrane";

// The lines, without line ends: "kestrane: ROUTE.CFG: ..." for an owner
// or group that the rewrite could not keep and "kestrane: ROUTE.CFG:12:
// ..." for each warning about a line, each ending with its kind in
// brackets (app/warning_kinds.h), unless `warnings` is false (--quiet) or
// its kind is in `left_out` (--no-warn); then "kestrane: <file>: <why>"
// when the run failed.
std::vector<std::string> RunMessages(const RunReport& report, bool failed, bool warnings = true,
                                     const std::vector<std::string>& left_out = {});

// The line of --verbose, without its line end: "kestrane: ROUTE.CFG: 3 hub
// lines rewritten, 1 unchanged, 2 left alone; 2 warnings; waited 4 s for
// NODEX.BSY; replaced". The outcome at its end is "replaced" or "up to
// date, left as it was" after a run, "a run would replace it" or "up to
// date" after a preview, and "unchanged: the run failed" after a failure.
// Before it, a preview that read the nodelist without its busy flag says
// so: "read without the busy flag (NODEX.BSY: Permission denied)".
std::string VerboseSummary(const RunReport& report, const std::vector<Wait>& waits, RunMode mode,
                           bool failed);

}  // namespace kestrane

#endif  // KESTRANE_APP_RUN_MESSAGES_H_
