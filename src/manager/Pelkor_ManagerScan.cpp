// The cloud-folder scan: what changed on the cloud side since the last run becomes remote-file
// rows (additions and changes in state 1, removals of synced files in state 2).
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <boost/algorithm/string/predicate.hpp>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorMessageUtil.h"
#include "PelkorStorageMappingFactory.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {

const char kTemporaryDownloadSuffix[] = ".gstmp";

// The next part of rest up to "\" (removed with it); false when no "\" ends it.
bool TakePart(std::string& rest, std::string& part) {
  size_t end = rest.find(kPathSeparator[0]);
  if (end == std::string::npos) {
    return false;
  }
  part = rest.substr(0, end);
  rest.erase(0, end + 1);
  return true;
}

}  // namespace

int Pelkor_Manager::UpdateRemoteFileByFileSystem() {
  m_scanWriteFailure = WriteFailure();
  // One file is one item of the group: the writes of a few files are committed together.
  Pelkor_DBManager::Group group(m_dbManager);
  m_scanGroup = &group;
  m_scanItems.clear();
  m_scanItemsBase = 0;
  m_scanListed.clear();
  m_scanListedFolders.clear();
  int status = AddTaskForRemoteAddedFiles();
  if (status < 0) {
    PELKOR_LOG_ERROR("AddTaskForRemoteAddedFiles() failed, status is %d!", status);
    EndScanGroup();
    return status;
  }
  status = AddTaskForRemoteRemovedFiles();
  EndScanGroup();
  m_scanListed.clear();
  m_scanListedFolders.clear();
  if (status < 0) {
    PELKOR_LOG_ERROR("AddTaskForRemoteRemovedFiles() failed, status is %d!", status);
    return status;
  }
  return 0;
}

void Pelkor_Manager::EndScanItem(const std::string& relativePath) {
  if (m_scanGroup == nullptr) {
    return;
  }
  // Only the files whose writes are not committed yet can still be lost.
  const size_t oldest = m_scanGroup->OldestPending();
  if (oldest == Pelkor_DBManager::Group::kNone) {
    m_scanItemsBase += m_scanItems.size();
    m_scanItems.clear();
  } else if (oldest > m_scanItemsBase) {
    m_scanItems.erase(m_scanItems.begin(), m_scanItems.begin() + (oldest - m_scanItemsBase));
    m_scanItemsBase = oldest;
  }
  m_scanItems.push_back(relativePath);
  std::vector<size_t> lost;
  NoteLostScanItems(m_scanGroup->ItemDone(m_scanItemsBase + m_scanItems.size() - 1, &lost), lost);
}

void Pelkor_Manager::NoteLostScanItems(int status, const std::vector<size_t>& lost) {
  for (size_t id : lost) {
    if (id < m_scanItemsBase || id - m_scanItemsBase >= m_scanItems.size()) {
      continue;
    }
    const std::string& path = m_scanItems[id - m_scanItemsBase];
    PELKOR_LOG_ERROR("The scan's record of \"%s\" was lost, status is %d!", path.c_str(), status);
    m_scanWriteFailure.Add(status, path);
  }
}

void Pelkor_Manager::EndScanGroup() {
  if (m_scanGroup == nullptr) {
    return;
  }
  std::vector<size_t> lost;
  NoteLostScanItems(m_scanGroup->Commit(&lost), lost);
  m_scanItems.clear();
  m_scanItemsBase = 0;
  m_scanGroup = nullptr;
}

int Pelkor_Manager::AddTaskForRemoteAddedFiles() {
  // Copies of the open stores: the walk does file and database work for every file, and the
  // receive thread's handlers need the store-list lock meanwhile.
  std::vector<Pelkor_Store> stores;
  {
    boost::lock_guard<boost::mutex> lock(m_storeListMutex);
    for (const Pelkor_Store* store : m_stores) {
      stores.push_back(*store);
    }
  }
  for (Pelkor_Store& store : stores) {
    int status = AddTaskForRemoteAddedFilesForOneStore(&store);
    if (status < 0) {
      PELKOR_LOG_ERROR("AddRemoteAddedFileByStorePath() failed, status is %d!", status);
      return status;
    }
  }
  return 0;
}

