#include "nodelist/busy_flag.h"

#include <cstring>
#include <utility>

namespace kestrane {

BusyFlag::BusyFlag(const char* base_name, SleepFunction sleep_function)
    : sleep(std::move(sleep_function)) {
  file_name[0] = '\0';
  const std::size_t length = std::strlen(base_name);
  if (length >= kNameBufferSize) return;
  std::memcpy(file_name, base_name, length + 1);
  name_fits = SetExtension(file_name, kNameBufferSize, ".BSY") == 0;
  if (!name_fits) file_name[0] = '\0';
}

BusyFlag::~BusyFlag() { Release(); }

int BusyFlag::Acquire(int attempts) {
  if (held()) return 0;
  if (!name_fits) return -1;
  for (int count = 0;;) {
    if (count > 0) WaitBeforeRetry(sleep);

    // Creation step. Whatever goes wrong here, the hold step decides.
    if (!FileExists(file_name)) {
      const int created = OpenShared(file_name, Access::WriteOnly, Creation::CreateIfMissing,
                                     ShareMode::DenyNone, nullptr);
      if (created != -1) CloseHandle(created);
    }

    // Hold step. NotFound is waited out too: a holder that released and
    // deleted the flag between our two steps, so the next creation step
    // makes it again. AccessDenied is a writer holding the index to itself
    // (the layer reports a share-mode refusal that way).
    ++count;
    FailureClass failure = FailureClass::Other;
    const int opened = OpenShared(file_name, Access::ReadOnly, Creation::ExistingOnly,
                                  ShareMode::DenyWrite, &failure);
    if (opened != -1) {
      handle = opened;
      return 0;
    }
    if (count >= attempts ||
        (failure != FailureClass::AccessDenied && failure != FailureClass::NotFound)) {
      handle = -1;
      return -1;
    }
  }
}

void BusyFlag::Release() {
  if (handle == -1) return;
  CloseHandle(handle);
  handle = -1;
  // Refused while another process still holds the flag; the last holder to
  // release deletes it.
  RemoveFile(file_name, nullptr);
}

}  // namespace kestrane
