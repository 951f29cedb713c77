// File events from the peers: the sync engine's events on the job folder and the plug-in's
// file messages become file records for the manager's handlers.
#define PELKOR_LOG_SOURCE "PelkorMessageUtil.cpp"

#include <algorithm>
#include <string>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorMessage.h"
#include "PelkorMessageOwner.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {

bool AnyFieldEmpty(const Pelkor_FileInfo& info) {
  return info.AppId.empty() || info.AppVersion.empty() || info.StoreName.empty() ||
         info.CollectionName.empty() || info.RelativePath.empty();
}

// The record of a file named by info: dated now, with a new session id, our account and cloud;
// logged with the title (the operation that made it, or nothing).
void FillRecord(const Pelkor_FileInfo& info, Pelkor_MessageHandlers* manager,
                const std::string& date, int syncState, const char* title,
                Pelkor_SyncFile& record) {
  record.AppId = info.AppId;
  record.AppVersion = info.AppVersion;
  record.StoreName = info.StoreName;
  record.CollectionName = info.CollectionName;
  record.RelativePath = info.RelativePath;
  record.LastModifiedDate = date;
  record.OperationDate = Pelkor_FileUtility::GetCurrentDate();
  record.SessionId = Pelkor_MessageUtil::GenerateUUID();
  record.VarenId = manager->GetVarenId();
  record.CloudName = manager->GetCloudName();
  record.SyncState = syncState;
  PELKOR_LOG_INFO("\nRemote File details%s :\n AppId = \"%s\"\n AppVersion = \"%s\"\n StoreName = \"%s\"\n CollectionName = \"%s\"\n Relativepath = \"%s\"\n LastModDate = \"%s\"\n RecordDate = \"%s\"\n VarenId = \"%s\"\n",
                  title, record.AppId.c_str(), record.AppVersion.c_str(),
                  record.StoreName.c_str(), record.CollectionName.c_str(),
                  record.RelativePath.c_str(), record.LastModifiedDate.c_str(),
                  record.OperationDate.c_str(), record.VarenId.c_str());
}

// Whether the record's store is open; logged when not.
bool CheckStoreOpened(Pelkor_MessageHandlers* manager, const Pelkor_SyncFile& record) {
  if (Pelkor_MessageUtil::IsStoreOpened(manager, record)) {
    return true;
  }
  PELKOR_LOG_ERROR("Store in the msg( %s, %s, %s ) does not match!", record.AppId.c_str(),
                   record.AppVersion.c_str(), record.StoreName.c_str());
  return false;
}

// The last-modified date of what is at path, empty when it cannot be read. 0, or the mapped
// status when the path vanished meanwhile.
int ReadLastModifiedDate(Pelkor_MessageHandlers* manager, const std::string& path,
                         std::string& date) {
  date.clear();
  const int status = Pelkor_FileUtility::GetLastModifiedDate(path, date);
  if (status != 0) {
    date.clear();
    return manager->MapFileUtilsError(status);
  }
  return 0;
}

// The store, collection and relative path of a plug-in file message name folders and files
// inside the cloud folder and the host's folders: each must stay inside.
bool IsSafeFileRecord(const Pelkor_SyncFile& record) {
  return PelkorHelper::IsSafeComponent(record.CollectionName) &&
         PelkorHelper::IsSafeRelativePath(record.RelativePath, true);
}

}  // namespace

// ---- paths --------------------------------------------------------------------------------

std::string Pelkor_MessageUtil::GetAbsolutePathFromEventNotificationPath(
    const std::string& eventPath, Pelkor_MessageHandlers* manager) {
  // The engine writes the path below the job folder with a leading "/".
  std::string relative = eventPath;
  if (!relative.empty() && (relative[0] == '/' || relative[0] == '\\')) {
    relative.erase(0, 1);
  }
  if (!PelkorHelper::IsSafeRelativePath(relative)) {
    PELKOR_LOG_ERROR("Refused event path \"%s\" outside the job folder!", eventPath.c_str());
    return std::string();
  }
  // Only the engine's part is turned into "\" form: the job folder may be a POSIX path.
  std::string converted = eventPath;
  std::replace(converted.begin(), converted.end(), '/', '\\');
  const std::string path = manager->GetDrumeFolder() + converted;
  PELKOR_LOG_INFO("File path is %s", path.c_str());
  return path;
}

