// The download leg: pending remote-file rows of a store applied to the host's folders, with the
// conflict policy; progress reports of both legs.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <algorithm>
#include <memory>

#include <boost/chrono/duration.hpp>

#include "PelkorFileUtils.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {

const int kRemoteTasksWaitSteps = 5;

bool IsNewer(const std::string& first, const std::string& second) {
  return Pelkor_FileUtility::FileDateCompare(first, second) == 2;
}

bool IsSameDate(const std::string& first, const std::string& second) {
  return Pelkor_FileUtility::FileDateCompare(first, second) == 0;
}

}  // namespace

int Pelkor_Manager::DropRemoteRow(const Pelkor_SyncFile& row, const std::string& cloudPath,
                                  DropCaller caller) {
  int status = m_dbManager->DeleteRemoteFile(row);
  if (status >= 0) {
    return status;
  }
  switch (caller) {
    case DropCaller::Download:
      PELKOR_LOG_ERROR("Pelkor_DBManager::DeleteRemoteFile() failed for %s, status is %d!",
                       cloudPath.c_str(), status);
      break;
    case DropCaller::Upload:
      PELKOR_LOG_ERROR("Pelkor_DBManager::DeleteRemoteFile() failed in SyncAddOneFileToRemote() for %s, status is %d!",
                       cloudPath.c_str(), status);
      break;
    case DropCaller::Removal:
      PELKOR_LOG_ERROR("Pelkor_DBManager::DeleteRemoteFile() failed in SyncRemoveOneFileFromRemote() for %s, status is %d!",
                       cloudPath.c_str(), status);
      break;
  }
  return status;
}

void Pelkor_Manager::UpdateProgress(Pelkor_Store* store, int phase, int total, int complete,
                                    bool detectOnly) {
  if (detectOnly) {
    return;
  }
  // What the host writes from its callback commits by itself.
  Pelkor_DBManager::Outside outside(m_dbManager);
  int percent = total == 0 ? 100 : static_cast<int>(static_cast<long long>(complete) * 100 / total);
  PELKOR_LOG_INFO("########### phase %s, total %d, complete %d, percent %%%d!",
                  phase == Pelkor_SyncPhase_ToLocal ? "Pelkor_SyncPhase_ToLocal"
                                                    : "Pelkor_SyncPhase_ToRemote",
                  total, complete, percent);
  GetCallback().OnProgress(store, phase, static_cast<uint64_t>(total < 0 ? 0 : total),
                           static_cast<uint64_t>(complete < 0 ? 0 : complete));
}

int Pelkor_Manager::GetDeletionChoice(Pelkor_Store* store, int phase, int isDeletion,
                                      const Pelkor_SyncFile& record, const char* askAgainText) {
  int answer = GetUserChoice(store, phase, isDeletion, record);
  // "Keep the newer" cannot settle a deletion. Only a host that is asked can change its answer,
  // and even it is asked a bounded number of times; then the conflict stays open.
  for (int round = 0; answer == Pelkor_ConflictPolicy_KeepLatest; ++round) {
    bool canChange = GetConflictPolicy() == Pelkor_ConflictPolicy_AskHost &&
                     GetCallback().HasConflict();
    if (!canChange || round == kMaxConflictRounds) {
      PELKOR_LOG_ERROR("Conflict for %s involves a deletion and stays unresolved, nothing is changed!",
                       record.LocalPath.c_str());
      return kConflictUnresolved;
    }
    PELKOR_LOG_INFO("%s", askAgainText);
    answer = GetUserChoice(store, phase, isDeletion, record);
  }
  return answer;
}

