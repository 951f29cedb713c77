#include "Pelkor_Manager.h"

#include <cstring>

#include <boost/algorithm/string/case_conv.hpp>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"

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

Pelkor_Manager::Pelkor_Manager() = default;

Pelkor_Manager::~Pelkor_Manager() {
  if (m_dbManager != nullptr) {
    m_dbManager->Terminate();
    delete m_dbManager;
    m_dbManager = nullptr;
  }
  // Records taken off the list at disconnect are freed with their manager.
  m_stores.clear();
  m_storeRecords.clear();
}

void Pelkor_Manager::ClearCompletionLists() {
  m_localAdded.clear();
  m_uploaded.clear();
  m_localRemoved.clear();
  m_remoteRemoved.clear();
}

void Pelkor_Manager::SetVarenId(const std::string& varenId) {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  m_varenId = varenId;
}

void Pelkor_Manager::SetCallbacks(const Pelkor_CallbackTable& table, bool withMigration) {
  m_callback.Assign(table, withMigration);
  m_migration = withMigration;
}

int Pelkor_Manager::GetUserChoice(Pelkor_Store* store, int phase, int isDeletion,
                                  const Pelkor_SyncFile& record) {
  int answer = m_conflictPolicy;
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

// ---- peers ------------------------------------------------------------------------------
// Until the sync-engine and plug-in handshakes exist these fail as they would with no peer
// reachable.

int Pelkor_Manager::CreateJobObserver(Pelkor_Store* store) {
  if (store == nullptr) {
    return Pelkor_Error_InvalidInput;
  }
  if (!store->observerId.empty()) {
    return 0;
  }
  if (GetStorePath(store->key).empty()) {
    return Pelkor_Error_PathUnknown;
  }
  PELKOR_LOG_ERROR("The desktop file-sync service cannot be reached!");
  return Pelkor_Error_SendFailed;
}

int Pelkor_Manager::DestroyJobObserver(const std::string& observerId) {
  (void)observerId;
  PELKOR_LOG_ERROR("The desktop file-sync service cannot be reached!");
  return Pelkor_Error_SendFailed;
}

int Pelkor_Manager::AnnouncePPOnline() {
  PELKOR_LOG_ERROR("The sync plug-in cannot be reached!");
  return Pelkor_Error_SendFailed;
}

}  // namespace varen_pelkor