bool Pelkor_MessageUtil::IsStoreOpened(Pelkor_MessageHandlers* manager,
                                       const Pelkor_SyncFile& record) {
  Pelkor_StoreKey key;
  key.appId = record.AppId;
  key.appVersion = record.AppVersion;
  key.storeName = record.StoreName;
  return manager->IsStoreOpened(key);
}

void Pelkor_MessageUtil::GetRemoteFileFromFilePath(const std::string& path,
                                                   Pelkor_MessageHandlers* manager,
                                                   Pelkor_SyncFile& record) {
  Pelkor_FileInfo info;
  GetRemotePathfromAbsoluteFilePath(path, manager->GetDrumeFolder(), info);
  const bool exists = !path.empty() && Pelkor_FileUtility::Exists(path);
  if (AnyFieldEmpty(info)) {
    PELKOR_LOG_WARNING("Ignore filePath \"%s\"...", path.c_str());
    return;
  }
  std::string date;
  if (exists) {
    try {
      const int status = ReadLastModifiedDate(manager, path, date);
      if (status < 0) {
        PELKOR_LOG_ERROR("GetLastModifiedDate() failed for file \"%s\", status is %d!",
                         path.c_str(), status);
      }
    } catch (const std::exception& e) {
      date.clear();
      PELKOR_LOG_ERROR("GetLastModifiedDate() failed for file \"%s\", with exception %s",
                       path.c_str(), e.what());
    }
  }
  FillRecord(info, manager, date, exists ? Pelkor_AssetState_Add : Pelkor_AssetState_Remove, "",
             record);
  // The record goes back filled all the same: the caller decides.
  CheckStoreOpened(manager, record);
}

// ---- sync-engine events -------------------------------------------------------------------

void Pelkor_MessageUtil::processItemPostSyncDrumeMessage(const Pelkor_DrumeEvent& event,
                                                         Pelkor_MessageHandlers* manager) {
  try {
    PELKOR_LOG_INFO("processItemPostSyncDrumeMessage: side %s, operation %s, path \"%s\"",
                    event.side.c_str(), event.operation.c_str(), event.path.c_str());
    const std::string path = GetAbsolutePathFromEventNotificationPath(event.path, manager);
    if (path.empty()) {
      return;
    }
    if (event.err_code != "none" || event.err_type != "success") {
      const int status = processFileErrorNotification(path, event.err_type, event.err_code,
                                                      event.operation, manager);
      if (status < 0) {
        PELKOR_LOG_ERROR("processFileErrorNotification() failed for \"%s\", status is %d!",
                         path.c_str(), status);
      }
      return;
    }
    if (event.side == "remote") {
      processLocalToRemote(path, event.operation, manager);
    } else if (event.side == "local") {
      const int status = OnFileOverwrittenOnLocal(event, manager);
      if (status < 0) {
        PELKOR_LOG_ERROR("onFileOverwrittenOnLocal() failed for \"%s\", status is %d!",
                         path.c_str(), status);
      }
    }
  } catch (...) {
    PELKOR_LOG_ERROR("Unknown exception!");
  }
}

void Pelkor_MessageUtil::processLocalToRemote(const std::string& path,
                                              const std::string& operation,
                                              Pelkor_MessageHandlers* manager) {
  if (operation == "create" || operation == "overwrite") {
    PELKOR_LOG_INFO("Handling upload of %s to remote", path.c_str());
    OnFileUploadedToRemote(path, manager);
  } else if (operation == "delete") {
    PELKOR_LOG_INFO("Handling Delete of %s from remote", path.c_str());
    OnFileDeletedFromRemote(path, manager);
  } else {
    PELKOR_LOG_ERROR("Unknown operation %s!", operation.c_str());
  }
}