int Pelkor_Manager::SyncToLocal(Pelkor_Store* store, bool detectOnly) {
  PELKOR_LOG_INFO("SyncToLocal +++");
  Pelkor_StoreKey key;
  if (store == nullptr || !GetListedStoreKey(store, key)) {
    PELKOR_LOG_ERROR("Store handle not found!");
    return Pelkor_Error_InvalidInput;
  }
  if (!m_drumeWorkflow) {
    // The receive thread sets the flag when the plug-in's answer arrives.
    SetTasksSentOut(false);
    int status = AskForRemoteTasks();
    if (status < 0) {
      PELKOR_LOG_ERROR("AskForRemoteTasks() failed, status is %d!", status);
      return status;
    }
    for (int step = 0; step < kRemoteTasksWaitSteps && !IsTasksSentOut(); ++step) {
      PELKOR_LOG_WARNING("Remote tasks response are still not received, waiting...");
      boost::this_thread::sleep_for(boost::chrono::milliseconds(m_timing.secondStepMs));
    }
    if (!IsTasksSentOut()) {
      PELKOR_LOG_WARNING("Remote tasks response are still not received!");
    }
  }

  // The lookups of the sync paths and collections are made once for every file of the leg.
  Pelkor_DBManager::Pass pass(m_dbManager);
  std::vector<Pelkor_SyncFile> rows;
  int status = m_dbManager->GetRemoteFileList(m_varenId, m_cloudName, key, rows);
  // A store that has no collection yet has no remote rows either: nothing to do, no failure.
  if (status < 0 && status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetRemoteFileList() failed, status is %d!", status);
    return status;
  }
  std::vector<Pelkor_SyncFile> kept;
  for (Pelkor_SyncFile& row : rows) {
    if (m_dbManager->RemoteFileExistsInSyncPathTable(row) &&
        NeedSyncingToLocal(store, row.SyncState != Pelkor_AssetState_Add ? 1 : 0, row)) {
      kept.push_back(row);
    } else {
      PELKOR_LOG_INFO("The remote file: %s with local path: %s, falls outside of download scope, ignore it...",
                      row.RelativePath.c_str(), row.LocalPath.c_str());
    }
  }
  if (kept.empty()) {
    PELKOR_LOG_INFO("No remote file need to be synced, return!");
    UpdateProgress(store, Pelkor_SyncPhase_ToLocal, 0, 0, detectOnly);
    return 0;
  }

  const int count = static_cast<int>(kept.size());
  int complete = 0;
  int keptStatus = 0;
  std::vector<std::string> failed;
  // One file is one item of the group: the writes of a few files are committed together, and a
  // file goes to its completion list once its writes are committed. A commit that fails takes
  // the files written since the last one along: they fail with its status.
  Pelkor_DBManager::Group group(m_dbManager);
  std::vector<bool> failedItems(kept.size(), false);
  std::vector<bool> endedItems(kept.size(), false);
  size_t listed = 0;
  std::vector<size_t> lost;
  auto settle = [&](int lostStatus) {
    for (size_t i : lost) {
      if (!failedItems[i]) {
        failedItems[i] = true;
        PELKOR_LOG_ERROR("The record of %s was lost, status is %d!", kept[i].RelativePath.c_str(),
                         lostStatus);
        failed.push_back(kept[i].RelativePath);
      }
      if (keptStatus == 0) {
        keptStatus = lostStatus;
      }
    }
    // The lists keep the order of the files: a file is listed once it and every file before it
    // have ended and their writes are committed.
    const size_t committed = group.OldestPending();
    for (; listed < kept.size() && endedItems[listed] && listed < committed; ++listed) {
      const Pelkor_SyncFile& row = kept[listed];
      if (failedItems[listed]) {
        continue;
      }
      if (row.SyncState == Pelkor_AssetState_Add) {
        AppendCompletion(m_localAdded, row.LocalPath);
      } else if (row.SyncState == Pelkor_AssetState_Remove) {
        AppendCompletion(m_localRemoved, row.LocalPath);
      }
    }
  };
  // The end of one file: its status, its progress, the end of its item of the group.
  auto finish = [&](size_t i, int s) {
    Pelkor_SyncFile& row = kept[i];
    if (s < 0) {
      PELKOR_LOG_ERROR("SyncOneFileToLocal() failed for file %s, status is %d!",
                       row.RelativePath.c_str(), s);
      failed.push_back(row.RelativePath);
      failedItems[i] = true;
      if (keptStatus == 0) {
        keptStatus = s;
      }
    } else {
      ++complete;
      UpdateProgress(store, Pelkor_SyncPhase_ToLocal, count, complete, detectOnly);
    }
    endedItems[i] = true;
    settle(group.ItemDone(i, &lost));
  };
  // The copies into the host's folders run on copy threads, so that their flushes overlap;
  // every other step of a file stays here.
  std::unique_ptr<Pelkor_CopyWorkers> copies =
      Pelkor_CopyWorkers::ForLeg(m_copyThreads, kept.size(), detectOnly);
  struct HandOver {
    Pelkor_Manager& m;
    ~HandOver() {
      m.m_downloadCopies = nullptr;
      m.m_handedDownloads.clear();
    }
  } handOver{*this};
  m_downloadCopies = copies.get();
  auto takeUp = [&](const std::vector<Pelkor_CopyWorkers::Result>& results) {
    for (const Pelkor_CopyWorkers::Result& result : results) {
      const HandedDownload handed = m_handedDownloads[result.id];
      m_handedDownloads.erase(result.id);
      int s = FileUtilsErrorToPelkorError(result.status);
      if (s != 0) {
        PELKOR_LOG_ERROR("Failed to copy %s to %s, status is %d!", handed.cloudPath.c_str(),
                         handed.localPath.c_str(), s);
      } else {
        s = RecordDownloadedFile(kept[result.id], handed.cloudPath, handed.localPath,
                                 handed.cloudDate);
      }
      finish(result.id, s);
    }
  };
  for (size_t i = 0; i < kept.size(); ++i) {
    Pelkor_SyncFile& row = kept[i];
    boost::this_thread::interruption_point();
    m_downloadItem = i;
    int s = SyncOneFileToLocal(store, row, detectOnly);
    if (detectOnly && s == Pelkor_Error_Conflict) {
      return Pelkor_Error_Conflict;
    }
    if (s != kCopyHandedOver) {
      finish(i, s);
    }
    if (copies) {
      takeUp(copies->TakeFinished());
    }
  }
  if (copies) {
    takeUp(copies->WaitAll());
  }
  settle(group.Commit(&lost));
  if (keptStatus == 0) {
    return 0;
  }
  PELKOR_LOG_ERROR("Failed to sync from remote to local, status is %d!", keptStatus);
  throw Pelkor_Exception() << pelkor_error_number(keptStatus) << pelkor_error_file_path(failed);
}

