// How the sync engine's job statuses and notifications are applied: the job flags, the
// stop-sync countdown, the recreation of a deleted job folder, the errors handed to the host,
// the per-file status entries, the idle state and the notice of readiness for migration. Also
// the answers to the job requests and the service's start-up and shut-down broadcasts.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <map>

#include <boost/algorithm/string/replace.hpp>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {
const char kSuccess[] = "success";
const char kStopped[] = "stopped";
const char kIdle[] = "idle";
const char kDisabled[] = "disabled";
}  // namespace

int Pelkor_Manager::DrumeErrorToPelkorError(const std::string& errorType) {
  static const std::map<std::string, int> kCodes = {
      {"connectivity", -501},
      {"bad_error", -502},
      {"proxy", -503},
      {"local_folder_missing", -504},
      {"local_folder_inaccessible", -505},
      {"client_id_not_whitelisted", -506},
      {"user_blacklisted", -507},
      {"system_sleep", -508},
      {"failed_to_start", -509},
      {"journal_too_large", -510},
      {"access_denied", -511},
      {"memory_full", -512},
      {"bad_server_ver", -513},
      {"db_corrupt", -514},
      {"db_inconsistent", -515},
      {"bad_server", -516},
      {"repeated_errors", -517},
      {"auth", Pelkor_Error_AuthFailed},
  };
  auto found = kCodes.find(errorType);
  return found == kCodes.end() ? static_cast<int>(Pelkor_Error_JobConnectivity) : found->second;
}

// ---- flags and states ---------------------------------------------------------------------

void Pelkor_Manager::SetJobCreated(bool value) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobCreated = value;
}

bool Pelkor_Manager::IsJobCreated() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  return m_jobCreated;
}

void Pelkor_Manager::SetJobEnabled(bool value) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobEnabled = value;
}

bool Pelkor_Manager::IsJobEnabled() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  return m_jobEnabled;
}

void Pelkor_Manager::SetJobRestarted(bool value) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobRestarted = value;
}

bool Pelkor_Manager::IsJobRestarted() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  return m_jobRestarted;
}

void Pelkor_Manager::SetJobDisabled() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobDisabled = true;
}

void Pelkor_Manager::SetJobDestroyed() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobDestroyed = true;
}

void Pelkor_Manager::SetObserverCreated(bool value) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_observerCreated = value;
}

void Pelkor_Manager::SetObserverDestroyed(bool value) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_observerDestroyed = value;
}

void Pelkor_Manager::SetJobIdle(bool value) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_idle = value;
}

bool Pelkor_Manager::IsJobIdle() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  return m_idle;
}

void Pelkor_Manager::SetJobStates(const std::string& major, const std::string& minor) {
  boost::lock_guard<boost::mutex> lock(m_stateMutex);
  m_jobMajorState = major;
  m_jobMinorState = minor;
}

void Pelkor_Manager::GetJobStates(std::string& major, std::string& minor) {
  boost::lock_guard<boost::mutex> lock(m_stateMutex);
  major = m_jobMajorState;
  minor = m_jobMinorState;
}

void Pelkor_Manager::SetStateChangeNeeded(bool value) {
  boost::lock_guard<boost::mutex> lock(m_stateChangeMutex);
  m_stateChangeNeeded = value;
}

bool Pelkor_Manager::IsStateChangeNeeded() {
  boost::lock_guard<boost::mutex> lock(m_stateChangeMutex);
  return m_stateChangeNeeded;
}

void Pelkor_Manager::SetNewJobConfigured(bool value) {
  boost::lock_guard<boost::mutex> lock(m_newJobConfiguredMutex);
  m_newJobConfigured = value;
}

bool Pelkor_Manager::IsNewJobConfigured() {
  boost::lock_guard<boost::mutex> lock(m_newJobConfiguredMutex);
  return m_newJobConfigured;
}

void Pelkor_Manager::ClearMigrationReadyPending() {
  boost::lock_guard<boost::mutex> lock(m_migrationReadyMutex);
  m_migrationReadyPending = false;
}

bool Pelkor_Manager::IsMigrationReadyPending() {
  boost::lock_guard<boost::mutex> lock(m_migrationReadyMutex);
  return m_migrationReadyPending;
}

void Pelkor_Manager::initCountdownToStopSync() {
  PELKOR_LOG_INFO("initCountdownToStopSync started");
  // A steady clock: a change of the wall clock must neither end a sync nor keep it going.
  SetStopSyncCountDownStart(std::chrono::steady_clock::now());
}