void Pelkor_MessageUtil::OnFileUploadedToRemote(const std::string& path,
                                                Pelkor_MessageHandlers* manager) {
  Pelkor_SyncFile record;
  GetRemoteFileFromFilePath(path, manager, record);
  record.CloudName = manager->GetCloudName();
  const int status = manager->OnPPAddFileCompleted(record);
  if (status < 0) {
    PELKOR_LOG_ERROR("OnPPAddFileCompleted() failed for ( %s, %s, %s ), status is %d!",
                     record.VarenId.c_str(), record.AppVersion.c_str(),
                     record.StoreName.c_str(), status);
  }
  PELKOR_LOG_INFO("OnFileUploadedToRemote()  completed ! for Drume event ...");
}

void Pelkor_MessageUtil::OnFileDeletedFromRemote(const std::string& path,
                                                 Pelkor_MessageHandlers* manager) {
  Pelkor_FileInfo info;
  GetRemotePathfromAbsoluteFilePath(path, manager->GetDrumeFolder(), info);
  if (info.AppId.empty() || info.AppVersion.empty() || info.StoreName.empty()) {
    PELKOR_LOG_WARNING("Ignore filePath \"%s\"...", path.c_str());
    return;
  }
  Pelkor_SyncFile record;
  FillRecord(info, manager, std::string(), Pelkor_AssetState_None, " OnFileDeletedFromRemote()",
             record);
  if (!CheckStoreOpened(manager, record)) {
    return;
  }
  const int status = manager->OnPPDeleteFileCompleted(record);
  if (status < 0) {
    PELKOR_LOG_ERROR("OnPPDeleteFileCompleted() failed for ( %s, %s, %s ), status is %d!",
                     record.VarenId.c_str(), record.AppVersion.c_str(),
                     record.StoreName.c_str(), status);
  }
  PELKOR_LOG_INFO("OnFileDeletedFromRemote()  completed ! for Drume event ...");
}

int Pelkor_MessageUtil::OnFileOverwrittenOnLocal(const Pelkor_DrumeEvent& event,
                                                 Pelkor_MessageHandlers* manager) {
  Pelkor_SyncFile record;
  GetRemoteFileFromFilePath(GetAbsolutePathFromEventNotificationPath(event.path, manager),
                            manager, record);
  Pelkor_SyncFile target;
  if (event.operation == "move") {
    const std::string to = GetAbsolutePathFromEventNotificationPath(event.to, manager);
    if (to.empty()) {
      // A move whose target is refused is not half-applied.
      return Pelkor_Error_PathNotResolved;
    }
    GetRemoteFileFromFilePath(to, manager, target);
  }
  const int status = manager->OnLocalFileOverwritten(record, target);
  if (status < 0) {
    PELKOR_LOG_ERROR("OnLocalFileOverwritten() failed for ( %s, %s, %s ), status is %d!",
                     record.VarenId.c_str(), record.AppVersion.c_str(),
                     record.StoreName.c_str(), status);
  } else {
    PELKOR_LOG_INFO("OnLocalFileOverwritten()  completed ! for Drume event ...");
  }
  return status;
}

int Pelkor_MessageUtil::processFileErrorNotification(const std::string& path,
                                                     const std::string& errorType,
                                                     const std::string& errorCode,
                                                     const std::string& operation,
                                                     Pelkor_MessageHandlers* manager) {
  Pelkor_SyncFile record;
  GetRemoteFileFromFilePath(path, manager, record);
  const int status = manager->OnDrumeFileErrorNotification(record, errorType, errorCode,
                                                           operation);
  if (status < 0) {
    PELKOR_LOG_ERROR("OnDrumeFileErrorNotification() failed for ( %s, %s, %s ), status is %d!",
                     record.VarenId.c_str(), record.AppVersion.c_str(),
                     record.StoreName.c_str(), status);
  }
  PELKOR_LOG_INFO("OnDrumeFileErrorNotification()  completed ! for Drume event ...");
  return status;
}

// ---- plug-in file messages ----------------------------------------------------------------