bool Pelkor_Manager::NeedSyncingToLocal(Pelkor_Store* store, int isDeletion,
                                        const Pelkor_SyncFile& record) {
  std::string localPath;
  if (m_dbManager->GetLocalPathByRemotePath(record, localPath) < 0) {
    return false;
  }
  return GetCallback().OnNeedSyncing(store, Pelkor_SyncPhase_ToLocal, isDeletion, localPath,
                                     record.RelativePath);
}

int Pelkor_Manager::SyncOneFileToLocal(Pelkor_Store* store, Pelkor_SyncFile& record,
                                       bool detectOnly) {
  std::string cloudPath = GetRemotePathForFile(record);
  int status = 0;
  if (record.SyncState == Pelkor_AssetState_Add) {
    status = SyncAddOneFileToLocal(store, record, detectOnly);
    if (status < 0) {
      PELKOR_LOG_ERROR("SyncAddOneFileToLocal() failed for \"%s\", status is %d!",
                       cloudPath.c_str(), status);
    }
  } else if (record.SyncState == Pelkor_AssetState_Remove) {
    status = SyncRemoveOneFileFromLocal(store, record, detectOnly);
    if (status < 0) {
      PELKOR_LOG_ERROR("SyncRemoveOneFileFromLocal() failed for \"%s\", status is %d!",
                       cloudPath.c_str(), status);
    }
  }
  return status;
}

