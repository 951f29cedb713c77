// File events from the peers, on the messaging library's receive thread: confirmations of the
// upload leg's copies and removals, sync-engine file errors, the engine overwriting a file that
// waits for upload, and the plug-in's remote additions and removals.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorMessage.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {

const char kKevoAppId[] = "KEVO";

}  // namespace

int Pelkor_Manager::OnPPAddFileCompleted(const Pelkor_SyncFile& given) {
  Pelkor_SyncFile record = given;
  if (record.CloudName.empty()) {
    record.CloudName = m_cloudName;
  }
  std::string cloudPath;
  if (GetCheckedRemotePath(record, cloudPath) < 0) {
    return 0;  // not a file this library can have uploaded
  }
  Pelkor_RemoteFileEntry reported;
  FindFileStatus(cloudPath, reported, true);
  if (!UpdateRemoteFileList(cloudPath, false, std::string(), std::string())) {
    return 0;  // not uploaded by this library's running leg
  }
  // The local row's date is refreshed from the copy that reached the cloud folder.
  record.LocalPath = cloudPath;
  Pelkor_SyncFile localRow;
  int status = m_dbManager->UpdateLocalFileByRemotePath(record, localRow);
  if (status == Pelkor_Error_DBNoRow) {
    PELKOR_LOG_INFO("Local file not found for relative path \"%s\", ignore this notification!",
                    record.RelativePath.c_str());
  } else if (status < 0) {
    PELKOR_LOG_ERROR("Pelkor_DBManager::UpdateLocalFileByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return status;
  } else {
    AppendCompletion(m_uploaded, localRow.LocalPath);
  }
  int waiting = static_cast<int>(GetWaitlistSize()) - 1;
  if (m_drumeWorkflow) {
    PELKOR_LOG_INFO("Drume Job has finished the request to add file \"%s\". Adding it to complete callback list. Remote-file count is %d( excluding this file )!",
                    cloudPath.c_str(), waiting);
  } else {
    PELKOR_LOG_INFO("Plugin has finished the request to add file \"%s\", remote-file count is %d( excluding this file )!",
                    cloudPath.c_str(), waiting);
  }
  UpdateRemoteFileList(cloudPath, true, std::string(), std::string());
  return 0;
}

int Pelkor_Manager::OnPPDeleteFileCompleted(const Pelkor_SyncFile& given) {
  Pelkor_SyncFile record = given;
  if (record.CloudName.empty()) {
    record.CloudName = m_cloudName;
  }
  std::string cloudPath;
  if (GetCheckedRemotePath(record, cloudPath) < 0) {
    return 0;
  }
  if (m_drumeWorkflow) {
    PELKOR_LOG_INFO("Drume Job has finished the request to delete file %s!", cloudPath.c_str());
  } else {
    PELKOR_LOG_INFO("Plugin has finished the request to delete file %s!", cloudPath.c_str());
  }
  // The entry leaves the waitlist only once the file is listed and its row gone: the upload
  // leg ends its run as soon as it sees the waitlist empty, and a file listed after that would
  // be missing from the run's report.
  if (!UpdateRemoteFileList(cloudPath, false, std::string(), std::string())) {
    return 0;
  }
  Pelkor_SyncFile localRow;
  int status = m_dbManager->GetLocalFileByRemotePath(record, localRow);
  if (status < 0) {
    PELKOR_LOG_WARNING("GetLocalFileByRemotePath() failed for relativePath \"%s\", status is %d!",
                       record.RelativePath.c_str(), status);
  } else {
    AppendCompletion(m_remoteRemoved, localRow.LocalPath);
  }
  status = m_dbManager->DeleteLocalFileByRemotePath(record);
  UpdateRemoteFileList(cloudPath, true, std::string(), std::string());
  if (status < 0) {
    PELKOR_LOG_ERROR("Pelkor_DBManager::DeleteLocalFileByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return status;
  }
  UpdateRemoteFileList(cloudPath, true, std::string(), std::string());
  return 0;
}

int Pelkor_Manager::OnDrumeFileErrorNotification(const Pelkor_SyncFile& record,
                                                 const std::string& errorType,
                                                 const std::string& errorCode,
                                                 const std::string& operation) {
  std::string cloudPath;
  GetCheckedRemotePath(record, cloudPath);
  PELKOR_LOG_INFO("OnDrumeFileErrorNotification, file: %s, err_type: %s, err_code: %s, operation: %s",
                  cloudPath.c_str(), errorType.c_str(), errorCode.c_str(), operation.c_str());
  if (!cloudPath.empty()) {
    UpdateRemoteFileList(cloudPath, false, errorType, errorCode);
  }
  return 0;
}

int Pelkor_Manager::OnLocalFileOverwritten(const Pelkor_SyncFile& record,
                                           const Pelkor_SyncFile& moveTarget) {
  std::string cloudPath;
  if (GetCheckedRemotePath(record, cloudPath) < 0) {
    return 0;
  }
  Pelkor_RemoteFileEntry entry;
  if (!FindWaitlistEntryByFolder(cloudPath, entry)) {
    return 0;  // the next scan finds the change
  }
  PELKOR_LOG_INFO("Expecting an upload but the file was downloaded. Raising a conflict");
  Pelkor_Store* store = nullptr;
  int status = GetStore(record.AppId, record.AppVersion, record.StoreName, &store);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetStore() failed for appId \"%s\", appVersion \"%s\", store \"%s\", status is %d!",
                     record.AppId.c_str(), record.AppVersion.c_str(), record.StoreName.c_str(),
                     status);
    return status;
  }
  std::string localPath;
  status = m_dbManager->GetLocalPathByRemotePath(record, localPath);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetLocalPathByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return status;
  }
  Pelkor_SyncFile localRow;
  status = m_dbManager->GetLocalFileByRemotePath(record, localRow);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetLocalFileByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return status;
  }
  const bool deletion = record.SyncState == Pelkor_AssetState_Remove ||
                        !Pelkor_FileUtility::Exists(localPath);
  int answer = 0;
  if (deletion) {
    answer = GetDeletionChoice(store, Pelkor_SyncPhase_ToRemote, entry.operation, localRow,
                               "Disallowing keep_latest policy when conflict involves a deletion. Ask PP the conflict policy again");
  } else {
    answer = GetUserChoice(store, Pelkor_SyncPhase_ToRemote, entry.operation, localRow);
    if (answer == Pelkor_ConflictPolicy_KeepLatest) {
      std::string localDate;
      std::string cloudDate;
      status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(localPath, localDate));
      if (status != 0) {
        PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", localPath.c_str(),
                         status);
        return status;
      }
      status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(cloudPath, cloudDate));
      if (status != 0) {
        PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", cloudPath.c_str(),
                         status);
        return status;
      }
      answer = Pelkor_FileUtility::FileDateCompare(localDate, cloudDate) == 2
                   ? Pelkor_ConflictPolicy_KeepLocal
                   : Pelkor_ConflictPolicy_UseRemote;
    }
  }

  const bool downloadFollows = GetSyncDirection() == Pelkor_SyncDirection_ToRemoteThenLocal;
  if (answer == Pelkor_ConflictPolicy_KeepLocal) {
    PELKOR_LOG_INFO("Conflict, use local, re-marking the local file for upload!");
    std::string tempFolder;
    status = CreateSmartCopyTempPath(tempFolder);
    if (status < 0) {
      PELKOR_LOG_ERROR("CreateSmartCopyTempPath() failed , status is %d!", status);
      return status;
    }
    status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::Copy(localPath, cloudPath, tempFolder));
    if (status != 0) {
      PELKOR_LOG_ERROR("Failed to copy %s to %s, status is %d!", localPath.c_str(),
                       cloudPath.c_str(), status);
      RemoveWaitlistEntry(cloudPath);
      return status;
    }
  } else if (answer == Pelkor_ConflictPolicy_UseRemote) {
    PELKOR_LOG_INFO("Conflict, use remote");
    UpdateRemoteFileList(cloudPath, true, std::string(), std::string());
    if (!downloadFollows) {
      return 0;
    }
    status = m_dbManager->AddRemoteFile(record);
    if (status < 0) {
      PELKOR_LOG_ERROR("Pelkor_DBManager::AddRemoteFile() failed for %s, status is %d!",
                       record.RelativePath.c_str(), status);
      return status;
    }
  } else if (answer == kConflictUnresolved) {
    // Nothing is overwritten or deleted on either side; the local mark stays for the next run,
    // and the upload leg no longer waits for a confirmation that will not come.
    UpdateRemoteFileList(cloudPath, true, std::string(), std::string());
    return 0;
  } else {
    PELKOR_LOG_ERROR("Should not run into this. Conflict policy is unknown.");
  }
  if (downloadFollows && !moveTarget.RelativePath.empty()) {
    if (!IsSafeFileRecord(moveTarget)) {
      return Pelkor_Error_InvalidInput;
    }
    status = m_dbManager->AddRemoteFile(moveTarget);
    if (status < 0) {
      PELKOR_LOG_ERROR("Pelkor_DBManager::AddRemoteFile() failed for %s, status is %d!",
                       moveTarget.RelativePath.c_str(), status);
      return status;
    }
  }
  return 0;
}

