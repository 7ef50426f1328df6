// The waits of a run, for --verbose: which file another program's hold kept
// it waiting for, and how long. A platform between the run and the system's
// that notes which file the last refusal was for and puts each wait down to
// it; every call goes on to the system's unchanged.
#ifndef KESTRANE_APP_WAIT_LOG_H_
#define KESTRANE_APP_WAIT_LOG_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/forwarding_platform.h"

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

  int Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override;
  void Close(int handle) override;
  int OpenAt(int directory, const char* entry, Access access, Creation creation, ShareMode share,
             FileError* error) override;
  int RemoveAt(int directory, const char* entry, int* held, FileError* error) override;
  int RenameAt(int directory, const char* old_entry, const char* new_entry,
               FileError* error) override;
  int ReplaceAt(int directory, const char* source, int* source_held, const char* target,
                int* target_held, FileError* error) override;
  void Sleep(int milliseconds) override;

 private:
  // Notes `entry` of `directory` as the file refused when `error` says
  // another program's hold refused the call; passes `result` on.
  int Note(int result, int directory, const char* entry, const FileError* error);

  std::map<int, std::string> directories_;  // handles of Resolve: the prefix of their entries
  std::string refused_;                     // the file of the last refusal
  std::vector<Wait> waits_;
};

}  // namespace kestrane

#endif  // KESTRANE_APP_WAIT_LOG_H_