int Pelkor_Manager::SyncAddOneFileToLocal(Pelkor_Store* store, Pelkor_SyncFile& record,
                                          bool detectOnly) {
  PELKOR_LOG_INFO("SyncAddOneFileToLocal +++ remote file %s coming!", record.RelativePath.c_str());
  std::string cloudPath;
  int status = GetCheckedRemotePath(record, cloudPath);
  if (status < 0) {
    return status;
  }
  // A link in the cloud folder is no cloud file: what it names lies outside and never
  // reaches the host.
  bool noCloudFile = false;
  if (Pelkor_FileUtility::HasSymbolicLinkBelow(GetCloudFolderPath(), cloudPath)) {
    PELKOR_LOG_WARNING("Remote file %s is a symbolic link, ignore it!", cloudPath.c_str());
    noCloudFile = true;
  } else if (!Pelkor_FileUtility::Exists(cloudPath)) {
    PELKOR_LOG_ERROR("Remote file %s doesn't exist in the cloud folder!", cloudPath.c_str());
    noCloudFile = true;
  }
  if (noCloudFile) {
    status = DropRemoteRow(record, cloudPath, DropCaller::Download);
    if (status < 0) {
      return status;
    }
    record.SyncState = Pelkor_AssetState_None;
    return 0;
  }
  std::string localPath;
  status = m_dbManager->GetLocalPathByRemotePath(record, localPath);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetLocalPathByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return status;
  }
  std::string cloudDate;
  status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(cloudPath, cloudDate));
  if (status != 0) {
    PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", cloudPath.c_str(),
                     status);
    return status;
  }
  Pelkor_SyncFile localRow;
  status = m_dbManager->GetLocalFileByRemotePath(record, localRow);
  const bool haveRow = status == 0;
  if (status != 0 && status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetLocalFileByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return status;
  }
  if (haveRow) {
    localPath = localRow.LocalPath;
  }
  // The file tested is the one that would be overwritten: the row's path when there is a row.
  const bool localExists = Pelkor_FileUtility::Exists(localPath);
  std::string localDate;
  if (localExists) {
    int s = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(localPath, localDate));
    if (s != 0) {
      PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", localPath.c_str(), s);
    }
  }

  bool conflict = false;
  if (localExists) {
    conflict = !haveRow || localRow.SyncState != Pelkor_AssetState_None ||
               IsNewer(localDate, localRow.OperationDate) || IsNewer(localDate, cloudDate);
    if (conflict) {
      PELKOR_LOG_INFO("Conflict detected in SyncAddOneFileToLocal for %s!", localPath.c_str());
    }
  } else {
    conflict = haveRow && localRow.SyncState == Pelkor_AssetState_Remove;
  }
  if (record.LocalPath.empty()) {
    record.LocalPath = localPath;
  }

  if (conflict) {
    if (detectOnly) {
      return Pelkor_Error_Conflict;
    }
    if (localExists && IsSameDate(localDate, cloudDate)) {
      // Both copies are taken for the same file: nothing to ask.
      status = DropRemoteRow(record, cloudPath, DropCaller::Download);
      if (status < 0) {
        return status;
      }
      record.SyncState = Pelkor_AssetState_None;
      return 0;
    }
    const bool localNewer =
        localExists ? IsNewer(localDate, cloudDate) : IsNewer(localRow.OperationDate, cloudDate);
    int answer = localExists
                     ? GetUserChoice(store, Pelkor_SyncPhase_ToLocal, 0, record)
                     : GetDeletionChoice(store, Pelkor_SyncPhase_ToLocal, 0, record,
                                         "Disallowing keep_latest policy when a deletion is involved. Ask PP for conflict policy again");
    switch (answer) {
      case kConflictUnresolved:
      case Pelkor_ConflictPolicy_KeepLocal:
        if (answer == Pelkor_ConflictPolicy_KeepLocal) {
          PELKOR_LOG_INFO("Conflict, use local!");
        }
        record.SyncState = Pelkor_AssetState_None;
        return 0;
      case Pelkor_ConflictPolicy_UseRemote:
        PELKOR_LOG_INFO("Conflict, use remote!");
        break;
      default:
        if (answer != Pelkor_ConflictPolicy_KeepLatest) {
          PELKOR_LOG_ERROR("Should not run into this. Confilict policy is unknown.");
        }
        PELKOR_LOG_INFO("Conflict, use the new one, %s!", localNewer ? "local" : "remote");
        if (localNewer) {
          record.SyncState = Pelkor_AssetState_None;
          return 0;
        }
        break;
    }
  } else if (detectOnly) {
    return 0;
  }

  // Apply the addition.
  std::string localNow;
  std::string cloudNow;
  bool sameNow = Pelkor_FileUtility::GetLastModifiedDate(localPath, localNow) == 0 &&
                 Pelkor_FileUtility::GetLastModifiedDate(cloudPath, cloudNow) == 0 &&
                 IsSameDate(localNow, cloudNow);
  bool bothFolders = Pelkor_FileUtility::IsDirectory(cloudPath) &&
                     Pelkor_FileUtility::IsDirectory(localPath);
  const std::string copiedDate = cloudNow.empty() ? cloudDate : cloudNow;
  if (sameNow || bothFolders) {
    record.SyncState = Pelkor_AssetState_None;
  } else if (m_downloadCopies != nullptr) {
    // The copy runs on a copy thread; the file's records are written when it comes back.
    m_handedDownloads[m_downloadItem] = HandedDownload{cloudPath, localPath, copiedDate};
    m_downloadCopies->Submit(m_downloadItem, cloudPath, localPath, std::string());
    return kCopyHandedOver;
  } else {
    status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::Copy(cloudPath, localPath));
    if (status != 0) {
      PELKOR_LOG_ERROR("Failed to copy %s to %s, status is %d!", cloudPath.c_str(),
                       localPath.c_str(), status);
      return status;
    }
  }
  return RecordDownloadedFile(record, cloudPath, localPath, copiedDate);
}

