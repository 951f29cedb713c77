// Open stores: the store list, lookups, the remote-changed mark, the active store and the
// stores' folders in the cloud folder.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <algorithm>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

// The caller must hold m_storeListMutex. All three texts are compared exactly, so the version must
// already be in the normalised form that OpenStore puts into the key. The search covers m_stores,
// not m_storeRecords: a record that is still owned but no longer listed is not found, and opening
// its store again makes a second record.
Pelkor_Store* Pelkor_Manager::FindStoreUnlocked(const std::string& appId,
                                                const std::string& versionKey,
                                                const std::string& storeName) {
  for (Pelkor_Store* store : m_stores) {
    if (store->key.appId == appId && store->key.appVersion == versionKey &&
        store->key.storeName == storeName) {
      return store;
    }
  }
  return nullptr;
}

// Handles are compared, never followed: a closed store's handle may point at freed memory.
bool Pelkor_Manager::IsListedUnlocked(const Pelkor_Store* store) const {
  return store != nullptr && std::find(m_stores.begin(), m_stores.end(), store) != m_stores.end();
}

int Pelkor_Manager::OpenStore(const std::string& appId, const std::string& appVersion,
                              const std::string& storeName, bool requireStorageMapping,
                              Pelkor_Store** store) {
  PELKOR_LOG_INFO("Add store, appId \"%s\", appVersion \"%s\", store \"%s\"...", appId.c_str(),
                  appVersion.c_str(), storeName.c_str());
  // Normalising comes before the check and the lookup, so the text that is checked is the one kept
  // in the key, and two spellings with the same normal form share one record.
  std::string versionKey = PelkorHelper::NormalizeAppVersion(appVersion);
  // The three texts name folders in the cloud folder: each must be one plain component.
  if (!PelkorHelper::IsSafeComponent(appId) || !PelkorHelper::IsSafeComponent(versionKey) ||
      !PelkorHelper::IsSafeComponent(storeName)) {
    PELKOR_LOG_ERROR("Refused store name, appId \"%s\", appVersion \"%s\", store \"%s\"!",
                     appId.c_str(), versionKey.c_str(), storeName.c_str());
    return Pelkor_Error_InvalidInput;
  }
  int status = AddStore(appId, versionKey, storeName, requireStorageMapping, store);
  if (status < 0) {
    PELKOR_LOG_ERROR("AddStore() failed for appId \"%s\", appVersion \"%s\", store \"%s\", status is %d!",
                     appId.c_str(), versionKey.c_str(), storeName.c_str(), status);
  }
  return status;
}

// Works in two phases: the record is found or appended under the store-list lock, then the
// observer, callback and announcement calls run with the lock released. When the store is already
// listed, its record is handed back as it is, so the requireStorageMapping given with a repeated
// open has no effect.
int Pelkor_Manager::AddStore(const std::string& appId, const std::string& versionKey,
                             const std::string& storeName, bool requireStorageMapping,
                             Pelkor_Store** store) {
  PELKOR_LOG_INFO("Add store, appId \"%s\", appVersion \"%s\", store \"%s\"...", appId.c_str(),
                  versionKey.c_str(), storeName.c_str());
  Pelkor_Store* record = nullptr;
  bool added = false;
  bool remoteChanged = false;
  try {
    // Search and append under one hold, so two concurrent opens of a store make one record.
    boost::lock_guard<boost::mutex> lock(m_storeListMutex);
    record = FindStoreUnlocked(appId, versionKey, storeName);
    if (record == nullptr) {
      std::unique_ptr<Pelkor_Store> fresh(new Pelkor_Store());
      fresh->key.appId = appId;
      fresh->key.appVersion = versionKey;
      fresh->key.storeName = storeName;
      fresh->requireStorageMapping = requireStorageMapping;
      // A new store starts out marked as changed if the database still holds pending remote files
      // for it, so work left from an earlier run is reported at opening. Without a database
      // manager the mark starts false.
      fresh->remoteChanged =
          m_dbManager != nullptr &&
          m_dbManager->HasPendingRemoteFiles(m_varenId, m_cloudName, fresh->key);
      record = fresh.get();
      // m_storeRecords owns the record and m_stores lists its bare pointer. The record is a
      // separate heap object, so handles stay valid when either container grows.
      m_storeRecords.push_back(std::move(fresh));
      m_stores.push_back(record);
      added = true;
    }
    // Copied while the lock is held, because SetRemoteChangedFlag and ClearAllRemoteChanged write
    // the mark under the same lock.
    remoteChanged = record->remoteChanged;
  } catch (...) {
    PELKOR_LOG_ERROR("Received exception in adding store to the list!");
    if (record == nullptr) {
      return Pelkor_Error_Exception;
    }
  }

  if (!added) {
    PELKOR_LOG_WARNING("Store has been added already, appId \"%s\", appVersion \"%s\", store \"%s\"!",
                       appId.c_str(), versionKey.c_str(), storeName.c_str());
    *store = record;
    // The callback runs after the lock is released. boost::mutex is not recursive, so a host that
    // calls back into a store method from here would otherwise block itself.
    if (remoteChanged) {
      GetCallback().OnRemoteChange(appId, versionKey, storeName);
    }
    return 0;
  }

  // The observer request waits for the sync engine: never under the store-list lock.
  std::string folder = GetStorePath(record->key);
  int status = CreateJobObserver(record);
  if (status < 0) {
    // The store stays listed without an observer; the host still gets its handle.
    PELKOR_LOG_ERROR("CreateJobObserver() failed for %s, status is %d!", folder.c_str(), status);
  }

  Pelkor_Store* found = nullptr;
  // Looked up again because the observer request ran unlocked and another thread may have closed
  // the store meanwhile. In that case the open ends with Pelkor_Error_NotFound and *store is not
  // written.
  status = GetStore(appId, versionKey, storeName, &found);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetStore() failed for appId \"%s\", appVersion \"%s\", store \"%s\", status is %d!",
                     appId.c_str(), versionKey.c_str(), storeName.c_str(), status);
    return status;
  }
  *store = found;
  if (IsRemoteChanged(found)) {
    GetCallback().OnRemoteChange(appId, versionKey, storeName);
  }
  // A failed announcement is only logged: the store is open by now and the caller gets 0.
  if (AnnouncePPOnline() < 0) {
    PELKOR_LOG_ERROR("Failed to announce PP online.");
  }
  return 0;
}