int Pelkor_Manager::AddTaskForRemoteAddedFilesForOneStore(Pelkor_Store* store) {
  std::string folder = GetStorePath(store->key);
  // A link in the cloud folder points outside it: nothing is read through one. The store
  // counts as a folder that cannot be listed, so no removals are taken from it either.
  if (!folder.empty() && Pelkor_FileUtility::HasSymbolicLinkBelow(GetCloudFolderPath(), folder)) {
    PELKOR_LOG_WARNING("Store folder \"%s\" lies behind a symbolic link, ignore it!",
                       folder.c_str());
    return FileUtilsErrorToPelkorError(FileUtilsError_BadInput);
  }
  std::vector<std::string> paths;
  std::vector<Pelkor_FileUtility::Listed> listed;
  int status =
      FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetFileList(folder, paths, true, &listed));
  if (status != 0) {
    PELKOR_LOG_ERROR("GetFileList() failed for \"%s\", status is %d!", folder.c_str(), status);
    return status;
  }
  PELKOR_LOG_INFO("Go through the file system in \"%s\" to find files added by the remote...",
                  folder.c_str());
  m_scanListedFolders.push_back(folder);
  m_scanListed.insert(paths.begin(), paths.end());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // The walk does not enter a linked folder; a link itself is no cloud file either. The walk
    // tells which entries are links.
    if (listed[i].link) {
      PELKOR_LOG_WARNING("\"%s\" is a symbolic link, ignore it!", path.c_str());
      continue;
    }
    Pelkor_SyncFile record;
    status = CreateRemoteFileByRemotePath(path, store, record, &listed[i]);
    if (status < 0) {
      PELKOR_LOG_WARNING("CreateRemoteFileByRemotePath() failed for \"%s\", status is %d!",
                         path.c_str(), status);
      continue;
    }
    status = AddTaskForOneRemoteAddedFile(record);
    if (status < 0) {
      PELKOR_LOG_ERROR("AddTaskForOneRemoteAddedFile() failed for \"%s\", status is %d!",
                       path.c_str(), status);
    }
    EndScanItem(record.RelativePath);
  }
  return 0;
}

