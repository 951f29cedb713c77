// Probing and starting the suite's other applications through the messaging controller.
#define PELKOR_LOG_SOURCE "PelkorMessageUtil.cpp"

#include <cstring>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/thread.hpp>

#include "PelkorMessageUtil.h"
#include "Pelkor_Logger.h"

namespace varen_pelkor {

using varen::morvix::api5::IMorvixController;

namespace {

// Upper bound of the polling in LaunchApp. The wait lasts at most about this many times
// m_timing.secondStepMs: with a step of 20 ms it is 10 x 20 = 200 ms.
const int kLaunchWaitSteps = 10;
// Enough for any path the controller gives.
const size_t kAppPathBufferSize = 4096;

}  // namespace

// The result is a status, not a truth value: 0 means running, -1 not running, and a missing
// controller has its own code. Callers have to compare with 0.
int Pelkor_MessageUtil::IsAppRunning(const std::string& appName) {
  IMorvixController* controller = m_controller.load();
  if (controller == nullptr) {
    PELKOR_LOG_ERROR("Failed to load morvix controller library");
    return Pelkor_Error_NoController;
  }
  return controller->IsAppRunning(appName.c_str()) ? 0 : -1;
}

// The path argument is written only on success; after either failure it still holds what the
// caller had in it.
Pelkor_Error Pelkor_MessageUtil::GetAppPath(const std::string& appName, std::string& path) {
  IMorvixController* controller = m_controller.load();
  if (controller == nullptr) {
    PELKOR_LOG_ERROR("Failed to load morvix control library");
    return Pelkor_Error_NoController;
  }
  std::string buffer(kAppPathBufferSize, '\0');
  if (!controller->GetAppPath(appName.c_str(), &buffer[0], buffer.size())) {
    PELKOR_LOG_ERROR("GetAppPath() failed for %s,", appName.c_str());
    return Pelkor_Error_Exception;
  }
  // Cuts the zero-filled buffer at its first zero byte, so "/opt/x" leaves 6 characters instead of
  // 4096. The bound keeps the scan inside the buffer if no zero byte is found.
  buffer.resize(strnlen(buffer.c_str(), buffer.size()));
  path = buffer;
  return Pelkor_Error_Success;
}

Pelkor_Error Pelkor_MessageUtil::LaunchApp(const std::string& appName,
                                           const std::string& launchArgs) {
  IMorvixController* controller = m_controller.load();
  if (controller == nullptr) {
    PELKOR_LOG_ERROR("Failed to load morvix control library");
    return Pelkor_Error_NoController;
  }
  // A running application counts as success, but launchArgs do not reach it on this path.
  if (controller->IsAppRunning(appName.c_str())) {
    PELKOR_LOG_WARNING("App %s is already running", appName.c_str());
    return Pelkor_Error_Success;
  }
  if (!controller->LaunchApp(appName.c_str(), 0, launchArgs.c_str())) {
    PELKOR_LOG_ERROR("Unable to launch app %s", appName.c_str());
    return Pelkor_Error_LaunchRefused;
  }
  // Asked once before the first sleep, so an application that is up at once costs no waiting step.
  bool running = controller->IsAppRunning(appName.c_str());
  for (int step = 0; !running && step < kLaunchWaitSteps; ++step) {
    // To a deadline, so a wake-up before time does not shorten the wait; an interruption
    // ends it.
    boost::this_thread::sleep_until(boost::chrono::steady_clock::now() +
                                    boost::chrono::milliseconds(m_timing.secondStepMs));
    PELKOR_LOG_INFO("Waiting for app %s to launch", appName.c_str());
    running = controller->IsAppRunning(appName.c_str());
  }
  // Asks afresh instead of using the loop's last answer, so the result reflects the state at the
  // time of return.
  if (controller->IsAppRunning(appName.c_str())) {
    return Pelkor_Error_Success;
  }
  PELKOR_LOG_ERROR("App %s launchable but failed to launch for some reason", appName.c_str());
  return Pelkor_Error_Exception;
}

}  // namespace varen_pelkor