int Pelkor_Manager::RecordDownloadedFile(Pelkor_SyncFile& record, const std::string& cloudPath,
                                         const std::string& localPath,
                                         const std::string& cloudDate) {
  int status = DropRemoteRow(record, cloudPath, DropCaller::Download);
  if (status < 0) {
    return status;
  }
  Pelkor_SyncFile synced = record;
  synced.LocalPath = localPath;
  synced.LastModifiedDate = cloudDate;
  synced.OperationDate = Pelkor_FileUtility::GetCurrentDate();
  synced.SyncState = Pelkor_AssetState_None;
  status = m_dbManager->AddLocalFile(synced);
  if (status < 0) {
    PELKOR_LOG_ERROR("Pelkor_DBManager::AddLocalFile() failed for %s, status is %d!",
                     localPath.c_str(), status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::SyncRemoveOneFileFromLocal(Pelkor_Store* store, Pelkor_SyncFile& record,
                                               bool detectOnly) {
  PELKOR_LOG_INFO("SyncRemoveOneFileFromLocal +++ remote file is %s", record.RelativePath.c_str());
  std::string cloudPath;
  int status = GetCheckedRemotePath(record, cloudPath);
  if (status < 0) {
    return status;
  }
  if (Pelkor_FileUtility::Exists(cloudPath)) {
    PELKOR_LOG_ERROR("Remote path %s exists in the cloud folder!", cloudPath.c_str());
    status = DropRemoteRow(record, cloudPath, DropCaller::Download);
    if (status < 0) {
      return status;
    }
    record.SyncState = Pelkor_AssetState_None;
    return 0;
  }
  Pelkor_SyncFile localRow;
  status = m_dbManager->GetLocalFileByRemotePath(record, localRow);
  const bool haveRow = status == 0;
  if (status != 0 && status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("Pelkor_DBManager::GetLocalFileByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return status;
  }
  std::string localPath;
  bool conflict = false;
  if (!haveRow) {
    status = m_dbManager->GetLocalPathByRemotePath(record, localPath);
    if (status < 0) {
      PELKOR_LOG_ERROR("Pelkor_DBManager::GetLocalPathByRemotePath() failed for %s, status is %d!",
                       record.RelativePath.c_str(), status);
      return status;
    }
    conflict = Pelkor_FileUtility::Exists(localPath);  // a file the library does not know
  } else {
    localPath = localRow.LocalPath;
  }
  const bool localExists = Pelkor_FileUtility::Exists(localPath);
  std::string localDate;
  if (localExists) {
    Pelkor_FileUtility::GetLastModifiedDate(localPath, localDate);
  }
  if (haveRow && localExists &&
      (localRow.SyncState == Pelkor_AssetState_Add || IsNewer(localDate, localRow.OperationDate))) {
    PELKOR_LOG_INFO("Conflict found for %s!", record.RelativePath.c_str());
    conflict = true;
  }
  if (record.LocalPath.empty()) {
    record.LocalPath = localPath;
  }

  if (conflict) {
    if (detectOnly) {
      return Pelkor_Error_Conflict;
    }
    const bool localNewer = IsNewer(localDate, record.OperationDate);
    int answer = GetDeletionChoice(store, Pelkor_SyncPhase_ToLocal, 1, record,
                                   "Disallowing keep_latest policy when a deletion is involved. Ask PP for conflict policy again");
    if (answer == kConflictUnresolved || answer == Pelkor_ConflictPolicy_KeepLocal) {
      if (answer == Pelkor_ConflictPolicy_KeepLocal) {
        PELKOR_LOG_INFO("Conflict, use local!");
      }
      record.SyncState = Pelkor_AssetState_None;
      return 0;
    }
    if (answer == Pelkor_ConflictPolicy_UseRemote) {
      PELKOR_LOG_INFO("Conflict, use remote!");
    } else {
      PELKOR_LOG_ERROR("Should not run here!");
      if (localNewer) {
        record.SyncState = Pelkor_AssetState_None;
        return 0;
      }
    }
  } else if (detectOnly) {
    return 0;
  }

  // Apply the removal.
  if (localExists) {
    status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::Delete(localPath));
    if (status != 0) {
      PELKOR_LOG_ERROR("Failed to delete local file %s, status is %d!", localPath.c_str(), status);
      return status;
    }
  } else {
    record.SyncState = Pelkor_AssetState_None;
  }
  status = DropRemoteRow(record, cloudPath, DropCaller::Download);
  if (status < 0) {
    return status;
  }
  if (haveRow) {
    status = m_dbManager->DeleteLocalFile(localRow);
    if (status < 0) {
      PELKOR_LOG_ERROR("Pelkor_DBManager::DeleteLocalFile() failed for %s, status is %d!",
                       localRow.LocalPath.c_str(), status);
      return status;
    }
  }
  return 0;
}

}  // namespace varen_pelkor