int Pelkor_Manager::OnPluginAddFile(const Pelkor_SyncFile& given) {
  PELKOR_LOG_INFO("Remote uploaded a file %s!", given.RelativePath.c_str());
  return RecordPluginFile(given, true);
}

int Pelkor_Manager::OnPluginDeleteFile(const Pelkor_SyncFile& given) {
  PELKOR_LOG_INFO("Remote deleted a file \"%s\"!", given.RelativePath.c_str());
  return RecordPluginFile(given, false);
}

int Pelkor_Manager::RecordPluginFile(const Pelkor_SyncFile& given, bool added) {
  Pelkor_SyncFile record = given;
  // The plug-in names the file; its texts become paths in the cloud folder and the host's.
  if (!IsSafeFileRecord(record)) {
    return Pelkor_Error_InvalidInput;
  }
  // A copy's temporary in a cloud folder is nobody's file: not recorded, not answered.
  if (Pelkor_FileUtility::IsTemporaryFile(record.RelativePath)) {
    PELKOR_LOG_WARNING("\"%s\" is a temporary file, ignore it!", record.RelativePath.c_str());
    return 0;
  }
  if (record.CloudName.empty()) {
    record.CloudName = m_cloudName;  // the one cloud; without it the row would never be found
  }
  // The scan may have recorded this very change already (same state, same date): its row
  // stays as it is.
  int collectionId = -1;
  Pelkor_SyncFile recorded;
  const bool known = m_dbManager->GetCollectionId(record, collectionId) == 0 &&
                     m_dbManager->GetRemoteFileByRemotePath(record, recorded) == 0 &&
                     recorded.SyncState == record.SyncState &&
                     recorded.LastModifiedDate == record.LastModifiedDate;
  if (!known) {
    m_dbManager->DeleteRemoteFile(record);
    int status = m_dbManager->InsertEntryIntoRemoteFileTable(record);
    if (status < 0) {
      PELKOR_LOG_ERROR("Pelkor_DBManager::AddRemoteFile() failed for %s, status is %d!",
                       record.LocalPath.c_str(), status);
      return status;
    }
  }
  SetRemoteChanged(record.AppId, record.AppVersion, record.StoreName);
  PELKOR_LOG_INFO("Call PP remote-change callback...");
  GetCallback().OnRemoteChange(
      record.AppId, added ? PelkorHelper::NormalizeAppVersion(record.AppVersion) : record.AppVersion,
      record.StoreName);
  const int status =
      added ? SendPluginAddFileCompleted(record) : SendPluginDeleteFileCompleted(record);
  if (status < 0) {
    PELKOR_LOG_ERROR(added ? "SendPluginAddFileCompleted() failed for %s, status is %d!"
                           : "SendPluginDeleteFileCompleted() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return status;
  }
  return 0;
}

namespace {

int SendCompletion(Pelkor_MessageUtil* messageUtil, int type, const Pelkor_SyncFile& record) {
  Pelkor_Message message(Pelkor_MessageCategory_Response, type, record.SessionId, record.VarenId);
  int status = Pelkor_Error_SendFailed;
  if (messageUtil != nullptr) {
    status = messageUtil->SendMorvixMessage(Pelkor_Message::TypeToString(type), message.ToXml(),
                                            kKevoAppId);
  }
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed, status is %d!", status);
    return status;
  }
  return 0;
}

}  // namespace

int Pelkor_Manager::SendPluginAddFileCompleted(const Pelkor_SyncFile& record) {
  PELKOR_LOG_INFO("Send add-success to plugin for %s...", record.RelativePath.c_str());
  return SendCompletion(m_messageUtil, Pelkor_MessageType_PluginAddFileComplete, record);
}

int Pelkor_Manager::SendPluginDeleteFileCompleted(const Pelkor_SyncFile& record) {
  PELKOR_LOG_INFO("Send delete-success to plugin for %s...", record.RelativePath.c_str());
  return SendCompletion(m_messageUtil, Pelkor_MessageType_PluginDeleteFileComplete, record);
}

}  // namespace varen_pelkor