// On a miss *store keeps its old value. The lock protects the search only; the returned handle
// stays usable until RemoveStore frees the record.
int Pelkor_Manager::GetStore(const std::string& appId, const std::string& versionKey,
                             const std::string& storeName, Pelkor_Store** store) {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  Pelkor_Store* found = FindStoreUnlocked(appId, versionKey, storeName);
  if (found == nullptr) {
    return Pelkor_Error_NotFound;
  }
  *store = found;
  return 0;
}

bool Pelkor_Manager::IsStoreOpened(const Pelkor_StoreKey& key) {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  return FindStoreUnlocked(key.appId, key.appVersion, key.storeName) != nullptr;
}

// Turns any exception into an error code, so none reaches the caller. A handle that is not listed,
// such as one closed before, gives 0.
int Pelkor_Manager::CloseStore(Pelkor_Store* store) {
  try {
    PELKOR_LOG_INFO("Pelkor_Manager::CloseStore ...");
    int status = RemoveStore(store);
    if (status < 0) {
      PELKOR_LOG_ERROR("RemoveStore() failed, status is %d!", status);
      return status;
    }
    return 0;
  } catch (...) {
    PELKOR_LOG_ERROR("Unknown exception!");
    return Pelkor_Error_Exception;
  }
}

// Closing takes three steps: unlist the store under the lock, destroy its observer unlocked, then
// take the lock again to free the record. The key and observer id are copied first, so the middle
// step does not need the record.
int Pelkor_Manager::RemoveStore(Pelkor_Store* store) {
  Pelkor_StoreKey key;
  std::string observerId;
  {
    boost::lock_guard<boost::mutex> lock(m_storeListMutex);
    if (!IsListedUnlocked(store)) {
      // The handle may be one closed before: it is compared, never read.
      PELKOR_LOG_WARNING("Store not found for handle %p!", static_cast<void*>(store));
      return 0;
    }
    // The sync thread works on the active store's record: it must not be freed under it.
    bool syncing = false;
    {
      boost::lock_guard<boost::mutex> syncLock(m_syncMutex);
      syncing = m_syncing;
    }
    // Only the active store is refused during a sync; others can be closed while it runs.
    // GetActiveStore takes m_activeStoreMutex inside the store-list lock, and the final step below
    // nests them in the same order. Reversing the order anywhere could deadlock.
    if (syncing && GetActiveStore() == store) {
      PELKOR_LOG_ERROR("Store \"%s\" is being synchronised, stop the sync before closing it!",
                       store->key.storeName.c_str());
      return Pelkor_Error_SyncRunning;
    }
    key = store->key;
    observerId = store->observerId;
    // The find cannot miss, since IsListedUnlocked confirmed the handle under this same hold. Only
    // the list entry goes; m_storeRecords still keeps the record alive.
    m_stores.erase(std::find(m_stores.begin(), m_stores.end(), store));
  }

  // Off the list, nobody else can reach the record; the observer request waits unlocked.
  if (!observerId.empty()) {
    std::string folder = GetStorePath(key);
    // A failure here is logged and the close goes on, so the record is freed either way.
    int status = DestroyJobObserver(observerId);
    if (status < 0) {
      PELKOR_LOG_ERROR("DestroyJobObserver() failed in CloseStore() for %s , status is %d!",
                       "sync.in.request.observer.destroy", status);
    } else {
      PELKOR_LOG_INFO("DestroyJobObserver() called in CloseStore() for %s ", folder.c_str());
    }
  }

  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  {
    boost::lock_guard<boost::mutex> activeLock(m_activeStoreMutex);
    // Cleared before the record is freed, so GetActiveStore does not hand out a pointer to freed
    // memory.
    if (m_activeStore == store) {
      m_activeStore = nullptr;
    }
  }
  m_storeRecords.erase(std::remove_if(m_storeRecords.begin(), m_storeRecords.end(),
                                      [store](const std::unique_ptr<Pelkor_Store>& r) {
                                        return r.get() == store;
                                      }),
                       m_storeRecords.end());
  return 0;
}

