// Host file marking and the path rules of stores, the cloud folder and the library's folders.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <boost/algorithm/string/predicate.hpp>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorStorageMappingFactory.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "pelkor_os/Os.h"

namespace varen_pelkor {

namespace {

std::string LongForm(const std::string& path) {
  std::string out;
  Pelkor_FileUtility::GetSpecialLongFilePath(path, out);
  return out;
}

const size_t kMaxPathUnits = 260;

}  // namespace

int Pelkor_Manager::FileUtilsErrorToPelkorError(int code) {
  if (code == 0) {
    return Pelkor_Error_Success;
  }
  if (code <= -1 && code >= -10) {
    return -100 + code;
  }
  PELKOR_LOG_ERROR("Unknown error code %d!", code);
  return Pelkor_Error_FileOpFailed;
}

Pelkor_SyncFile Pelkor_Manager::MakeRecord(const Pelkor_StoreKey& key,
                                           const std::string& collection,
                                           const std::string& localPath,
                                           const std::string& relativePath) {
  Pelkor_SyncFile record;
  record.VarenId = m_varenId;
  record.AppId = key.appId;
  record.AppVersion = key.appVersion;
  record.StoreName = key.storeName;
  record.CollectionName = collection;
  record.LocalPath = localPath;
  record.RelativePath = relativePath;
  record.CloudName = m_cloudName;
  return record;
}

// Host texts become parts of paths in the cloud folder: a collection is one component and a
// relative path stays below its collection.
int Pelkor_Manager::CheckHostTexts(const Pelkor_StoreKey& key, const std::string& collection,
                                   const std::string& relativePath) {
  bool ok = PelkorHelper::IsSafeComponent(key.appId) &&
            PelkorHelper::IsSafeComponent(key.appVersion) &&
            PelkorHelper::IsSafeComponent(key.storeName) &&
            (collection.empty() || PelkorHelper::IsSafeComponent(collection)) &&
            PelkorHelper::IsSafeRelativePath(relativePath, true);
  if (!ok) {
    PELKOR_LOG_ERROR("Refused collection \"%s\" or relative path \"%s\"!", collection.c_str(),
                     relativePath.c_str());
    return Pelkor_Error_InvalidInput;
  }
  return 0;
}

int Pelkor_Manager::DeriveRelativePath(const Pelkor_StoreKey& key, const std::string& collection,
                                       const std::string& localPath, std::string& relativePath) {
  Pelkor_SyncFile record = MakeRecord(key, collection, localPath, std::string());
  int status = m_dbManager == nullptr ? Pelkor_Error_DBUnusable
                                      : m_dbManager->GetRemotePathByLocalPath(record, relativePath);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetRemotePathByLocalPath() failed for %s, status is %d!", localPath.c_str(),
                     status);
    return status;
  }
  return CheckHostTexts(key, collection, relativePath);
}

int Pelkor_Manager::ResolveRelativePath(const Pelkor_StoreKey& key, const std::string& collection,
                                        const std::string& longPath,
                                        const std::string& relativePath, bool announce,
                                        std::string& relative) {
  int status = CheckHostTexts(key, collection, relativePath);
  if (status != 0) {
    return status;
  }
  relative = relativePath;
  if (relative.empty()) {
    status = DeriveRelativePath(key, collection, longPath, relative);
    if (status != 0) {
      return status;
    }
    if (announce) {
      PELKOR_LOG_INFO("PP does not set the relative path for \"%s\", construct the relative path to \"%s\"!",
                      longPath.c_str(), relative.c_str());
    }
  }
  return 0;
}

