#include "Pelkor_Manager.h"

#include <cstring>

#include <boost/algorithm/string/case_conv.hpp>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Utility_Thread.h"
#include "ZIDLibClient.h"

namespace varen_pelkor {

const char kDefaultCloudName[] = "00000000-0000-0000-0000-000000000000";

namespace {
const size_t kConflictPathBuffer = 1025;
const size_t kConflictDateBuffer = 33;
}  // namespace

size_t FindLastPathSeparator(const std::string& text) {
  if (text.empty() || kPathSeparator[0] == '\0') {
    return std::string::npos;
  }
  return text.rfind(kPathSeparator[0]);
}

Pelkor_Manager::Pelkor_Manager() : m_auxThreads(new Pelkor_Utility_Thread()) {}

Pelkor_Manager::~Pelkor_Manager() {
  // The joins below are interruption points; a destructor must not leave by an interruption.
  boost::this_thread::disable_interruption noInterruption;
  // Threads of the manager's own end before the members they use go. After a successful
  // Terminate they have; after a failed connect some may still run.
  if (m_keepAliveThread) {
    StopTimer();
  }
  // A synchronisation still running would work on freed members: it is stopped and waited
  // for, unless this is its own thread.
  if (m_syncThread && m_syncThread->joinable()) {
    if (m_syncThread->get_id() == boost::this_thread::get_id()) {
      m_syncThread->detach();
    } else {
      m_syncThread->interrupt();
      m_syncThread->join();
    }
  }
  if (m_messageUtil != nullptr) {
    // Unregistering waits for a delivery in flight, so no handler starts after this.
    m_messageUtil->Terminate();
  }
  // The handler threads use every component below.
  delete m_auxThreads;
  m_auxThreads = nullptr;
  delete m_messageUtil;
  m_messageUtil = nullptr;
  ReleaseZIDLibClient();
  if (m_dbManager != nullptr) {
    m_dbManager->Terminate();
    delete m_dbManager;
    m_dbManager = nullptr;
  }
  delete m_zidClient;
  m_zidClient = nullptr;
  // Records taken off the list at disconnect are freed with their manager.
  {
    boost::lock_guard<boost::mutex> lock(m_storeListMutex);
    m_stores.clear();
    m_storeRecords.clear();
  }
  {
    boost::lock_guard<boost::mutex> lock(m_observerMutex);
    m_pendingObserverStore = nullptr;
  }
}

void Pelkor_Manager::ClearCompletionLists() {
  // The receive thread appends confirmations while a run ends and empties the lists.
  boost::lock_guard<boost::mutex> lock(m_completionMutex);
  m_localAdded.clear();
  m_uploaded.clear();
  m_localRemoved.clear();
  m_remoteRemoved.clear();
}

void Pelkor_Manager::SetVarenId(const std::string& varenId) {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  m_varenId = varenId;
  m_idsMatch = !m_varenId.empty() && m_pluginVarenId == m_varenId;
}

void Pelkor_Manager::SetCallbacks(const Pelkor_CallbackTable& table, bool withMigration) {
  m_callback.Assign(table, withMigration);
  m_migration = withMigration;
}

int Pelkor_Manager::GetUserChoice(Pelkor_Store* store, int phase, int isDeletion,
                                  const Pelkor_SyncFile& record) {
  // What the host writes while it decides commits by itself.
  Pelkor_DBManager::Outside outside(m_dbManager);
  int answer = GetConflictPolicy();
  // A host that keeps answering "ask me again" must not hold the sync for ever: after a bounded
  // number of rounds the conflict stays unresolved (3), and the caller leaves the file pending.
  for (int round = 0; answer == Pelkor_ConflictPolicy_AskHost; ++round) {
    if (round == kMaxConflictRounds) {
      PELKOR_LOG_ERROR("Conflict for %s left unresolved after %d questions!",
                       record.LocalPath.c_str(), round);
      return Pelkor_ConflictPolicy_AskHost;
    }
    boost::this_thread::interruption_point();
    std::string cloudPath = GetRemotePathForFile(record);
    if (record.LocalPath.size() >= kConflictPathBuffer - 1 ||
        cloudPath.size() >= kConflictPathBuffer - 1 ||
        record.LastModifiedDate.size() >= kConflictDateBuffer - 1) {
      PELKOR_LOG_ERROR("strcpy() failed!");
      return Pelkor_ConflictPolicy_AskHost;
    }
    std::vector<char> local(kConflictPathBuffer, '\0');
    std::vector<char> cloud(kConflictPathBuffer, '\0');
    std::vector<char> date(kConflictDateBuffer, '\0');
    std::memcpy(local.data(), record.LocalPath.data(), record.LocalPath.size());
    std::memcpy(cloud.data(), cloudPath.data(), cloudPath.size());
    std::memcpy(date.data(), record.LastModifiedDate.data(), record.LastModifiedDate.size());
    Pelkor_ConflictInfo info = {local.data(), cloud.data(), date.data(), nullptr};
    PELKOR_LOG_INFO("Calling PP callback...");
    answer = GetCallback().OnConflict(store, phase, isDeletion, info);
  }
  return answer;
}

int Pelkor_Manager::InitStandalone(const std::string& appId, const std::string& appVersion,
                                   const std::string& varenId,
                                   const std::string& preferencePath, bool drumeWorkflow) {
  m_appId = appId;
  m_appVersion = appVersion;
  m_varenId = boost::algorithm::to_lower_copy(varenId);
  m_preferencePath = preferencePath;
  m_drumeWorkflow = drumeWorkflow;
  m_cloudName = kDefaultCloudName;
  m_conflictPolicy = Pelkor_ConflictPolicy_AskHost;
  m_pendingErrorCode = 0;
  m_protocolVersion = drumeWorkflow ? 20 : 0;

  int status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::MakeDirectory(GetDBFolderPath()));
  if (status != 0 && status != Pelkor_Error_FolderExists) {
    PELKOR_LOG_ERROR("MakeDirectory() failed for %s, status is %d!", GetDBFolderPath().c_str(),
                     status);
    return status;
  }
  m_dbManager = new Pelkor_DBManager();
  status = m_dbManager->Init(this, GetDBFilePath(), m_varenId);
  if (status < 0) {
    delete m_dbManager;
    m_dbManager = nullptr;
  }
  return status;
}

}  // namespace varen_pelkor