void Pelkor_Manager::SetStopSyncCountDownStart(std::chrono::steady_clock::time_point start) {
  boost::lock_guard<boost::mutex> lock(m_countdownMutex);
  m_countdownRunning = true;
  m_countdownStartSteady = start;
}

void Pelkor_Manager::resetStopSyncCountDown() {
  PELKOR_LOG_INFO("resetStopSyncCountDown.");
  boost::lock_guard<boost::mutex> lock(m_countdownMutex);
  m_countdownRunning = false;
}

bool Pelkor_Manager::GetStopSyncCountDown(std::chrono::steady_clock::time_point& start) {
  boost::lock_guard<boost::mutex> lock(m_countdownMutex);
  if (m_countdownRunning) {
    start = m_countdownStartSteady;
  }
  return m_countdownRunning;
}

// ---- answers to the job requests ----------------------------------------------------------

void Pelkor_Manager::HandleCreateJobResponseMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleCreateJobResponseMsg +++");
  if (message.GetStatus() == kSuccess) {
    SetJobCreated(true);
  }
  WakeJobWaiters();
}

void Pelkor_Manager::HandleDestroyObserverResponseMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleDestroyObserverResponseMsg +++");
  if (message.GetStatus() == kSuccess) {
    SetObserverDestroyed(true);
  }
  WakeJobWaiters();
}

void Pelkor_Manager::HandleEnableJobResponseMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleEnableJobResponseMsg +++");
  if (message.GetStatus() == kSuccess) {
    SetJobEnabled(true);
  }
  WakeJobWaiters();
}

void Pelkor_Manager::HandleJobDisabledResponseMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleJobDisabledResponseMsg +++");
  if (message.GetStatus() == kSuccess) {
    SetJobDisabled();
  }
  WakeJobWaiters();
}

void Pelkor_Manager::HandleJobDestroyedResponseMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleJobDestroyedResponseMsg +++");
  if (message.GetStatus() == kSuccess) {
    SetJobDestroyed();
  }
  WakeJobWaiters();
}

void Pelkor_Manager::HandleJobRestartResponse(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleJobRestartResponse +++");
  if (message.GetStatus() == kSuccess) {
    SetJobRestarted(true);
  }
  WakeJobWaiters();
}

void Pelkor_Manager::HandleCreateObserverResponseMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleCreateObserverResponseMsg +++");
  if (message.GetStatus() == kSuccess) {
    std::string observerId;
    message.GetValue("observerid", observerId);
    if (observerId.empty()) {
      PELKOR_LOG_ERROR(
          "Observer Id captured from sync.out.response.create.observer is empty !! , This is an error");
    } else {
      // The id is stored before the flag is set, so a waiter that sees the flag finds it.
      boost::lock_guard<boost::mutex> listLock(m_storeListMutex);
      boost::lock_guard<boost::mutex> observerLock(m_observerMutex);
      Pelkor_Store* store = m_pendingObserverStore;
      if (message.GetRequestId() == m_pendingObserverRequestId && store != nullptr &&
          IsListedUnlocked(store) && store->key.appId == m_pendingObserverKey.appId &&
          store->key.appVersion == m_pendingObserverKey.appVersion &&
          store->key.storeName == m_pendingObserverKey.storeName) {
        m_pendingObserverStore->observerId = observerId;
        m_pendingObserverStore = nullptr;
        PELKOR_LOG_INFO("Storing the ObserverId in the observerStore Pair - %s",
                        observerId.c_str());
      }
    }
    SetObserverCreated(true);
  }
  WakeJobWaiters();
}

// ---- the service's broadcasts -------------------------------------------------------------

void Pelkor_Manager::HandleKevoShutdownMsg() {
  PELKOR_LOG_INFO("HandleKevoShutdownMsg +++");
  SetObserverCreated(false);
  if (IsSyncing()) {
    NotifyError("Kestvane has shutdown", Pelkor_Error_ServiceOffline);
    int status = StopSync();
    if (status < 0) {
      PELKOR_LOG_ERROR("StopSync() failed, status is %d!", status);
    }
  }
  // The stores' observer ids are kept until the service announces its start-up.
  SetKestvaneRunning(false, false);
}

