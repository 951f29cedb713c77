// The fault-injection seam: tests make system calls fail where chmod cannot (CI runs as root).
#include "pelkor_os/Os.h"

#include <atomic>
#include <mutex>

#include "OsInternal.h"

namespace varen_os {

namespace {

struct Pending {
  int after = 0;  // calls that still pass before the failures
  int count = 0;
  int err = 0;
};

std::mutex g_faultMutex;
Pending g_faults[static_cast<int>(Fault::Count_)];
std::atomic<int> g_writeDelayMicroseconds{0};

}  // namespace

void InjectFault(Fault kind, int count, int err, int after) {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  g_faults[static_cast<int>(kind)] = Pending{after > 0 ? after : 0, count > 0 ? count : 0, err};
}

void SetWriteDelay(int microseconds) {
  g_writeDelayMicroseconds = microseconds > 0 ? microseconds : 0;
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  for (auto& f : g_faults) f = Pending{};
  g_writeDelayMicroseconds = 0;
}

namespace detail {

int WriteDelayMicroseconds() { return g_writeDelayMicroseconds; }

}  // namespace detail

bool TakeFault(Fault kind, int& err) {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  Pending& f = g_faults[static_cast<int>(kind)];
  if (f.count <= 0) return false;
  if (f.after > 0) {
    --f.after;
    return false;
  }
  --f.count;
  err = f.err;
  return true;
}

}  // namespace varen_os
