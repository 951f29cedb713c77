// The sync-engine job of the signed-in user: making sure the service runs, the set-up sequence,
// the observers of the open stores, the tear-down, and the wait for an idle job.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {
const char kKestvaneAppName[] = "kestvane";
const char kJobName[] = "pelkor";
const char kJobRemotePath[] = "/sync";
const char kJobScope[] = "lanvire";
const unsigned kIdleWaitSeconds = 15;
const unsigned kIdleWaitNewJobSeconds = 180;
}  // namespace

void Pelkor_Manager::KeepText(std::string& field, const std::string& value) {
  if (field != value) {
    field = value;
  }
}

std::string Pelkor_Manager::GetJobName() {
  boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
  return m_jobName;
}

std::string Pelkor_Manager::GetDrumeFolder() const {
  boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
  return m_jobFolder;
}

void Pelkor_Manager::SetDrumeFolder(const std::string& folder) {
  boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
  m_jobFolder = folder;
}

std::string Pelkor_Manager::GetJobRemotePath() {
  boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
  return m_remotePath;
}

int Pelkor_Manager::EnsureKevoRunning() {
  if (m_messageUtil == nullptr) {
    return 0;
  }
  if (m_messageUtil->IsAppRunning(kKestvaneAppName) == 0) {
    return 0;
  }
  int status = m_messageUtil->LaunchApp(kKestvaneAppName, std::string());
  if (status < 0) {
    PELKOR_LOG_ERROR("LaunchApp() failed for %s, status is %d!", kKestvaneAppName, status);
    return status;
  }
  // A service that is slow to answer is not an error here; the requests after this fail then.
  WaitForKestvaneOnline();
  return 0;
}