namespace {

// The common steps: the record of the message, for a store that is open, with names that
// stay inside; false (logged) otherwise.
bool PluginRecord(const Pelkor_Message& message, int syncState, Pelkor_MessageHandlers* manager,
                  Pelkor_SyncFile& record) {
  const int status = message.ToSyncFile(syncState, record);
  if (status < 0) {
    PELKOR_LOG_ERROR("Failed to convert the message to syncFile, status is %d!", status);
    return false;
  }
  if (!IsSafeFileRecord(record)) {
    PELKOR_LOG_ERROR("Refused file path \"%s\" of collection \"%s\" from the plugin!",
                     record.RelativePath.c_str(), record.CollectionName.c_str());
    return false;
  }
  return CheckStoreOpened(manager, record);
}

}  // namespace

namespace {

// A completion: the manager's handler of that kind gets the record.
void PassCompletion(const Pelkor_Message& message, Pelkor_MessageHandlers* manager,
                    int (Pelkor_MessageHandlers::*handler)(const Pelkor_SyncFile&),
                    const char* name) {
  Pelkor_SyncFile record;
  if (!PluginRecord(message, Pelkor_AssetState_None, manager, record)) {
    return;
  }
  const int status = (manager->*handler)(record);
  if (status < 0) {
    PELKOR_LOG_ERROR("%s() failed for ( %s, %s, %s ), status is %d!", name,
                     record.VarenId.c_str(), record.AppVersion.c_str(),
                     record.StoreName.c_str(), status);
  }
}

}  // namespace

void Pelkor_MessageUtil::OnPPAddFileCompleted(const Pelkor_Message& message,
                                              Pelkor_MessageHandlers* manager) {
  PELKOR_LOG_INFO("Enter +++");
  PassCompletion(message, manager, &Pelkor_MessageHandlers::OnPPAddFileCompleted,
                 "OnPPAddFileCompleted");
}

void Pelkor_MessageUtil::OnPPDeleteFileCompleted(const Pelkor_Message& message,
                                                 Pelkor_MessageHandlers* manager) {
  PELKOR_LOG_INFO("+++");
  PassCompletion(message, manager, &Pelkor_MessageHandlers::OnPPDeleteFileCompleted,
                 "OnPPDeleteFileCompleted");
}

void Pelkor_MessageUtil::OnPluginAddFile(const Pelkor_Message& message,
                                         Pelkor_MessageHandlers* manager) {
  PELKOR_LOG_INFO("OnPluginAddFile +++");
  Pelkor_SyncFile record;
  if (!PluginRecord(message, Pelkor_AssetState_Add, manager, record)) {
    return;
  }
  const std::string path = manager->GetRemotePathForFile(record);
  if (path.empty() || !Pelkor_FileUtility::Exists(path)) {
    PELKOR_LOG_ERROR("File \"%s\" not found in the cloud folder!", path.c_str());
    return;
  }
  const int dated = ReadLastModifiedDate(manager, path, record.LastModifiedDate);
  if (dated < 0) {
    PELKOR_LOG_ERROR("GetLastModifiedDate() failed for \"%s\", status is %d!", path.c_str(),
                     dated);
    return;
  }
  const int status = manager->OnPluginAddFile(record);
  if (status < 0) {
    PELKOR_LOG_ERROR("Pelkor_Manager::OnPluginAddFile() failed for \"%s\", status is %d!",
                     record.RelativePath.c_str(), status);
  }
}

void Pelkor_MessageUtil::OnPluginDeleteFile(const Pelkor_Message& message,
                                            Pelkor_MessageHandlers* manager) {
  PELKOR_LOG_INFO("OnPluginDeleteFile +++");
  Pelkor_SyncFile record;
  if (!PluginRecord(message, Pelkor_AssetState_Remove, manager, record)) {
    return;
  }
  const int status = manager->OnPluginDeleteFile(record);
  if (status < 0) {
    PELKOR_LOG_ERROR("Pelkor_Manager::OnPluginDeleteFile() failed for \"%s\", status is %d!",
                     record.RelativePath.c_str(), status);
  }
}

}  // namespace varen_pelkor
