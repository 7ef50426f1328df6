// The copy of the routing file into its temporary file (or a preview's
// output): every line as the line rules give it, hub lines rewritten.
#ifndef KESTRANE_APP_COPY_LINES_H_
#define KESTRANE_APP_COPY_LINES_H_

#include <vector>

#include "app/hub_line_rewriter.h"
#include "app/route_preview.h"
#include "support/text/input.h"
#include "support/text/output.h"

namespace kestrane {

// Copies the routing file's lines from where `routing` stands to its end,
// through `line` (kLineBufferSize bytes). A run copies runs of lines that
// need no look of their own a block at a time; a preview (not null) takes
// every line on its own, to pair it with its source. false when a line
// could not be written or the routing file could not be read to its end.
// Each line that a lone carriage return joined gets a warning in *joined.
[[nodiscard]] bool CopyLines(TextInput& routing, TextOutput& temporary, HubLineRewriter& rewriter,
                             char* line, RoutePreview* preview,
                             std::vector<HubLineWarning>* joined);

}  // namespace kestrane

#endif  // KESTRANE_APP_COPY_LINES_H_
