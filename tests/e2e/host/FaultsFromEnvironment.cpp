// Linked into the test build of the host program only: the OS layer's fault seam, set from the
// environment before main runs, so that a test can make this process's writes slow (to kill it
// half way through a copy) or make them fail (a full disk).
//
//   PELKOR_HOST_WRITE_DELAY_US     wait before every 64 KiB chunk a copy writes
//   PELKOR_HOST_WRITE_FAULT        errno value every write of a copy fails with
//   PELKOR_HOST_WRITE_FAULT_AFTER  chunks that are written before the failures begin
#include <cstdlib>

#include "pelkor_os/Os.h"

namespace {

int FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

const bool kSeamSet = [] {
  varen_os::SetWriteDelay(FromEnvironment("PELKOR_HOST_WRITE_DELAY_US"));
  const int err = FromEnvironment("PELKOR_HOST_WRITE_FAULT");
  if (err > 0) {
    varen_os::InjectFault(varen_os::Fault::Write, 1 << 30, err,
                          FromEnvironment("PELKOR_HOST_WRITE_FAULT_AFTER"));
  }
  return true;
}();

}  // namespace
