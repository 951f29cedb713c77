// The exported functions: thin shells that trace the call, check the pointers, copy the texts,
// call one manager operation and turn every exception into a status code. Paths cross here:
// what a host passes is taken into the library's form, what goes back is in the host's.
#define PELKOR_LOG_SOURCE "PelkorAPI.cpp"

#include <locale>
#include <string>
#include <vector>

#include "PelkorFileUtils.h"
#include "Pelkor_Error.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_HostPaths.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "pelkor/Pelkor.h"

using varen_pelkor::Pelkor_DBManager;
using varen_pelkor::Pelkor_HostPaths;
using varen_pelkor::Pelkor_Logger;
using varen_pelkor::Pelkor_Manager;
using varen_pelkor::Pelkor_Store;
using varen_pelkor::Pelkor_StoreKey;

namespace {

Pelkor_Manager* AsManager(Pelkor_ManagerHandle handle) {
  return static_cast<Pelkor_Manager*>(handle);
}

Pelkor_Store* AsStore(Pelkor_StoreHandle handle) { return static_cast<Pelkor_Store*>(handle); }

std::string TextOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A path the host passed (null counts as empty), in the library's form.
std::string PathFromHost(const char* path) { return Pelkor_HostPaths::FromHost(TextOrEmpty(path)); }

int InvalidInput(const char* function) {
  Pelkor_Logger::LogError(PELKOR_LOG_SOURCE, function, __LINE__, "Invalid input parameter!");
  return Pelkor_Error_InvalidInput;
}

// Runs body; an exception becomes onException after the pattern's log line, attributed to
// the exported function.
template <typename Result, typename Body>
Result Guarded(const char* function, Result onException, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    Pelkor_Logger::LogError(PELKOR_LOG_SOURCE, function, __LINE__, "Exception!: %s", e.what());
  } catch (...) {
    Pelkor_Logger::LogError(PELKOR_LOG_SOURCE, function, __LINE__, "Unknown exception!");
  }
  return onException;
}

// The key of a store handle that is still open, else logged and false.
bool KeyOf(Pelkor_Manager* manager, Pelkor_StoreHandle store, Pelkor_StoreKey& key) {
  return manager->GetListedStoreKey(AsStore(store), key);
}

// Runs call(manager, key) for a store handle that is still open, guarded; -12 otherwise.
template <typename Call>
int WithStoreKey(const char* function, Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                 Call&& call) {
  return Guarded(function, static_cast<int>(Pelkor_Error_Exception), [&]() {
    Pelkor_StoreKey key;
    if (!KeyOf(AsManager(manager), store, key)) {
      return static_cast<int>(Pelkor_Error_NotFound);
    }
    return static_cast<int>(call(AsManager(manager), key));
  });
}

struct ConnectArgs {
  const char* appId;
  const char* appVersion;
  const char* varenId;
  const char* preferencePath;
  const Pelkor_CallbackTable* callbacks;
  const char* userGuid;
  const char* accessToken;
  Pelkor_ManagerHandle* outManager;
  bool drumeWorkflow;
  bool migration;
};

int Connect(const char* function, const ConnectArgs& args) {
  Pelkor_Manager* manager = nullptr;
  try {
    // Character by character, with the process's global locale.
    std::string varenId(args.varenId);
    const std::locale locale;
    for (char& c : varenId) {
      c = std::tolower(c, locale);
    }
    manager = new Pelkor_Manager();
    manager->SetCallbacks(*args.callbacks, args.migration);
    const int status =
        manager->Initialize(args.appId, args.appVersion, varenId, PathFromHost(args.preferencePath),
                            args.drumeWorkflow, TextOrEmpty(args.userGuid),
                            TextOrEmpty(args.accessToken));
    if (status < 0) {
      delete manager;
      return status;
    }
    *args.outManager = manager;
    return status;
  } catch (const std::exception& e) {
    Pelkor_Logger::LogError(PELKOR_LOG_SOURCE, function, __LINE__, "Exception!: %s", e.what());
  } catch (...) {
    Pelkor_Logger::LogError(PELKOR_LOG_SOURCE, function, __LINE__, "Unknown exception!");
  }
  delete manager;
  return Pelkor_Error_Exception;
}