int Pelkor_Manager::CreateRemoteFileByRemotePath(const std::string& path, Pelkor_Store* store,
                                                 Pelkor_SyncFile& record,
                                                 const Pelkor_FileUtility::Listed* seen) {
  std::string cloudFolder = GetCloudFolderPath();
  if (cloudFolder.empty() || !Pelkor_FileUtility::BeginWith(path, cloudFolder)) {
    PELKOR_LOG_ERROR("File path %s is not in cloud path %s!", path.c_str(), cloudFolder.c_str());
    return Pelkor_Error_FileMissing;
  }
  // The session id is made when the record is written: most files of a pass are not.
  record.OperationDate = Pelkor_FileUtility::GetCurrentDate();
  record.SyncState = Pelkor_AssetState_Add;
  record.VarenId = m_drumeWorkflow ? m_varenId : GetPluginVarenId();
  record.LocalPath = path;
  std::string longPath;
  if (Pelkor_FileUtility::GetSpecialLongFilePath(path, longPath)) {
    record.LocalPath = longPath;
  }
  record.CloudName = m_cloudName;
  bool folder = false;
  int status = 0;
  if (seen != nullptr && seen->dated) {
    // What the walk read a moment ago, as GetLastModifiedDate would read it now.
    folder = seen->folder;
    record.LastModifiedDate = seen->date;
    if (!seen->folder && !seen->file) {
      status = FileUtilsErrorToPelkorError(FileUtilsError_Missing);
    }
  } else {
    status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(
        record.LocalPath, record.LastModifiedDate, &folder));
  }
  if (status != 0) {
    PELKOR_LOG_ERROR("GetLastModifiedDate() failed for \"%s\", status is %d!",
                     record.LocalPath.c_str(), status);
    return status;
  }
  m_scanDated = record.LocalPath;
  m_scanDatedFolder = folder;
  if (store->requireStorageMapping) {
    return CreateRemoteFileByStorageMappedRemotePath(store, path, record);
  }

  std::string rest = path.substr(cloudFolder.size());
  const char* cpath = path.c_str();
  if (rest.empty() || rest[0] != kPathSeparator[0]) {
    PELKOR_LOG_ERROR("Sept not found after the cloud path, file-path is \"%s\", tempPath is \"%s\"!",
                     cpath, rest.c_str());
    return Pelkor_Error_CloudPathNoSepAfterCloud;
  }
  rest.erase(0, 1);
  if (!TakePart(rest, record.AppId)) {
    PELKOR_LOG_WARNING("Product ID end sept not found, file-path is \"%s\", tempPath is \"%s\"!",
                       cpath, rest.c_str());
    return Pelkor_Error_CloudPathNoSepAfterProduct;
  }
  if (!TakePart(rest, record.AppVersion)) {
    PELKOR_LOG_WARNING("Product version end sept not found, file-path is \"%s\", tempPath is \"%s\"!",
                       cpath, rest.c_str());
    return Pelkor_Error_CloudPathNoSepAfterVersion;
  }
  if (!TakePart(rest, record.StoreName)) {
    PELKOR_LOG_WARNING("Store name end sept not found, file-path is \"%s\", tempPath is \"%s\"!",
                       cpath, rest.c_str());
    return Pelkor_Error_CloudPathNoSepAfterStore;
  }
  if (!TakePart(rest, record.CollectionName)) {
    PELKOR_LOG_WARNING("Collection end sept not found, file-path is \"%s\", tempPath is \"%s\"!",
                       cpath, rest.c_str());
    return Pelkor_Error_CloudPathNoSepAfterCollection;
  }
  if (rest.empty()) {
    return Pelkor_Error_CloudPathNoSepAfterCollection;
  }
  record.RelativePath = rest;
  // The names come from the cloud folder: each must be a plain name before it names a local file.
  if (!IsSafeFileRecord(record)) {
    return Pelkor_Error_InvalidInput;
  }
  return 0;
}

int Pelkor_Manager::CreateRemoteFileByStorageMappedRemotePath(Pelkor_Store* store,
                                                              const std::string& path,
                                                              Pelkor_SyncFile& record) {
  std::unique_ptr<Pelkor_StorageMapping> mapping =
      Pelkor_StorageMappingFactory::GetStorageMapping(GetCloudFolderPath(), store->key);
  if (!mapping) {
    // No mapping for the store's product: the empty path fields make the file be ignored.
    return 0;
  }
  int status = mapping->CreateRemoteFileByRemotePath(path, record);
  if (status < 0) {
    PELKOR_LOG_ERROR("CreateRemoteFileByRemotePath() failed in CreateRemoteFileByStorageMappedRemotePath for remoteFilePath \"%s\", status is %d!",
                     path.c_str(), status);
    return status;
  }
  if (!record.StoreName.empty() && !record.CollectionName.empty() &&
      !record.RelativePath.empty() && !IsSafeFileRecord(record)) {
    return Pelkor_Error_InvalidInput;
  }
  return 0;
}