int Pelkor_Manager::RefuseLetterCaseTwin(const Pelkor_SyncFile& record) {
  int collectionId = -1;
  Pelkor_SyncFile row;
  // Nothing is recorded for a collection that does not exist yet.
  if (m_dbManager->GetCollectionId(record, collectionId) != 0 ||
      m_dbManager->GetLocalFileByRemotePath(record, row) != 0) {
    return 0;
  }
  // The row was found by its relative path without regard to letter case.
  const bool relativeTwin = row.RelativePath != record.RelativePath;
  const bool localTwin = row.LocalPath != record.LocalPath &&
                         boost::algorithm::iequals(row.LocalPath, record.LocalPath);
  if (!relativeTwin && !localTwin) {
    return 0;
  }
  PELKOR_LOG_ERROR("Refused %s with relative path \"%s\": it differs only in letter case from the recorded %s with relative path \"%s\"!",
                   record.LocalPath.c_str(), record.RelativePath.c_str(), row.LocalPath.c_str(),
                   row.RelativePath.c_str());
  return Pelkor_Error_InvalidInput;
}

int Pelkor_Manager::WriteMarkKeepingDate(Pelkor_SyncFile& record, bool rowExists) {
  if (rowExists) {
    // The date of the last synchronisation stays the reference for conflict tests.
    Pelkor_SyncFile row;
    int status = m_dbManager->GetLocalFileByRemotePath(record, row);
    if (status == 0) {
      record.LastModifiedDate = row.LastModifiedDate;
    } else if (status != Pelkor_Error_DBNoRow) {
      PELKOR_LOG_ERROR("GetLocalFileByRemotePath() failed for %s, status is %d!",
                       record.LocalPath.c_str(), status);
      return status;
    }
  }
  int status = m_dbManager->AddLocalFile(record);
  if (status < 0) {
    PELKOR_LOG_ERROR("AddLocalFile() failed for %s, status is %d!", record.LocalPath.c_str(),
                     status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::PutFile(const Pelkor_StoreKey& key, const std::string& collection,
                            const std::string& localPath, const std::string& relativePath) {
  std::string longPath = LongForm(localPath);
  if (longPath != localPath) {
    PELKOR_LOG_INFO("The PutFile path is long making it UNC style");
  }
  std::string relative;
  int status = ResolveRelativePath(key, collection, longPath, relativePath, true, relative);
  if (status != 0) {
    return status;
  }
  if (collection.empty() || relative.empty()) {
    PELKOR_LOG_WARNING("Empty collection or relative path, ignore it!");
    return 0;
  }
  // A copy's temporary (perhaps a killed download's leftover) is never a user's file.
  if (Pelkor_FileUtility::IsTemporaryFile(longPath) ||
      Pelkor_FileUtility::IsTemporaryFile(relative)) {
    PELKOR_LOG_WARNING("\"%s\" is a temporary file, ignore it!", longPath.c_str());
    return 0;
  }
  Pelkor_SyncFile record = MakeRecord(key, collection, longPath, relative);
  status = RefuseLetterCaseTwin(record);
  if (status != 0) {
    return status;
  }
  record.SyncState = Pelkor_AssetState_Add;
  record.OperationDate = Pelkor_FileUtility::GetCurrentDate();
  status = FileUtilsErrorToPelkorError(
      Pelkor_FileUtility::GetLastModifiedDate(longPath, record.LastModifiedDate));
  if (status != 0) {
    PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", longPath.c_str(),
                     status);
    return status;
  }
  return WriteMarkKeepingDate(record, m_dbManager->LocalFileExists(record));
}

int Pelkor_Manager::DelFile(const Pelkor_StoreKey& key, const std::string& collection,
                            const std::string& localPath, const std::string& relativePath) {
  std::string longPath = LongForm(localPath);
  if (longPath != localPath) {
    PELKOR_LOG_INFO("The Del File path is long making it UNC style");
  }
  std::string relative;
  int status = ResolveRelativePath(key, collection, longPath, relativePath, false, relative);
  if (status != 0) {
    return status;
  }
  Pelkor_SyncFile record = MakeRecord(key, collection, longPath, relative);
  status = RefuseLetterCaseTwin(record);
  if (status != 0) {
    return status;
  }
  record.SyncState = Pelkor_AssetState_Remove;
  record.OperationDate = Pelkor_FileUtility::GetCurrentDate();
  // Only files the library knows (marked before or downloaded) can be marked as removed.
  if (!m_dbManager->LocalFileExists(record)) {
    return Pelkor_Error_NoLocalRow;
  }
  return WriteMarkKeepingDate(record, true);
}

int Pelkor_Manager::UndoMarkFile(const Pelkor_StoreKey& key, const std::string& collection,
                                 const std::string& localPath, const std::string& relativePath) {
  // The same long-path form as marking, or a long path is looked up in a form never stored.
  std::string longPath = LongForm(localPath);
  std::string relative;
  int status = ResolveRelativePath(key, collection, longPath, relativePath, true, relative);
  if (status != 0) {
    return status;
  }
  if (collection.empty() || relative.empty()) {
    PELKOR_LOG_WARNING("Empty collection or relative path, ignore it!");
    return 0;
  }
  Pelkor_SyncFile record = MakeRecord(key, collection, longPath, relative);
  status = RefuseLetterCaseTwin(record);
  if (status != 0) {
    return status;
  }
  if (!m_dbManager->LocalFileExists(record)) {
    PELKOR_LOG_ERROR("GetLocalFileByRemotePath() failed for %s, status is %d!", longPath.c_str(),
                     Pelkor_Error_DBNoRow);
    return Pelkor_Error_DBNoRow;
  }
  Pelkor_SyncFile row;
  status = m_dbManager->GetLocalFileByRemotePath(record, row);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetLocalFileByRemotePath() failed for %s, status is %d!", longPath.c_str(),
                     status);
    return status;
  }
  status = m_dbManager->DeleteLocalFile(record);
  if (status < 0) {
    PELKOR_LOG_ERROR("AddLocalFile() failed for %s, status is %d!", longPath.c_str(), status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::EnableSyncPath(const Pelkor_StoreKey& key, const std::string& collection,
                                   const std::string& localPath, const std::string& relativePath,
                                   bool enable) {
  std::string longPath = LongForm(localPath);
  if (longPath != localPath) {
    PELKOR_LOG_INFO("The EnableSyncPath path is long making it UNC style");
  }
  int status = CheckHostTexts(key, collection, relativePath);
  if (status != 0) {
    return status;
  }
  if (enable && !Pelkor_FileUtility::Exists(longPath)) {
    status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::MakeDirectory(longPath));
    if (status != 0) {
      PELKOR_LOG_ERROR("MakeDirectory() failed for %s, status is %d!", longPath.c_str(), status);
      return status;
    }
  }
  Pelkor_SyncPath syncPath = MakeRecord(key, collection, localPath, relativePath);
  status = m_dbManager->EnableSyncPath(syncPath, enable);
  if (status < 0) {
    PELKOR_LOG_ERROR("Pelkor_DBManager::EnableSyncPath() failed for %s, status is %d!",
                     localPath.c_str(), status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::GetFile(Pelkor_Store* store, const std::string& collection,
                            const std::string& relativePath) {
  (void)store;
  (void)collection;
  (void)relativePath;
  PELKOR_LOG_ERROR("Not implemented!");
  return 0;
}

std::string Pelkor_Manager::GetStorePath(const Pelkor_StoreKey& key) {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  return GetStorePathUnlocked(key);
}

std::string Pelkor_Manager::GetStorePathUnlocked(const Pelkor_StoreKey& given) {
  Pelkor_StoreKey key = given;
  key.appVersion = PelkorHelper::NormalizeAppVersion(given.appVersion);
  std::string cloudFolder = GetCloudFolderPath();
  if (cloudFolder.empty()) {
    PELKOR_LOG_ERROR("Cloud folder path not found!");
    return std::string();
  }
  Pelkor_Store* store = FindStoreUnlocked(key.appId, key.appVersion, key.storeName);
  if (store != nullptr && store->requireStorageMapping) {
    return GetRemoteStorageMappingPath(key, std::string(), std::string());
  }
  return cloudFolder + kPathSeparator + key.appId + kPathSeparator + key.appVersion +
         kPathSeparator + key.storeName;
}

std::string Pelkor_Manager::GetPathInStore(const Pelkor_StoreKey& key, const std::string& name) {
  return GetStorePath(key) + kPathSeparator + name;
}

std::string Pelkor_Manager::GetRemotePath(const Pelkor_StoreKey& key, const std::string& collection,
                                          const std::string& relativePath) {
  Pelkor_Store* store = nullptr;
  int status = GetStore(key.appId, key.appVersion, key.storeName, &store);
  if (status != 0) {
    PELKOR_LOG_ERROR("GetStore() failed for appId \"%s\", appVersion \"%s\", storeName \"%s\", status is %d!",
                     key.appId.c_str(), key.appVersion.c_str(), key.storeName.c_str(), status);
    return std::string();
  }
  if (IsStorageMappingRequired(store)) {
    std::string mapped = GetRemoteStorageMappingPath(key, collection, relativePath);
    return mapped.empty() ? mapped : LongForm(mapped);
  }
  return LongForm(GetPathInStore(key, collection) + kPathSeparator + relativePath);
}

std::string Pelkor_Manager::GetRemoteStorageMappingPath(const Pelkor_StoreKey& key,
                                                        const std::string& collection,
                                                        const std::string& relativePath) {
  std::unique_ptr<Pelkor_StorageMapping> mapping =
      Pelkor_StorageMappingFactory::GetStorageMapping(GetCloudFolderPath(), key);
  if (!mapping) {
    return std::string();
  }
  std::string path;
  int status = mapping->GetRemotePath(key, collection, relativePath, path);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetRemotePath() failed for appId \"%s\", appVersion \"%s\", storeName \"%s\", collectionName \"%s\", relativePath \"%s\", status is %d!",
                     key.appId.c_str(), key.appVersion.c_str(), key.storeName.c_str(),
                     collection.c_str(), relativePath.c_str(), status);
    return std::string();
  }
  return path;
}

std::string Pelkor_Manager::GetRemotePathForFile(const Pelkor_SyncFile& record) {
  Pelkor_StoreKey key{record.AppId, record.AppVersion, record.StoreName};
  return GetRemotePath(key, record.CollectionName, record.RelativePath);
}

int Pelkor_Manager::CreateSmartCopyTempPath(std::string& path) {
  // The user's GUID comes from the host or the identity library and names a folder. A failed
  // authorisation may look it up again on another thread meanwhile: read under its lock.
  const std::string guid = GetUserGuid();
  std::string name = guid + "_tmp";
  if (!PelkorHelper::IsSafeComponent(name)) {
    PELKOR_LOG_ERROR("Refused user GUID \"%s\" as a folder name!", guid.c_str());
    return Pelkor_Error_PathUnknown;
  }
  path = GetAppDataFolder() + kPathSeparator + name;
  int status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::MakeDirectory(path));
  if (status != 0 && status != Pelkor_Error_FolderExists) {
    return status;
  }
  std::u16string wide;
  if (!Pelkor_FileUtility::Utf8ToWide(path, wide) || wide.size() >= kMaxPathUnits) {
    return Pelkor_Error_PathUnknown;
  }
  if (varen_os::SetHidden(wide) != 0) {
    return Pelkor_Error_HiddenAttrFailed;
  }
  return 0;
}

std::string Pelkor_Manager::GetAppDataFolder() {
  return Pelkor_FileUtility::GetUserHomeFolder() + kPathSeparator + "AppData\\Roaming\\Varen\\" +
         "Pelkor";
}

std::string Pelkor_Manager::GetDBFolderPath() {
  return m_preferencePath + kPathSeparator + "PelkorDB";
}

std::string Pelkor_Manager::GetDBFilePath() {
  return GetDBFolderPath() + kPathSeparator + "PelkorLibrary.db";
}

std::string Pelkor_Manager::GetCloudFolderPath() {
  boost::lock_guard<boost::mutex> lock(m_cloudFolderMutex);
  return m_cloudFolderPath;
}

void Pelkor_Manager::SetCloudFolderPath(const std::string& path) {
  PELKOR_LOG_INFO("Setting m_cloudpath to %s \n", path.c_str());
  boost::lock_guard<boost::mutex> lock(m_cloudFolderMutex);
  m_cloudFolderPath = path;
}

}  // namespace varen_pelkor
