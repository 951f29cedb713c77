// Connecting and disconnecting: bringing the manager's components up in order at connect and
// taking them down again at disconnect, and signing the user out.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "Pelkor_Utility_Thread.h"

namespace varen_pelkor {

namespace {
const char kLibraryVersion[] = "1.0.0.591";
const int kDrumeProtocolVersion = 20;
}  // namespace

int Pelkor_Manager::readKevoProtocolVersion() {
  int version = 0;
  ReadRegistryInt(kRegistryKey, "KevoProtocolVersion", version);
  return version;
}

int Pelkor_Manager::Initialize(const std::string& appId, const std::string& appVersion,
                               const std::string& varenId, const std::string& preferencePath,
                               bool drumeWorkflow, const std::string& userGuid,
                               const std::string& accessToken) {
  // The logger is shared by every manager of the process; the first connect makes it.
  Pelkor_Logger::CreateInstance(appId, appVersion);
  PELKOR_LOG_INFO("Pelkor Version: %s", kLibraryVersion);
  PELKOR_LOG_INFO("Enter +++ appId %s, appVersion %s, varenId %s, preferencePath %s",
                  appId.c_str(), appVersion.c_str(), varenId.c_str(), preferencePath.c_str());

  SetVarenId(varenId);
  m_preferencePath = preferencePath;
  m_appId = appId;
  m_appVersion = appVersion;
  m_drumeWorkflow = drumeWorkflow;
  m_cloudName = kDefaultCloudName;
  m_userGuid = userGuid;
  m_accessTokenFromHost = accessToken;

  PELKOR_LOG_INFO("Init file system...");
  int status = InitFileSystem();
  if (status < 0) {
    PELKOR_LOG_ERROR("InitFileSystem() failed, status is %d!", status);
    return status;
  }

  m_dbManager = new Pelkor_DBManager();
  const std::string dbPath = GetDBFilePath();
  PELKOR_LOG_INFO("Init database in \"%s\"...", dbPath.c_str());
  const int dbStatus = m_dbManager->Init(this, dbPath, m_varenId);
  if (dbStatus < 0) {
    PELKOR_LOG_ERROR("Pelkor_DBManager::Init() failed, status is %d!", dbStatus);
    return dbStatus;
  }

  PELKOR_LOG_INFO("Init file message utility...");
  m_messageUtil = new Pelkor_MessageUtil();
  m_messageUtil->SetTiming(m_timing);
  status = m_messageUtil->Init(this);
  if (status < 0) {
    PELKOR_LOG_ERROR("Pelkor_MessageUtil::Init() failed, status is %d!", status);
    return status;
  }

  if (m_drumeWorkflow) {
    status = InitZIDLibClient();
    if (status < 0) {
      PELKOR_LOG_ERROR("InitZIDLibClient() failed, status is %d!", status);
      return status;
    }
    // What the registry says is read but not followed: only version 20 is spoken.
    readKevoProtocolVersion();
    m_protocolVersion = kDrumeProtocolVersion;
    status = InitDrume();
    if (status < 0) {
      PELKOR_LOG_ERROR("InitDrume() failed, status is %d!", status);
      return status;
    }
  }

  PELKOR_LOG_INFO("Start keep alive timer...");
  status = StartTimer();
  if (status < 0) {
    PELKOR_LOG_ERROR("StartTimer() failed, status is %d!", status);
    return status;
  }

  m_conflictPolicy = Pelkor_ConflictPolicy_AskHost;
  {
    boost::lock_guard<boost::mutex> lock(m_pendingErrorMutex);
    m_pendingErrorCode = 0;
  }
  PELKOR_LOG_INFO("Done.");
  return dbStatus;
}

int Pelkor_Manager::InitFileSystem() {
  PELKOR_LOG_INFO("Enter +++");
  const std::string folder = GetDBFolderPath();
  if (Pelkor_FileUtility::Exists(folder)) {
    PELKOR_LOG_INFO("DB folder \"%s\" exists...", folder.c_str());
    if (Pelkor_FileUtility::IsDirectory(folder)) {
      return 0;
    }
    PELKOR_LOG_ERROR("DBFolderPath: %s is not a valid folder!", folder.c_str());
    return Pelkor_Error_FolderExists;
  }
  PELKOR_LOG_INFO("Create DB folder \"%s\"...", folder.c_str());
  const int made = Pelkor_FileUtility::MakeDirectory(folder);
  if (made != 0) {
    const int status = FileUtilsErrorToPelkorError(made);
    PELKOR_LOG_ERROR("MakeDirectory() failed for %s, status is %d!", folder.c_str(), status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::Terminate() {
  PELKOR_LOG_INFO("Enter +++");
  ClearCompletionLists();
  ClearAllRemoteChanged();

  PELKOR_LOG_INFO("Stop keep alive timer...");
  int status = StopTimer();
  if (status < 0) {
    PELKOR_LOG_ERROR("StopTimer() failed, status is %d!", status);
  }

  PELKOR_LOG_INFO("Announce PP offline...");
  status = AnnouncePPOffline();
  if (status < 0) {
    PELKOR_LOG_ERROR("AnnouncePPOffline() failed, status is %d!", status);
  }

  PELKOR_LOG_INFO("Stop sync thread...");
  status = StopSync();
  if (status < 0) {
    PELKOR_LOG_ERROR("StopSync() failed, status is %d!", status);
  }

  if (m_drumeWorkflow) {
    status = CleanUpDrume();
    if (status < 0) {
      // The manager stays in service; the host may disconnect again.
      PELKOR_LOG_ERROR("CleanupDrume() failed, status is %d!", status);
      return status;
    }
  }

  PELKOR_LOG_INFO("Terminate message utility...");
  if (m_messageUtil != nullptr) {
    status = m_messageUtil->Terminate();
    if (status < 0) {
      PELKOR_LOG_ERROR("Pelkor_MessageUtil::Terminate() failed, status is %d!", status);
    }
  }
  // No message arrives any more: the handler threads still running finish before the
  // database they read is closed.
  delete m_auxThreads;
  m_auxThreads = nullptr;

  PELKOR_LOG_INFO("Terminate the DB...");
  if (m_dbManager != nullptr) {
    status = m_dbManager->Terminate();
    if (status < 0) {
      PELKOR_LOG_ERROR("Pelkor_DBManager::Terminate() failed, status is %d!", status);
    }
  }

  PELKOR_LOG_INFO("Terminate the logger...");
  Pelkor_Logger::DestroyInstance();
  PELKOR_LOG_INFO("Done.");
  return 0;
}

int Pelkor_Manager::UserSignOut() {
  PELKOR_LOG_INFO("UserSignOut +++");
  if (!m_drumeWorkflow) {
    PELKOR_LOG_INFO("Handle SignOut Completed for the Fenwo Workflow !! ...");
    return 0;
  }
  SetStateChangeNeeded(false);
  PELKOR_LOG_INFO("In UserSignOut & setting setStateChangeNeeded(false) !!");
  const int status = DestroyJob();
  if (status < 0) {
    PELKOR_LOG_ERROR("DestroyJob() failed , status is %d!", status);
    return status;
  }
  PELKOR_LOG_INFO("Handle SignOut Completed for the Drume Workflow !! ...");
  return 0;
}

bool Pelkor_Manager::GetListedStoreKey(Pelkor_Store* store, Pelkor_StoreKey& key) {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  if (!IsListedUnlocked(store)) {
    PELKOR_LOG_ERROR("Store not found for handle %p!", static_cast<void*>(store));
    return false;
  }
  key = store->key;
  return true;
}

// ---- receiving ----------------------------------------------------------------------------

void Pelkor_Manager::OnMorvixMessage(const Pelkor_ReceivedMessage& message) {
  if (m_messageUtil != nullptr) {
    m_messageUtil->DispatchMessage(message, this);
  }
}

void Pelkor_Manager::NotifyJobResponse() { m_jobResponseCondition.notify_all(); }

bool Pelkor_Manager::RunInAuxThread(int kind, const Pelkor_Message& message) {
  if (m_auxThreads == nullptr) {
    return false;
  }
  // A thread that could not start drops the message; the set has logged it.
  m_auxThreads->RunHandlerInNewThread(kind, this, message);
  return true;
}

}  // namespace varen_pelkor
