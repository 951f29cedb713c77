// The manager's view of whether the sync service is alive: the keep-alive thread pings the
// sync engine (or repeats the online announcement to the plug-in) once a period, counts the
// offline time-out down and carries out the stop-sync countdown.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <chrono>
#include <boost/chrono/chrono.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {
// Seconds of the offline time-out: refilled by every sign of life, one tick's worth taken at
// every tick, so three silent ticks make the peer offline.
const int kOfflineTimeoutSeconds = 180;
const int kTickSeconds = 60;
// A countdown older than this many whole seconds stops the running synchronisation.
const int kStopSyncCountdownSeconds = 120;
}  // namespace

void Pelkor_Manager::SetKestvaneRunning(bool running, bool syncOn) {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  m_running = running;
  m_syncOn = syncOn;
  m_offlineTimeout = running ? kOfflineTimeoutSeconds : 0;
  if (m_drumeWorkflow) {
    PELKOR_LOG_INFO("Set drume timeout to %d", m_offlineTimeout);
  } else {
    PELKOR_LOG_INFO("Set plugin timeout to %d", m_offlineTimeout);
  }
  m_onlineCondition.notify_all();
}

bool Pelkor_Manager::IsKestvaneRunning() {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  return m_running;
}

int Pelkor_Manager::GetOfflineTimeout() {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  return m_offlineTimeout;
}

void Pelkor_Manager::UpdateKestvaneState() {
  bool wentOffline = false;
  {
    boost::lock_guard<boost::mutex> lock(m_onlineMutex);
    m_offlineTimeout -= kTickSeconds;
    if (m_offlineTimeout > 0) {
      if (m_drumeWorkflow) {
        PELKOR_LOG_INFO("Drume timeout %d", m_offlineTimeout);
      } else {
        PELKOR_LOG_INFO("Plugin timeout %d", m_offlineTimeout);
      }
      m_running = true;
    } else {
      if (m_drumeWorkflow) {
        PELKOR_LOG_WARNING("Drume timeout %d, make it offline!", m_offlineTimeout);
      } else {
        PELKOR_LOG_WARNING("Plugin timeout %d, make it offline !!", m_offlineTimeout);
      }
      m_offlineTimeout = 0;
      m_running = false;
      m_syncOn = false;
      wentOffline = true;
    }
  }
  // Unlocked: the sync thread being stopped may itself wait for the online lock.
  if (wentOffline && m_drumeWorkflow && IsSyncing()) {
    NotifyError("Drume Heart beat not received ! Calling PP error handler and stopping Sync...",
                Pelkor_Error_ServiceOffline);
    const int status = StopSync();
    if (status < 0) {
      PELKOR_LOG_ERROR("StopSync() failed, status is %d!", status);
    }
  }
}

void Pelkor_Manager::checkSyncStop() {
  std::chrono::steady_clock::time_point start;
  if (!GetStopSyncCountDown(start)) {
    return;
  }
  // Whole seconds, counted in second-steps so a shortened step shortens the countdown too.
  const long long elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
  const int gap = static_cast<int>(elapsedMs / (m_timing.secondStepMs > 0 ? m_timing.secondStepMs : 1));
  if (gap <= kStopSyncCountdownSeconds) {
    PELKOR_LOG_INFO("StopSync countdown still active in checkSyncStop, with gap as %d", gap);
    return;
  }
  PELKOR_LOG_INFO("StopSync countdown completed, stopping the sync, the gap stood as %d", gap);
  const int status = StopSync();
  if (status < 0) {
    PELKOR_LOG_ERROR("StopSync() failed, status is %d!", status);
  }
  resetStopSyncCountDown();
}

void Pelkor_Manager::KeepAliveImpl(Pelkor_Manager* manager) {
  if (manager == nullptr) {
    PELKOR_LOG_ERROR("Sync manager not found!");
    return;
  }
  try {
    for (;;) {
      boost::this_thread::interruption_point();
      // A failed ping or announcement ends only this tick: the peer may be back at the next.
      if (manager->m_drumeWorkflow) {
        PELKOR_LOG_INFO("Send a ping to Drume !...");
        if (manager->SendAppPing() < 0) {
          PELKOR_LOG_ERROR("SendAppPing failed !....");
        }
      } else {
        PELKOR_LOG_INFO("Announce PP online...");
        if (manager->AnnouncePPOnline() < 0) {
          PELKOR_LOG_ERROR("Failed to announce PP online.");
        }
      }
      boost::this_thread::sleep_for(
          boost::chrono::milliseconds(manager->m_timing.keepAlivePeriodMs));
      manager->UpdateKestvaneState();
      manager->checkSyncStop();
    }
  } catch (const boost::thread_interrupted&) {
    PELKOR_LOG_WARNING("Keep alive thread interrupted or other exception caught : %s",
                       "thread interrupted");
  } catch (const std::exception& e) {
    PELKOR_LOG_WARNING("Keep alive thread interrupted or other exception caught : %s", e.what());
  } catch (...) {
    PELKOR_LOG_WARNING("Keep alive thread interrupted or other exception caught : %s",
                       "unknown exception");
  }
}

int Pelkor_Manager::StartTimer() {
  PELKOR_LOG_INFO("StartTimer +++");
  if (m_keepAliveThread) {
    PELKOR_LOG_WARNING("Keep alive thread exists already, do nothing!");
    return 0;
  }
  PELKOR_LOG_INFO("Spawn keep alive thread...");
  m_keepAliveThread.reset(new boost::thread(&Pelkor_Manager::KeepAliveImpl, this));
  return 0;
}

int Pelkor_Manager::StopTimer() {
  PELKOR_LOG_INFO("StopTimer +++");
  if (!m_keepAliveThread) {
    PELKOR_LOG_WARNING("Keep alive thread does not exist, do nothing!");
    return 0;
  }
  PELKOR_LOG_INFO("Terminating the keep alive thread...");
  // A stop waits for the thread even when the caller's own thread is being interrupted: an
  // interrupted join would leave the thread running on members about to be freed.
  boost::this_thread::disable_interruption noInterruption;
  m_keepAliveThread->interrupt();
  if (m_keepAliveThread->get_id() == boost::this_thread::get_id()) {
    // A thread cannot wait for itself: it ends at its next interruption point.
    m_keepAliveThread->detach();
  } else {
    m_keepAliveThread->join();
  }
  m_keepAliveThread.reset();
  return 0;
}

}  // namespace varen_pelkor