void Pelkor_Manager::RemoveAllStores() {
  PELKOR_LOG_INFO("Removing all stores...");
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  // The records stay owned by the manager until it goes; their observers are kept.
  m_stores.clear();
}

// An unlisted or null handle gives false, and the short-circuit keeps it from being dereferenced.
// IsRemoteChanged relies on the same order.
bool Pelkor_Manager::IsStorageMappingRequired(Pelkor_Store* store) {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  return IsListedUnlocked(store) && store->requireStorageMapping;
}

bool Pelkor_Manager::IsRemoteChanged(Pelkor_Store* store) {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  return IsListedUnlocked(store) && store->remoteChanged;
}

void Pelkor_Manager::SetRemoteChangedFlag(Pelkor_Store* store, bool changed) {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  if (IsListedUnlocked(store)) {
    store->remoteChanged = changed;
  }
}

void Pelkor_Manager::SetRemoteChanged(const std::string& appId, const std::string& versionKey,
                                      const std::string& storeName) {
  Pelkor_Store* store = nullptr;
  if (GetStore(appId, versionKey, storeName, &store) != 0) {
    PELKOR_LOG_WARNING("Store has not been opened yet, ignore it. appId \"%s\", appVersion \"%s\", store \"%s\"",
                       appId.c_str(), versionKey.c_str(), storeName.c_str());
    return;
  }
  // The lock was released after GetStore, so the store may have been closed since.
  // SetRemoteChangedFlag checks the list again and then does nothing.
  SetRemoteChangedFlag(store, true);
}

// Resets only the marks in memory. The database rows stay, so a store opened afresh later takes
// its mark from them again.
void Pelkor_Manager::ClearAllRemoteChanged() {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  for (Pelkor_Store* store : m_stores) {
    store->remoteChanged = false;
  }
}

void Pelkor_Manager::SetActiveStore(Pelkor_Store* store) {
  boost::lock_guard<boost::mutex> lock(m_activeStoreMutex);
  m_activeStore = store;
}

Pelkor_Store* Pelkor_Manager::GetActiveStore() {
  boost::lock_guard<boost::mutex> lock(m_activeStoreMutex);
  return m_activeStore;
}

// Returns copies, so callers can walk the keys without the lock while stores are opened or closed.
std::vector<Pelkor_StoreKey> Pelkor_Manager::GetOpenStoreKeys() {
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  std::vector<Pelkor_StoreKey> keys;
  for (Pelkor_Store* store : m_stores) {
    keys.push_back(store->key);
  }
  return keys;
}

// A folder that already exists counts as done, so the call can be repeated. The first failure ends
// the loop: folders made for earlier stores remain, and later stores are not tried.
int Pelkor_Manager::CreateStoreFolder() {
  if (GetCloudFolderPath().empty()) {
    PELKOR_LOG_ERROR("Cloud folder path is empty!");
    return Pelkor_Error_FileMissing;
  }
  boost::lock_guard<boost::mutex> lock(m_storeListMutex);
  for (Pelkor_Store* store : m_stores) {
    std::string folder = GetStorePathUnlocked(store->key);
    if (Pelkor_FileUtility::Exists(folder)) {
      if (Pelkor_FileUtility::IsDirectory(folder)) {
        continue;
      }
      PELKOR_LOG_ERROR("StorePath \"%s\" is not a valid folder!", folder.c_str());
      return Pelkor_Error_FolderExists;
    }
    PELKOR_LOG_INFO("Create store folder \"%s\"...", folder.c_str());
    int status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::MakeDirectory(folder));
    if (status != 0) {
      PELKOR_LOG_ERROR("MakeDirectory() failed for \"%s\", status is %d!", folder.c_str(), status);
      return status;
    }
    PELKOR_LOG_INFO("Create Drume Folder in Ensure Drume Setup with path = %s and cloud Name = %s",
                    folder.c_str(), "In CreateStoreFolder");
  }
  return 0;
}

}  // namespace varen_pelkor