void Pelkor_Manager::HandleKevoStartedUpMsg() {
  PELKOR_LOG_INFO("HandleKevoStartedUpMsg +++");
  SetKestvaneRunning(true, false);
  // A restarted service has forgotten its observers.
  clearStoreObserverDetails();
  int status = CreateJobObservers();
  if (status < 0) {
    PELKOR_LOG_ERROR("CreateJobObservers() failed , status is %d!", status);
  }
}

void Pelkor_Manager::clearStoreObserverDetails() {
  {
    boost::lock_guard<boost::mutex> listLock(m_storeListMutex);
    for (Pelkor_Store* store : m_stores) {
      store->observerId.clear();
    }
    boost::lock_guard<boost::mutex> observerLock(m_observerMutex);
    m_pendingObserverStore = nullptr;
  }
  PELKOR_LOG_INFO("Clearing storeObserverpair & observerIdList! ");
}

// ---- job status ---------------------------------------------------------------------------

void Pelkor_Manager::HandleJobStatusMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleJobStatusMsg +++");
  {
    boost::lock_guard<boost::mutex> lock(m_jobMutex);
    m_jobStatusAnswered = true;
  }
  if (message.GetStatus() != kSuccess) {
    // The engine does not know the job: the next set-up creates it again.
    {
      boost::lock_guard<boost::mutex> lock(m_jobMutex);
      m_jobCreated = false;
      m_observerCreated = false;
      m_jobEnabled = false;
    }
    SetUserAuthorized(false, true);
    PELKOR_LOG_INFO("In HandleJobStatusMsg() The drume job %s does not exists ",
                    GetJobName().c_str());
  } else {
    SetStatesAfterStatusReceived(message);
    RecordJobFileErrors(message);
  }
  std::string major;
  std::string minor;
  GetJobStates(major, minor);
  if (major == kIdle) {
    SetJobIdle(true);
    processIdleState();
    { boost::lock_guard<boost::mutex> lock(m_jobMutex); }
    m_idleCondition.notify_all();
  }
  WakeJobWaiters();
  PELKOR_LOG_INFO("HandleJobStatusMsg ---");
}

void Pelkor_Manager::RecordJobFileErrors(const Pelkor_Message& message) {
  const std::string jobFolder = GetDrumeFolder();
  for (const Pelkor_RemoteFileEntry& error : message.fileErrorList) {
    // The engine names the file relative to the job folder ("/AppSettings/..."); a path that
    // would leave the folder names no file of ours.
    const std::string& relative = error.relativePath;
    // Only the engine's part is turned to "\"; the job folder is ours already.
    std::string enginePart = relative;
    boost::algorithm::replace_all(enginePart, "/", std::string(kPathSeparator));
    const std::string absolute = jobFolder + enginePart;
    if (relative.empty() || relative[0] != '/' ||
        !PelkorHelper::IsSafeRelativePath(relative.substr(1)) ||
        !PelkorHelper::IsUnderRoot(jobFolder, absolute)) {
      PELKOR_LOG_WARNING("Ignoring the file error of an unusable path \"%s\"!", relative.c_str());
      continue;
    }
    PELKOR_LOG_INFO("File path is %s", absolute.c_str());
    Pelkor_FileInfo info;
    Pelkor_MessageUtil::GetRemotePathfromAbsoluteFilePath(absolute, jobFolder, info);
    if (info.AppId.empty() || info.AppVersion.empty() || info.StoreName.empty() ||
        info.CollectionName.empty() || info.RelativePath.empty() || m_dbManager == nullptr) {
      continue;
    }
    Pelkor_SyncFile record;
    record.VarenId = m_varenId;
    record.AppId = info.AppId;
    record.AppVersion = info.AppVersion;
    record.StoreName = info.StoreName;
    record.CollectionName = info.CollectionName;
    record.RelativePath = info.RelativePath;
    record.LocalPath = absolute;
    record.CloudName = m_cloudName;
    Pelkor_SyncFile row;
    int status = m_dbManager->GetLocalFileByRemotePath(record, row);
    if (status == Pelkor_Error_DBNoRow) {
      continue;
    }
    if (status < 0) {
      PELKOR_LOG_ERROR("GetLocalFileByRemotePath() failed for %s, status is %d!",
                       record.RelativePath.c_str(), status);
      continue;
    }
    if (UpdateRemoteFileList(absolute, false, std::string(), std::string()) ||
        row.SyncState == Pelkor_AssetState_None) {
      continue;
    }
    bool listed = false;
    {
      boost::lock_guard<boost::mutex> lock(m_fileStatusMutex);
      for (const Pelkor_RemoteFileEntry& entry : m_fileStatusList) {
        if (entry.cloudPath == absolute) {
          listed = true;
          break;
        }
      }
    }
    if (!listed) {
      AddFileStatus(absolute, error.errorCode, error.errorType);
    }
  }
}

