// The pass that rewrites the routing file through its temporary file.
#ifndef KESTRANE_APP_UPDATE_ROUTE_FILE_H_
#define KESTRANE_APP_UPDATE_ROUTE_FILE_H_

#include "support/platform.h"

namespace kestrane {

// How many times the routing file's and the temporary file's opens, and the
// replace of the routing file, are attempted again, one second apart.
inline constexpr int kRouteFileRetries = 30;

// Copies route_name line by line into its temporary file (the name with the
// extension ".TMP"), rewriting hub definition lines from the nodelist index
// nodelist_base, then puts the copy in the routing file's place in one
// atomic step. 0 when the routing file has been replaced; -1 on any failure,
// with the routing file unchanged. Prints nothing.
int UpdateRouteFile(Platform& platform, const char* route_name, const char* nodelist_base);

}  // namespace kestrane

#endif  // KESTRANE_APP_UPDATE_ROUTE_FILE_H_