int Pelkor_Manager::EnsureDrumeSetup() {
  if (!IsStateChangeNeeded()) {
    SetStateChangeNeeded(true);
    PELKOR_LOG_INFO("State Change notifications will be processed now !");
  }
  int status = 0;
  if (!IsKestvaneRunning()) {
    status = EnsureKevoRunning();
    if (status < 0) {
      PELKOR_LOG_ERROR("EnsureKevoRunning() failed , status is %d!", status);
      return status;
    }
  }
  {
    boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
    KeepText(m_scope, kJobScope);
  }

  status = GetUserGUID();
  if (status == 0) {
    status = CheckAuthStatusFromDrume();
  }
  if (status < 0) {
    PELKOR_LOG_ERROR("CheckAuthStatusFromDrume() failed , status is %d!", status);
    return status;
  }

  if (IsUserAuthorized()) {
    PELKOR_LOG_INFO(
        "Drume Job %s already has UserAuthorised !! not calling SendUserAuthorization() !!!",
        GetJobName().c_str());
  } else {
    SetUserAuthorized(false, false);
    status = SendUserAuthorization();
    if (status < 0) {
      PELKOR_LOG_ERROR("UserAuthorization failed , status is %d!", status);
      return status;
    }
  }

  {
    boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
    KeepText(m_jobName, kJobName);
    KeepText(m_remotePath, kJobRemotePath);
  }

  // The GUID names a folder: it must be one plain component that keeps the job folder below
  // the library's own folder.
  const std::string guid = GetUserGuid();
  const std::string appData = GetAppDataFolder();
  const std::string jobFolder = appData + kPathSeparator + guid + kPathSeparator + m_cloudName;
  if (!PelkorHelper::IsSafeComponent(guid) || !PelkorHelper::IsUnderRoot(appData, jobFolder)) {
    PELKOR_LOG_ERROR("Refused user GUID \"%s\" as a job folder name!", guid.c_str());
    return Pelkor_Error_InvalidInput;
  }
  {
    boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
    KeepText(m_jobFolder, jobFolder);
  }
  PELKOR_LOG_INFO("Create Drume Folder in Ensure Drume Setup with path = %s and cloud Name = %s",
                  jobFolder.c_str(), m_cloudName.c_str());
  status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::MakeDirectory(jobFolder));
  if (status != 0 && status != Pelkor_Error_FolderExists) {
    PELKOR_LOG_ERROR("MakeDirectory() failed , status is %d!", status);
    return status;
  }
  const std::string cloudFolder = jobFolder + kPathSeparator + "AppSettings";
  if (GetCloudFolderPath() != cloudFolder) {
    SetCloudFolderPath(cloudFolder);
  }
  {
    boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
    KeepText(m_scope, kJobScope);
  }

  status = CheckJobStatus();
  if (status < 0) {
    PELKOR_LOG_ERROR("CheckJobStatus() failed , status is %d!", status);
    return status;
  }
  status = CreateJobObservers();
  if (status < 0) {
    PELKOR_LOG_ERROR("CreateJobObservers() failed , status is %d!", status);
  }
  status = ConfigureJob();
  if (status < 0) {
    PELKOR_LOG_ERROR("ConfigureJob() failed , status is %d!", status);
    return status;
  }
  status = EnableJob();
  if (status < 0) {
    PELKOR_LOG_ERROR("EnableJob() failed , status is %d!", status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::InitDrume() {
  PELKOR_LOG_INFO("InitDrume ++");
  int status = EnsureDrumeSetup();
  if (status < 0) {
    PELKOR_LOG_ERROR("EnsureDrumeSetup() failed, status is %d!", status);
  }
  return status;
}

int Pelkor_Manager::CleanUpDrume() {
  // From here on job states are no longer applied.
  SetStateChangeNeeded(false);
  PELKOR_LOG_INFO("CleanUpDrume +++");
  int status = DestroyJobObservers();
  if (status < 0) {
    PELKOR_LOG_ERROR("DestroyJobObserver() failed , status is %d!", status);
  }
  return status;
}

int Pelkor_Manager::CreateJobObservers() {
  // The walk works on a snapshot: the requests wait for answers that the receive thread
  // delivers, and it needs the store-list lock to record them.
  std::vector<Pelkor_Store*> stores;
  {
    boost::lock_guard<boost::mutex> lock(m_storeListMutex);
    stores = m_stores;
  }
  for (Pelkor_Store* store : stores) {
    Pelkor_StoreKey key;
    bool hasObserver = false;
    {
      boost::lock_guard<boost::mutex> lock(m_storeListMutex);
      if (!IsListedUnlocked(store)) {
        continue;  // closed meanwhile
      }
      key = store->key;
      hasObserver = !store->observerId.empty();
    }
    const std::string folder = GetStorePath(key);
    if (hasObserver) {
      PELKOR_LOG_INFO("Observer already exists for the storepath -%s", folder.c_str());
      continue;
    }
    int status = CreateJobObserver(store);
    if (status == Pelkor_Error_NotFound) {
      continue;  // closed meanwhile
    }
    if (status < 0) {
      PELKOR_LOG_ERROR("CreateJobObserver() for %s failed , status is %d!", folder.c_str(),
                       status);
      return status;
    }
  }
  return 0;
}

int Pelkor_Manager::DestroyJobObservers() {
  PELKOR_LOG_INFO("DestroyJobObservers() +++");
  // The ids are taken off the stores at once, so a store closed during the walk does not
  // destroy its observer a second time; the requests then wait without the list lock.
  std::vector<std::string> observerIds;
  {
    boost::lock_guard<boost::mutex> lock(m_storeListMutex);
    for (Pelkor_Store* store : m_stores) {
      if (!store->observerId.empty()) {
        observerIds.push_back(store->observerId);
        store->observerId.clear();
      }
    }
  }
  int result = 0;
  for (const std::string& observerId : observerIds) {
    int status = DestroyJobObserver(observerId);
    if (status < 0) {
      PELKOR_LOG_ERROR("DestroyJobObserver() failed in DestroyJobObservers() for %s , status is %d!",
                       "sync.in.request.observer.destroy", status);
      // A later success must not hide that an observer may still be registered.
      if (result == 0) {
        result = status;
      }
    }
  }
  ClearPendingObserver();
  PELKOR_LOG_INFO("Destruction of JobObservers for job %s completed! ...", GetJobName().c_str());
  return result;
}

int Pelkor_Manager::DestroyJob() {
  int status = DestroyJobObservers();
  if (status < 0) {
    PELKOR_LOG_ERROR("DestroyJobObservers() failed , status is %d!", status);
    return status;
  }
  PELKOR_LOG_INFO("DestroyJob() +++ ");
  const std::string jobName = GetJobName();
  if (!IsJobCreated()) {
    PELKOR_LOG_INFO("Destruction of Job %s was not needed as it was not configured ! ...",
                    jobName.c_str());
    return 0;
  }
  if (IsJobEnabled()) {
    const std::string type = "sync.in.request.job.disable";
    status = SendDrumeRequest(type, JobPayload(type));
    if (status < 0) {
      PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s while executing DisableJob , status is %d!",
                       type.c_str(), status);
      return status;
    }
    status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_jobDisabled,
                                  kDrumeResponseSeconds);
    if (status < 0) {
      PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in DisableJob for %s , status is %d!",
                       type.c_str(), status);
      return status;
    }
    PELKOR_LOG_INFO("Disabling of Job %s was completed ! ...", jobName.c_str());
    SetJobEnabled(false);
  }
  const std::string type = "sync.in.request.job.destroy";
  const std::string payload = JobPayload(type);
  status = SendDrumeRequest(type, payload);
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in DestroyJob() , status is %d! , payload is %s",
                     type.c_str(), status, PayloadForLog(payload).c_str());
    return status;
  }
  status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_jobDestroyed,
                                kDrumeResponseSeconds);
  if (status < 0) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in DestroyJob() for %s , status is %d!",
                     type.c_str(), status);
    return status;
  }
  PELKOR_LOG_INFO("Destruction of Job %s was completed ! ...", jobName.c_str());
  SetJobCreated(false);
  return 0;
}