int Pelkor_Manager::AddTaskForOneRemoteAddedFile(const Pelkor_SyncFile& record) {
  const std::string& path = record.LocalPath;
  // The record of the scan carries the date it read from the cloud file a moment ago.
  std::string cloudDate = record.LastModifiedDate;
  int status = 0;
  if (cloudDate.empty()) {
    status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(path, cloudDate));
  }
  if (status != 0) {
    PELKOR_LOG_ERROR("GetLastModifiedDate() faield for \"%s\", status is %d!", path.c_str(),
                     status);
    return status;
  }
  if (record.StoreName.empty() || record.CollectionName.empty() || record.RelativePath.empty()) {
    PELKOR_LOG_INFO("Store/Collection/Relative path is empty for the file \"%s\", ignore it!",
                    path.c_str());
    return 0;
  }
  // The file the scan dated a moment ago is known to be a folder or not.
  const bool folder =
      path == m_scanDated ? m_scanDatedFolder : Pelkor_FileUtility::IsDirectory(path);
  m_scanDated.clear();
  if (folder) {
    PELKOR_LOG_INFO("\"%s\" is a directory, ignore it!", path.c_str());
    return 0;
  }
  if (boost::algorithm::ends_with(path, kTemporaryDownloadSuffix)) {
    PELKOR_LOG_INFO("\"%s\" is a temporary file, ignore it!", path.c_str());
    return 0;
  }

  Pelkor_SyncFile remoteRow;
  status = m_dbManager->GetRemoteFileByRemotePath(record, remoteRow);
  if (status == 0) {
    if (remoteRow.SyncState == Pelkor_AssetState_Remove) {
      PELKOR_LOG_ERROR("Remote file \"%s\" exists in the cloud folder, but it is in \"removed\" state in remote file table!",
                       path.c_str());
      remoteRow.LastModifiedDate = cloudDate;
      remoteRow.OperationDate = Pelkor_FileUtility::GetCurrentDate();
      remoteRow.SyncState = Pelkor_AssetState_Add;
      status = m_dbManager->UpdateRemoteFileByRemoteFile(remoteRow);
      if (status < 0) {
        PELKOR_LOG_ERROR("UpdateRemoteFileByRemoteFile() failed for \"%s\", status is %d!",
                         path.c_str(), status);
        m_scanWriteFailure.Add(status, record.RelativePath);
        return status;
      }
    }
    return 0;
  }
  if (status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetRemoteFileByRemotePath() failed for \"%s\", status is %d!", path.c_str(),
                     status);
    return status;
  }

  std::string localPath;
  status = m_dbManager->GetLocalPathByRemotePath(record, localPath);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetLocalPathByRemotePath() failed for \"%s\", status is %d!", path.c_str(),
                     status);
    return status;
  }
  // The date is read when the local file exists (a missing one gives -3).
  std::string localDate;
  const bool localExists = Pelkor_FileUtility::GetLastModifiedDate(localPath, localDate) !=
                           FileUtilsError_BadInput;
  if (localExists && Pelkor_FileUtility::FileDateCompare(localDate, cloudDate) == 0) {
    return 0;
  }

  Pelkor_SyncFile localRow;
  status = m_dbManager->GetLocalFileByRemotePath(record, localRow);
  if (status != 0 && status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetLocalFileByRemotePath() failed for \"%s\", status is %d!", path.c_str(),
                     status);
    return status;
  }
  if (status == 0 && localExists &&
      Pelkor_FileUtility::FileDateCompare(cloudDate, localRow.LastModifiedDate) == 0 &&
      Pelkor_FileUtility::FileDateCompare(localDate, localRow.OperationDate) == 1 &&
      localRow.SyncState == Pelkor_AssetState_None) {
    return 0;  // the cloud copy is the one this library put there
  }

  Pelkor_SyncFile addition = record;
  if (addition.SessionId.empty()) {
    addition.SessionId = Pelkor_MessageUtil::GenerateUUID();
  }
  addition.LastModifiedDate = cloudDate;
  addition.OperationDate = Pelkor_FileUtility::GetCurrentDate();
  addition.SyncState = Pelkor_AssetState_Add;
  m_dbManager->DeleteRemoteFile(addition);
  status = m_dbManager->InsertEntryIntoRemoteFileTable(addition);
  if (status < 0) {
    PELKOR_LOG_ERROR("AddRemoteFile() failed for \"%s\", status is %d!", path.c_str(), status);
    m_scanWriteFailure.Add(status, record.RelativePath);
    return status;
  }
  return 0;
}

