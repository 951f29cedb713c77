// Temporary definitions of members the sync-engine job code calls but other parts of the
// manager provide. Each behaves as with no peer reachable and no synchronisation running.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

// ---- synchronisation driver and upload waitlist ------------------------------------------

bool Pelkor_Manager::IsSyncing() {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  return m_syncing;
}

int Pelkor_Manager::StopSync() {
  PELKOR_LOG_ERROR("No synchronisation can be stopped here!");
  return Pelkor_Error_Exception;
}

bool Pelkor_Manager::UpdateRemoteFileList(const std::string& path, bool remove,
                                          const std::string& errorType,
                                          const std::string& errorCode) {
  (void)path;
  (void)remove;
  (void)errorType;
  (void)errorCode;
  return false;
}

void Pelkor_Manager::AddFileStatus(const std::string& path, const std::string& errorCode,
                                   const std::string& errorType) {
  Pelkor_RemoteFileEntry entry;
  entry.cloudPath = path;
  entry.errorCode = errorCode;
  entry.errorType = errorType;
  boost::lock_guard<boost::mutex> lock(m_fileStatusMutex);
  m_fileStatusList.push_back(entry);
}

bool Pelkor_Manager::FindFileStatus(const std::string& path, Pelkor_RemoteFileEntry& entry,
                                    bool remove) {
  boost::lock_guard<boost::mutex> lock(m_fileStatusMutex);
  for (auto it = m_fileStatusList.begin(); it != m_fileStatusList.end(); ++it) {
    if (it->cloudPath == path) {
      entry = *it;
      if (remove) {
        m_fileStatusList.erase(it);
      }
      return true;
    }
  }
  return false;
}

// ---- peer heartbeat and plug-in handshake -------------------------------------------------

void Pelkor_Manager::SetKestvaneRunning(bool running, bool syncOn) {
  {
    boost::lock_guard<boost::mutex> lock(m_onlineMutex);
    m_running = running;
    m_syncOn = syncOn;
    m_offlineTimeout = running ? 180 : 0;
  }
  m_onlineCondition.notify_all();
}

bool Pelkor_Manager::IsKestvaneRunning() {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  return m_running;
}

void Pelkor_Manager::WaitForKestvaneOnline() {
  WaitforDrumeResponse(m_onlineMutex, m_onlineCondition, "KestvaneOnline", m_running, 20);
}

boost::posix_time::ptime Pelkor_Manager::CountdownNow() {
  const boost::chrono::microseconds sinceStart =
      boost::chrono::duration_cast<boost::chrono::microseconds>(
          boost::chrono::steady_clock::now().time_since_epoch());
  return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
         boost::posix_time::microseconds(sinceStart.count());
}

}  // namespace varen_pelkor
