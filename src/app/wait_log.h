// The waits of a run, for --verbose: which file another program's hold kept
// it waiting for, and how long. A platform between the run and the system's
// that notes which file the last refusal was for and puts each wait down to
// it; every call goes on to the system's unchanged.
#ifndef KESTRANE_APP_WAIT_LOG_H_
#define KESTRANE_APP_WAIT_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/seam/forwarding_platform.h"

namespace kestrane {

struct Wait {
  std::string file;  // as the run named it; empty when no refusal came before the wait
  std::int64_t milliseconds = 0;
};

class WaitLog : public ForwardingPlatform {
 public:
  explicit WaitLog(Platform& inner) : ForwardingPlatform(inner) {}

  // One entry for each file waited for, in the order of the first wait.
  const std::vector<Wait>& waits() const { return waits_; }

  // The directories of the run, watched for the refusals in them.
  [[nodiscard]] int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
                            FileError* error) override;
  void Sleep(int milliseconds) override;

  // Notes `file` as the one refused when `error` says another program's
  // hold refused the call; passes `result` on, for `return Note(...)`, and
  // says nothing of its own, so that it may go unused.
  int Note(int result, const std::string& file, const FileError* error);

 private:
  std::string refused_;  // the file of the last refusal
  std::vector<Wait> waits_;
};

}  // namespace kestrane

#endif  // KESTRANE_APP_WAIT_LOG_H_