// The batch shells: one call per item, every item's status written. The items' database writes
// are committed together, a few items at a time; items whose writes a failed commit took along
// get its status.
template <typename Call>
int ForEachItem(const char* function, Pelkor_Manager* manager, Pelkor_FileItem* items, int count,
                Call&& call) {
  return Guarded(function, static_cast<int>(Pelkor_Error_Exception), [&]() {
    Pelkor_DBManager::Group group(manager->GetDBManager());
    int result = 0;
    std::vector<size_t> lost;
    auto failLost = [&](int status) {
      for (size_t j : lost) {
        if (items[j].result == 0) {
          items[j].result = status;
        }
      }
      result = Pelkor_Error_SomeItemsFailed;
    };
    for (int i = 0; i < count; ++i) {
      Pelkor_FileItem& item = items[i];
      // The host must pass a local path; an item without one fails alone.
      const int status = item.localPath == nullptr
                             ? static_cast<int>(Pelkor_Error_InvalidInput)
                             : call(PathFromHost(item.localPath), PathFromHost(item.relativePath));
      item.result = status;
      if (status != 0) {
        result = Pelkor_Error_SomeItemsFailed;
      }
      const int lostStatus = group.ItemDone(static_cast<size_t>(i), &lost);
      if (lostStatus != 0) {
        failLost(lostStatus);
      }
    }
    const int lostStatus = group.Commit(&lost);
    if (lostStatus != 0) {
      failLost(lostStatus);
    }
    return result;
  });
}

}  // namespace