bool Pelkor_Manager::InCloudFolder(const std::string& cloudPath) {
  const std::string plain =
      cloudPath.compare(0, 4, "\\\\?\\") == 0 ? cloudPath.substr(4) : cloudPath;
  for (const std::string& folder : m_scanListedFolders) {
    if (plain.size() > folder.size() && plain.compare(0, folder.size(), folder) == 0 &&
        plain[folder.size()] == kPathSeparator[0]) {
      return m_scanListed.count(plain) != 0;
    }
  }
  return Pelkor_FileUtility::Exists(cloudPath);
}

int Pelkor_Manager::AddTaskForRemoteRemovedFiles() {
  std::vector<Pelkor_SyncFile> rows;
  int status = m_dbManager->GetAllLocalFileListByState(rows, m_cloudName);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetLocalFileList() failed, status is %d!", status);
    return status;
  }
  PELKOR_LOG_INFO("Go through all \"synced\" local file records to find those removed by the remote...");
  const std::string account = m_drumeWorkflow ? m_varenId : GetPluginVarenId();
  for (const Pelkor_SyncFile& row : rows) {
    // The cloud folder is this account's: another account's files are never in it, and taking
    // them for removals would delete that account's local files at its next download.
    if (!boost::algorithm::iequals(row.VarenId, account)) {
      continue;
    }
    std::string cloudPath;
    if (GetCheckedRemotePath(row, cloudPath) != 0) {
      // A store that is not open here has no place in the cloud folder: nothing can be told
      // about its files.
      PELKOR_LOG_INFO("No cloud path for the local file %s, ignore it!", row.LocalPath.c_str());
      continue;
    }
    if (InCloudFolder(cloudPath)) {
      PELKOR_LOG_INFO("The file %s exists in the remote, ignore it!", cloudPath.c_str());
      continue;
    }
    Pelkor_SyncFile remoteRow;
    status = m_dbManager->GetRemoteFileByRemotePath(row, remoteRow);
    if (status == 0 && remoteRow.SyncState == Pelkor_AssetState_Remove) {
      PELKOR_LOG_INFO("The state of remote file %s in DB is Pelkor_AssetState_Remove, ignore it!",
                      cloudPath.c_str());
      continue;
    }
    if (status == Pelkor_Error_DBNoRow) {
      PELKOR_LOG_ERROR("Remote file \"%s\" does not exist, the local record is \"synced\", but no records in remote file table, bug!",
                       cloudPath.c_str());
    } else if (status == 0) {
      PELKOR_LOG_ERROR("Remote file \"%s\" does not exist, the local record is \"synced\", but the remote records is \"add\", bug!",
                       cloudPath.c_str());
    } else {
      PELKOR_LOG_ERROR("GetRemoteFileByRemotePath() failed for \"%s\", status is %d!",
                       cloudPath.c_str(), status);
      continue;
    }
    Pelkor_SyncFile removal = row;
    removal.SyncState = Pelkor_AssetState_Remove;
    removal.SessionId = Pelkor_MessageUtil::GenerateUUID();
    removal.OperationDate = Pelkor_FileUtility::GetCurrentDate();
    m_dbManager->DeleteRemoteFile(removal);
    status = m_dbManager->InsertEntryIntoRemoteFileTable(removal);
    if (status < 0) {
      PELKOR_LOG_ERROR("AddRemoteFile() failed for \"%s\", status is %d!", cloudPath.c_str(),
                       status);
      m_scanWriteFailure.Add(status, row.RelativePath);
    } else {
      PELKOR_LOG_INFO("Added remote file  \"%s\" to remote file table.", cloudPath.c_str());
    }
    EndScanItem(row.RelativePath);
  }
  return 0;
}

}  // namespace varen_pelkor