void Pelkor_Manager::SetStatesAfterStatusReceived(const Pelkor_Message& message) {
  if (!IsStateChangeNeeded()) {
    PELKOR_LOG_INFO(
        "In SetStatesAfterStatusReceived() , Set States has been disabled ! , do not update the states just return");
    return;
  }
  std::string major;
  std::string minor;
  if (message.GetValue("majorstate", major) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Major State was not captured in HandleJobStatusMsg !!");
    return;
  }
  if (message.GetValue("minorstate", minor) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Minor State was not captured in HandleJobStatusMsg !!");
    return;
  }
  {
    // Compared and kept in one hold: two statuses applied at once must not both pass as new.
    boost::lock_guard<boost::mutex> lock(m_stateMutex);
    if (major == m_jobMajorState && minor == m_jobMinorState) {
      PELKOR_LOG_INFO(
          "iognoring the current job status message as the major-%s & minor-%s states are the same",
          major.c_str(), minor.c_str());
      return;
    }
    PELKOR_LOG_INFO("Drume job status received: MajorStatus - %s , MinorStatus - %s ",
                    major.c_str(), minor.c_str());
    m_jobMajorState = major;
    m_jobMinorState = minor;
  }
  // Waiters on the job state (the authorisation update) look at every change.
  m_jobStateCondition.notify_all();
  {
    boost::lock_guard<boost::mutex> lock(m_jobMutex);
    m_jobCreated = true;
    m_jobEnabled = major != kDisabled;
  }
  if (major == kDisabled) {
    int status = EnableJob();
    if (status < 0) {
      PELKOR_LOG_ERROR("EnableJob() failed , status is %d!", status);
    }
    return;
  }
  std::chrono::steady_clock::time_point start;
  const bool counting = GetStopSyncCountDown(start);
  if (major != kStopped) {
    if (counting) {
      resetStopSyncCountDown();
    }
  } else if (!counting) {
    initCountdownToStopSync();
  }

  const bool itemErrors = major == kIdle && minor == "item_errors";
  if (!(major == kStopped || itemErrors) || !IsSyncing()) {
    return;
  }
  if (itemErrors) {
    std::vector<Pelkor_RemoteFileEntry> fileErrors = message.fileErrorList;
    if (NotifyError("Sync done with failures for few of the files", fileErrors)) {
      std::vector<std::string> texts;
      int code = 0;
      GetPendingError(texts, code);
      GetCallback().OnError(GetActiveStore(), code != 0 ? code : Pelkor_Error_SyncCancelled,
                            texts);
    }
    return;
  }
  if (minor == "local_folder_missing") {
    PELKOR_LOG_INFO("Local Folder deleted!");
    const std::string jobFolder = GetDrumeFolder();
    int status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::MakeDirectory(jobFolder));
    if (status == 0 || status == Pelkor_Error_FolderExists) {
      PELKOR_LOG_INFO("Create Drume Folder in Ensure Drume Setup with path = %s and cloud Name = %s",
                      jobFolder.c_str(), "In SetStatesAfter Status");
      status = RestartJob("restoreFiles");
      if (status < 0) {
        PELKOR_LOG_ERROR("RestartJob() failed , status is %d!", status);
      }
    } else {
      PELKOR_LOG_ERROR("MakeDirectory() failed , status is %d!", status);
    }
  }
  NotifyError("Sync job stopped", DrumeErrorToPelkorError(minor));
}

int Pelkor_Manager::processIdleState() {
  if (!IsNewJobConfigured() && !IsMigrationReadyPending()) {
    return 0;
  }
  PELKOR_LOG_INFO("Call PP readyForMigration callback...");
  Pelkor_Callback callback = GetCallback();
  if (callback.HasReadyForMigration()) {
    PELKOR_LOG_INFO("Call PP's readyForMigrationCallback callback!");
    callback.OnReadyForMigration();
    SetNewJobConfigured(false);
    ClearMigrationReadyPending();
  }
  return 0;
}

}  // namespace varen_pelkor