void Pelkor_Manager::SetPendingObserver(const std::string& requestId, Pelkor_Store* store) {
  Pelkor_StoreKey key;
  {
    boost::lock_guard<boost::mutex> listLock(m_storeListMutex);
    if (IsListedUnlocked(store)) {
      key = store->key;
    }
  }
  boost::lock_guard<boost::mutex> lock(m_observerMutex);
  m_pendingObserverRequestId = requestId;
  m_pendingObserverStore = store;
  m_pendingObserverKey = key;
}

void Pelkor_Manager::ClearPendingObserver() {
  boost::lock_guard<boost::mutex> lock(m_observerMutex);
  m_pendingObserverStore = nullptr;
}

int Pelkor_Manager::TryForIdleState() {
  std::string major;
  std::string minor;
  GetJobStates(major, minor);
  if (major == "stopped" && minor != "enabled") {
    PELKOR_LOG_ERROR("majorState detected stopped in TryForIdleState");
    return DrumeErrorToPelkorError(minor);
  }
  if (m_migration) {
    return 0;
  }
  if (major == "idle") {
    SetJobIdle(true);
    return 0;
  }
  SetJobIdle(false);
  const unsigned seconds = IsNewJobConfigured() ? kIdleWaitNewJobSeconds : kIdleWaitSeconds;
  int status = WaitforDrumeResponse(m_jobMutex, m_idleCondition, "IdleState wait", m_idle,
                                    seconds);
  if (status < 0) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in TryForIdleState(), status is %d!", status);
  }
  GetJobStates(major, minor);
  if (major == "stopped") {
    PELKOR_LOG_ERROR("majorState detected stopped in TryForIdleState");
    return Pelkor_Error_JobConnectivity;
  }
  SetNewJobConfigured(false);
  return 0;
}

}  // namespace varen_pelkor
