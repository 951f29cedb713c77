// Stand-ins for members the synchronisation calls that belong to the plug-in handshake and the
// sync-engine job. The flag accessors and waits behave as they will; everything that needs a
// peer fails as it does when no peer can be reached.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <boost/chrono/duration.hpp>

#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

bool Pelkor_Manager::IsKestvaneRunning() {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  return m_running;
}

void Pelkor_Manager::SetKestvaneRunning(bool running, bool syncOn) {
  {
    boost::lock_guard<boost::mutex> lock(m_onlineMutex);
    m_running = running;
    m_syncOn = syncOn;
    m_offlineTimeout = running ? 180 : 0;
    PELKOR_LOG_INFO(m_drumeWorkflow ? "Set drume timeout to %d" : "Set plugin timeout to %d",
                    m_offlineTimeout);
  }
  m_onlineCondition.notify_all();
}

void Pelkor_Manager::WaitForKestvaneOnline() {
  const int steps = 20;
  PELKOR_LOG_INFO(m_drumeWorkflow ? " Wait for kestvane status message in %d seconds"
                                  : "Wait for plugin online status in %d seconds...",
                  steps);
  boost::unique_lock<boost::mutex> lock(m_onlineMutex);
  try {
    for (int i = 0; i < steps && !m_running; ++i) {
      m_onlineCondition.wait_for(lock, boost::chrono::milliseconds(m_timing.secondStepMs));
      PELKOR_LOG_INFO(m_drumeWorkflow ? "Waiting for kestvane status"
                                      : "Waiting for plugin online status...");
    }
  } catch (const std::exception& e) {
    PELKOR_LOG_ERROR("Exception caught during waiting for plugin online status failed: %s.",
                     e.what());
  }
}

bool Pelkor_Manager::IsSyncOn() {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  return m_syncOn;
}

bool Pelkor_Manager::IsVarenIdMatched() {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  return m_idsMatch;
}

void Pelkor_Manager::SetKestvaneVarenId(const std::string& varenId) {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  m_pluginVarenId = varenId;
  m_idsMatch = !m_varenId.empty() && m_pluginVarenId == m_varenId;
}

int Pelkor_Manager::AskForRemoteTasks() {
  PELKOR_LOG_INFO("AskForRemoteTasks +++");
  PELKOR_LOG_ERROR("SendMorvixMessage() failed, status is %d!", Pelkor_Error_SendFailed);
  return Pelkor_Error_SendFailed;
}

int Pelkor_Manager::EnsureDrumeSetup() {
  PELKOR_LOG_ERROR("The desktop file-sync service cannot be reached!");
  return Pelkor_Error_SendFailed;
}

int Pelkor_Manager::TryForIdleState() {
  PELKOR_LOG_ERROR("The desktop file-sync service cannot be reached!");
  return Pelkor_Error_Exception;
}

bool Pelkor_Manager::IsJobIdle() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  return m_idle;
}

void Pelkor_Manager::SetJobIdle(bool idle) {
  {
    boost::lock_guard<boost::mutex> lock(m_jobMutex);
    m_idle = idle;
  }
  if (idle) {
    m_idleCondition.notify_all();
  }
}

int Pelkor_Manager::WaitforDrumeResponse(boost::mutex& mutex, boost::condition_variable& condition,
                                         const std::string& label, const bool& flag,
                                         unsigned seconds) {
  PELKOR_LOG_INFO("Waiting for response from Drume on %s for %d seconds...", label.c_str(),
                  static_cast<int>(seconds));
  boost::unique_lock<boost::mutex> lock(mutex);
  unsigned left = seconds;
  try {
    while (!flag && left > 0) {
      condition.wait_for(lock, boost::chrono::milliseconds(m_timing.secondStepMs));
      --left;
    }
  } catch (const std::exception& e) {
    PELKOR_LOG_ERROR("Exception caught during waiting for response from Drume, failed status: %s.",
                     e.what());
  }
  if (flag) {
    return 0;
  }
  if (left == 0) {
    PELKOR_LOG_INFO("Timed out while waiting for message from Drume on %s", label.c_str());
  }
  return Pelkor_Error_Exception;
}

}  // namespace varen_pelkor
