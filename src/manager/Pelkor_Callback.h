// The manager's copy of the host's callback table and the invokers of its entries.
#pragma once

#include <string>
#include <vector>

#include "pelkor/Pelkor.h"

namespace varen_pelkor {

class Pelkor_Callback {
 public:
  Pelkor_Callback() = default;
  virtual ~Pelkor_Callback() = default;
  Pelkor_Callback(const Pelkor_Callback&) = default;
  Pelkor_Callback& operator=(const Pelkor_Callback&) = default;

  // Copies the first six pairs (the seventh stays unset) or all seven.
  void Assign(const Pelkor_CallbackTable& table, bool withMigration);

  // The lists are taken by value: the arrays handed to the host point into these copies, so a
  // host that starts another synchronisation from inside the callback frees nothing it reads.
  void OnCompletion(Pelkor_StoreHandle store, std::vector<std::string> addedOrUpdatedLocally,
                    std::vector<std::string> removedLocally, std::vector<std::string> uploaded,
                    std::vector<std::string> removedRemotely) const;
  void OnError(Pelkor_StoreHandle store, int code, char** texts, int count) const;
  // Convenience form: builds the text array from the list.
  void OnError(Pelkor_StoreHandle store, int code, const std::vector<std::string>& texts) const;
  bool OnNeedSyncing(Pelkor_StoreHandle store, int phase, int isDeletion,
                     const std::string& localPath, const std::string& relativePath) const;
  void OnRemoteChange(const std::string& appId, const std::string& versionKey,
                      const std::string& storeName) const;
  // One round of the conflict question; returns the answer (2 preset, kept when no callback).
  int OnConflict(Pelkor_StoreHandle store, int phase, int isDeletion,
                 const Pelkor_ConflictInfo& info) const;
  void OnProgress(Pelkor_StoreHandle store, int phase, uint64_t total, uint64_t complete) const;
  void OnReadyForMigration() const;

  bool HasCompletion() const { return m_completion != nullptr; }
  bool HasConflict() const { return m_conflict != nullptr; }
  bool HasReadyForMigration() const { return m_readyForMigration != nullptr; }

 private:
  Pelkor_CompletionCallback m_completion = nullptr;
  void* m_completionUserData = nullptr;
  Pelkor_ErrorCallback m_error = nullptr;
  void* m_errorUserData = nullptr;
  Pelkor_RemoteChangeCallback m_remoteChange = nullptr;
  void* m_remoteChangeUserData = nullptr;
  Pelkor_ConflictCallback m_conflict = nullptr;
  void* m_conflictUserData = nullptr;
  Pelkor_ProgressCallback m_progress = nullptr;
  void* m_progressUserData = nullptr;
  Pelkor_NeedSyncingCallback m_needSyncing = nullptr;
  void* m_needSyncingUserData = nullptr;
  Pelkor_ReadyForMigrationCallback m_readyForMigration = nullptr;
  void* m_readyForMigrationUserData = nullptr;
};

}  // namespace varen_pelkor