extern "C" {

int Pelkor_GetVersion(void) { return 1; }

int Pelkor_Connect(const char* inAppId, const char* inAppVersion, const char* inVarenId,
                   const char* inPreferencePath, void* inReserved,
                   const Pelkor_CallbackTable* inCallbacks, Pelkor_ManagerHandle* outManager,
                   bool inDrumeWorkflow) {
  if (inAppId == nullptr || inAppVersion == nullptr || inVarenId == nullptr ||
      inPreferencePath == nullptr || inReserved == nullptr || inCallbacks == nullptr ||
      outManager == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_Connect() called, inAppId: %s, inAppVersion: %s, inVarenId: %s, inPreferencePath: %s",
                  inAppId, inAppVersion, inVarenId, inPreferencePath);
  return Connect(__FUNCTION__, {inAppId, inAppVersion, inVarenId, inPreferencePath, inCallbacks,
                                "", "", outManager, inDrumeWorkflow, false});
}

int Pelkor_Connect2(const char* inAppId, const char* inAppVersion, const char* inVarenId,
                    const char* inPreferencePath, void* inReserved,
                    const Pelkor_CallbackTable* inCallbacks, const char* inUserGuid,
                    const char* inAccessToken, Pelkor_ManagerHandle* outManager,
                    bool inDrumeWorkflow) {
  if (inAppId == nullptr || inAppVersion == nullptr || inVarenId == nullptr ||
      inPreferencePath == nullptr || inReserved == nullptr || inCallbacks == nullptr ||
      inUserGuid == nullptr || inAccessToken == nullptr || outManager == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_Connect2() called, inAppId: %s, inAppVersion: %s, inVarenId: %s, inPreferencePath: %s, inUserGuid: %s",
                  inAppId, inAppVersion, inVarenId, inPreferencePath, inUserGuid);
  return Connect(__FUNCTION__, {inAppId, inAppVersion, inVarenId, inPreferencePath, inCallbacks,
                                inUserGuid, inAccessToken, outManager, inDrumeWorkflow, false});
}

int Pelkor_ConnectWithMigration(const char* inAppId, const char* inAppVersion,
                                const char* inVarenId, const char* inPreferencePath,
                                void* inReserved, const Pelkor_CallbackTable* inCallbacks,
                                const char* inUserGuid, const char* inAccessToken,
                                Pelkor_ManagerHandle* outManager, bool inDrumeWorkflow) {
  if (inAppId == nullptr || inAppVersion == nullptr || inVarenId == nullptr ||
      inPreferencePath == nullptr || inReserved == nullptr || inCallbacks == nullptr ||
      inUserGuid == nullptr || inAccessToken == nullptr || outManager == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_ConnectWithMigration() called, inAppId: %s, inAppVersion: %s, inVarenId: %s, inPreferencePath: %s, inUserGuid: %s",
                  inAppId, inAppVersion, inVarenId, inPreferencePath, inUserGuid);
  return Connect(__FUNCTION__, {inAppId, inAppVersion, inVarenId, inPreferencePath, inCallbacks,
                                inUserGuid, inAccessToken, outManager, inDrumeWorkflow, true});
}

int Pelkor_Disconnect(Pelkor_ManagerHandle manager) {
  PELKOR_LOG_INFO("Pelkor_Disconnect() called");
  if (manager == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  return Guarded(__FUNCTION__, static_cast<int>(Pelkor_Error_Exception), [&]() {
    Pelkor_Manager* m = AsManager(manager);
    m->RemoveAllStores();
    const int status = m->Terminate();
    if (status < 0) {
      // The manager stays in service; the host may disconnect again.
      return status;
    }
    delete m;
    return 0;
  });
}

int Pelkor_OpenStore(Pelkor_ManagerHandle manager, const char* inAppId, const char* inAppVersion,
                     const char* inStoreName, bool inRequireStorageMapping,
                     Pelkor_StoreHandle* outStore) {
  if (manager == nullptr || inAppId == nullptr || inAppVersion == nullptr ||
      inStoreName == nullptr || outStore == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_OpenStore() called, inAppId: %s, inAppVersion: %s, inStoreName: %s, inRequireStorageMapping: %d",
                  inAppId, inAppVersion, inStoreName, inRequireStorageMapping ? 1 : 0);
  return Guarded(__FUNCTION__, static_cast<int>(Pelkor_Error_Exception), [&]() {
    Pelkor_Store* store = nullptr;
    const int status = AsManager(manager)->OpenStore(inAppId, inAppVersion, inStoreName,
                                                     inRequireStorageMapping, &store);
    if (store != nullptr) {
      *outStore = store;
    }
    return status;
  });
}

int Pelkor_CloseStore(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store) {
  PELKOR_LOG_INFO("Pelkor_CloseStore() called");
  if (manager == nullptr || store == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  // The manager's close handles its own failures by status.
  return AsManager(manager)->CloseStore(AsStore(store));
}

int Pelkor_GetStoreLocalPath(Pelkor_ManagerHandle manager, const char* inAppId,
                             const char* inAppVersion, const char* inStoreName, char* outBuffer,
                             unsigned int inBufferLength) {
  if (manager == nullptr || inAppId == nullptr || inAppVersion == nullptr ||
      inStoreName == nullptr || outBuffer == nullptr || inBufferLength == 0) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_GetStoreLocalPath() called, inAppId: %s, inAppVersion: %s, inStoreName: %s",
                  inAppId, inAppVersion, inStoreName);
  const char* const function = __FUNCTION__;
  return Guarded(function, static_cast<int>(Pelkor_Error_Exception), [&]() {
    Pelkor_StoreKey key;
    key.appId = inAppId;
    key.appVersion = inAppVersion;
    key.storeName = inStoreName;
    const std::string path = Pelkor_HostPaths::ToHost(AsManager(manager)->GetStorePath(key));
    if (path.empty()) {
      PELKOR_LOG_ERROR_IN(function, "Cloud folder path has not been received yet!");
      return static_cast<int>(Pelkor_Error_CloudFolderUnknown);
    }
    if (inBufferLength < path.size() + 1) {
      return static_cast<int>(Pelkor_Error_BufferTooSmall);
    }
    path.copy(outBuffer, path.size());
    outBuffer[path.size()] = '\0';
    return 0;
  });
}

int Pelkor_GetSyncState(Pelkor_ManagerHandle manager, int* outSyncState) {
  PELKOR_LOG_INFO("Pelkor_GetSyncState() called");
  if (manager == nullptr || outSyncState == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  return Guarded(__FUNCTION__, static_cast<int>(Pelkor_Error_Exception), [&]() {
    *outSyncState =
        AsManager(manager)->IsSyncing() ? Pelkor_SyncState_Running : Pelkor_SyncState_Idle;
    return 0;
  });
}

int Pelkor_SetConflictChoice(Pelkor_ManagerHandle manager, int inConflictPolicy) {
  PELKOR_LOG_INFO("Pelkor_SetConflictChoice() called, inConflictPolicy: %d", inConflictPolicy);
  if (manager == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  AsManager(manager)->SetConflictPolicy(inConflictPolicy);
  return 0;
}

int Pelkor_SetAutoSync(Pelkor_ManagerHandle manager, bool inAutoSync) {
  PELKOR_LOG_INFO("Pelkor_SetAutoSync() called, inAutoSync: %d", inAutoSync ? 1 : 0);
  if (manager == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  AsManager(manager)->SetAutoSync(inAutoSync);
  return 0;
}

bool Pelkor_HasConflicts(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store, int direction) {
  PELKOR_LOG_INFO("Pelkor_HasConflicts() called, direction: %d", direction);
  if (manager == nullptr || store == nullptr) {
    InvalidInput(__FUNCTION__);
    return true;
  }
  return Guarded(__FUNCTION__, true, [&]() {
    Pelkor_StoreKey key;
    if (!KeyOf(AsManager(manager), store, key)) {
      return true;
    }
    return AsManager(manager)->HasConflicts(AsStore(store), direction);
  });
}

int Pelkor_StartSync(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store, int direction) {
  PELKOR_LOG_INFO("Pelkor_StartSync() called, direction: %d", direction);
  if (manager == nullptr || store == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  return WithStoreKey(__FUNCTION__, manager, store, [&](Pelkor_Manager* m, const Pelkor_StoreKey&) {
    return m->Sync(AsStore(store), direction);
  });
}

int Pelkor_StopSync(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store, bool inSignOut) {
  if (manager == nullptr || store == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_StopSync() called");
  Pelkor_Manager* m = AsManager(manager);
  std::string text;
  try {
    int status = m->StopSyncingStore(AsStore(store));
    if (inSignOut) {
      // A sign-out that succeeds does not hide a stop that failed.
      const int signOut = m->UserSignOut();
      if (signOut < 0 || status >= 0) {
        status = signOut;
      }
    }
    return status;
  } catch (const std::exception& e) {
    text = std::string("Exception!: ") + e.what();
  } catch (...) {
    text = "Unknown exception, call PP error handler...!";
  }
  // The host hears of it through its error callback at the end of the run.
  PELKOR_LOG_ERROR("%s", text.c_str());
  m->NotifyError(text, Pelkor_Error_Exception);
  return Pelkor_Error_Exception;
}

int Pelkor_PutFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                   const char* inCollectionName, const char* inLocalPath,
                   const char* inRelativePath) {
  if (manager == nullptr || store == nullptr || inCollectionName == nullptr ||
      inLocalPath == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_PutFile() called, inCollectionName: %s, inLocalPath: %s, inRelativePath: %s ",
                  inCollectionName, inLocalPath, TextOrEmpty(inRelativePath).c_str());
  return WithStoreKey(__FUNCTION__, manager, store, [&](Pelkor_Manager* m, const Pelkor_StoreKey& key) {
    return m->PutFile(key, inCollectionName, PathFromHost(inLocalPath), PathFromHost(inRelativePath));
  });
}

int Pelkor_GetFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                   const char* inCollectionName, const char* inRelativePath,
                   char** outLocalPath) {
  if (manager == nullptr || store == nullptr || inCollectionName == nullptr ||
      inRelativePath == nullptr || outLocalPath == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_GetFile() called, inCollectionName: %s, inRelativePath:%s",
                  inCollectionName, inRelativePath);
  return Guarded(__FUNCTION__, static_cast<int>(Pelkor_Error_Exception), [&]() {
    return AsManager(manager)->GetFile(AsStore(store), inCollectionName,
                                       PathFromHost(inRelativePath));
  });
}

int Pelkor_DeleteFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                      const char* inCollectionName, const char* inLocalPath,
                      const char* inRelativePath) {
  if (manager == nullptr || store == nullptr || inCollectionName == nullptr ||
      inLocalPath == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_DeleteFile() called, inCollectionName: %s, inLocalPath:%s, inRelativePath: %s ",
                  inCollectionName, inLocalPath, TextOrEmpty(inRelativePath).c_str());
  return WithStoreKey(__FUNCTION__, manager, store, [&](Pelkor_Manager* m, const Pelkor_StoreKey& key) {
    return m->DelFile(key, inCollectionName, PathFromHost(inLocalPath), PathFromHost(inRelativePath));
  });
}

int Pelkor_EnableSyncPath(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                          const char* inCollection, const char* inLocalPath,
                          const char* inRelativePath, bool inEnable) {
  if (manager == nullptr || store == nullptr || inCollection == nullptr ||
      inLocalPath == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_EnableSyncPath() called, inCollection: %s, inLocalPath:%s, inRelativePath: %s, inEnable: %d ",
                  inCollection, inLocalPath, TextOrEmpty(inRelativePath).c_str(), inEnable ? 1 : 0);
  const std::string relativePath = PathFromHost(inRelativePath);
  const char* const function = __FUNCTION__;
  return WithStoreKey(function, manager, store, [&](Pelkor_Manager* m, const Pelkor_StoreKey& key) {
    const std::string localPath = PathFromHost(inLocalPath);
    if (!relativePath.empty()) {
      return m->EnableSyncPath(key, inCollection, localPath, relativePath, inEnable);
    }
    std::vector<std::string> entries;
    const int listed = varen_pelkor::Pelkor_FileUtility::GetFileList(localPath, entries, false);
    if (listed != 0) {
      const int status = Pelkor_Manager::FileUtilsErrorToPelkorError(listed);
      PELKOR_LOG_ERROR_IN(function, "GetFileList() failed for localPath \"%s\", status is %d!",
                       localPath.c_str(), status);
      return status;
    }
    int status = 0;
    for (const std::string& entry : entries) {
      const std::string entryRelative =
          entry.size() > localPath.size() + 1 ? entry.substr(localPath.size() + 1) : std::string();
      status = m->EnableSyncPath(key, inCollection, entry, entryRelative, inEnable);
      if (status != 0) {
        PELKOR_LOG_ERROR_IN(function, "EnableSyncPath() failed for collection \"%s\", localPath \"%s\", relativePath \"%s\", inEnable %d, status is %d!",
                         inCollection, entry.c_str(), entryRelative.c_str(), inEnable ? 1 : 0,
                         status);
        return status;
      }
    }
    return status;
  });
}

int Pelkor_SetState(Pelkor_ManagerHandle manager, int inSyncParam, int inSyncState) {
  if (manager == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  PELKOR_LOG_INFO("Pelkor_SetState() called, inSyncParam: %d, inSyncState:%d", inSyncParam,
                  inSyncState);
  return Guarded(__FUNCTION__, static_cast<int>(Pelkor_Error_Exception),
                 [&]() { return AsManager(manager)->SetState(inSyncParam, inSyncState); });
}

bool IsRemoteChanged(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store) {
  if (manager == nullptr || store == nullptr) {
    InvalidInput(__FUNCTION__);
    return false;
  }
  return Guarded(__FUNCTION__, false,
                 [&]() { return AsManager(manager)->IsRemoteChanged(AsStore(store)); });
}

int Pelkor_MarkForUpload(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                         const char* inCollectionName, bool isDelete, Pelkor_FileItem* items,
                         int inFileArrayLength) {
  if (manager == nullptr || store == nullptr || inCollectionName == nullptr || items == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  if (inFileArrayLength <= 0) {
    PELKOR_LOG_ERROR("Invalid array length!");
    return Pelkor_Error_InvalidArrayLength;
  }
  PELKOR_LOG_INFO("Pelkor_Pelkor_MarkForUpload() called, inCollectionName: %s, inFileArrayLength: %d",
                  inCollectionName, inFileArrayLength);
  Pelkor_Manager* m = AsManager(manager);
  Pelkor_StoreKey key;
  if (!KeyOf(m, store, key)) {
    return Pelkor_Error_NotFound;
  }
  const std::string collection = inCollectionName;
  return ForEachItem(__FUNCTION__, m, items, inFileArrayLength,
                     [&](const std::string& localPath, const std::string& relativePath) {
                       return isDelete ? m->DelFile(key, collection, localPath, relativePath)
                                       : m->PutFile(key, collection, localPath, relativePath);
                     });
}

int Pelkor_UnMarkForUpload(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                           const char* inCollectionName, Pelkor_FileItem* items,
                           int inFileArrayLength) {
  if (manager == nullptr || store == nullptr || inCollectionName == nullptr || items == nullptr) {
    return InvalidInput(__FUNCTION__);
  }
  if (inFileArrayLength <= 0) {
    PELKOR_LOG_ERROR("Invalid array length!");
    return Pelkor_Error_InvalidArrayLength;
  }
  PELKOR_LOG_INFO("Pelkor_Pelkor_UnMarkForUpload() called, inCollectionName: %s, inFileArrayLength: %d",
                  inCollectionName, inFileArrayLength);
  Pelkor_Manager* m = AsManager(manager);
  Pelkor_StoreKey key;
  if (!KeyOf(m, store, key)) {
    return Pelkor_Error_NotFound;
  }
  const std::string collection = inCollectionName;
  return ForEachItem(__FUNCTION__, m, items, inFileArrayLength,
                     [&](const std::string& localPath, const std::string& relativePath) {
                       return m->UndoMarkFile(key, collection, localPath, relativePath);
                     });
}

}  // extern "C"
