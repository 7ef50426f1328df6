// The pass that rewrites the routing file through its temporary file.
#ifndef KESTRANE_APP_UPDATE_ROUTE_FILE_H_
#define KESTRANE_APP_UPDATE_ROUTE_FILE_H_

#include <string>
#include <vector>

#include "app/hub_line_rewriter.h"
#include "app/route_preview.h"
#include "support/file_failure.h"
#include "support/seam/platform.h"

namespace kestrane {

// How many times the routing file's and the temporary file's opens, and the
// replace of the routing file, are attempted again, one second apart.
inline constexpr int kRouteFileRetries = 30;

// What a run tells the entry point, which alone prints.
struct RunReport {
  FileFailure failure;                   // why the run failed
  std::string route_name;                // the routing file, as warnings name it
  std::string nodelist_base;             // the nodelist's base name, as given
  std::vector<HubLineWarning> warnings;  // of the pass that ended the run
  FileFailure nodelist_damage;           // what that pass met in the index, when file is not empty
  HubLineCounts hub_lines;               // of the pass that ended the run
  bool replaced = false;                 // the routing file was replaced by its rewrite
  // After the replace, a file of another program stood at the temporary
  // name (temp_name, as messages name it), which the next run removes.
  bool other_at_temp = false;
  std::string temp_name;
  AccessLost access_lost;  // what the rewrite in place could not keep
  PreviewResult preview;   // of a preview: what a run would change
  // A preview that read the nodelist without its busy flag, for lack of
  // access: the flag and why; no file when it held the flag.
  FileFailure without_busy_flag;
};

enum class RunMode {
  Rewrite,  // the run: the routing file gets its rewrite
  // Everything a run reads and checks, with the same share modes and the
  // busy flag, but no temporary file and no change to any file: the
  // rewrite is compared with the routing file instead (report->preview).
  // Read access is all it needs: the routing file need not be writable,
  // and a busy flag that cannot be created or opened for lack of access is
  // gone without; a busy flag that was there stays.
  Preview,
};

// Copies route_name line by line into its temporary file (the name with the
// extension ".TMP"), rewriting hub definition lines from the nodelist index
// nodelist_base, then puts the copy in the routing file's place in one
// atomic step; a copy identical to the routing file is thrown away and the
// routing file left as it was. 0 when the routing file holds its rewrite
// (for a preview: when it was compared); -1 on any failure, with the
// routing file unchanged and report->failure saying why. Prints nothing.
[[nodiscard]] int UpdateRouteFile(Platform& platform, const char* route_name,
                                  const char* nodelist_base, RunReport* report,
                                  RunMode mode = RunMode::Rewrite);

}  // namespace kestrane

#endif  // KESTRANE_APP_UPDATE_ROUTE_FILE_H_
