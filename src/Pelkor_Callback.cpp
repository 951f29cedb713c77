#include "Pelkor_Callback.h"

#include <algorithm>
#include <cstring>

#include "PelkorFileUtils.h"
#include "Pelkor_HostPaths.h"
#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {

// An array of pointers into the texts of the list; empty (null) for an empty list.
std::vector<char*> PointersInto(std::vector<std::string>& list) {
  std::vector<char*> pointers;
  pointers.reserve(list.size());
  for (std::string& text : list) {
    pointers.push_back(&text[0]);
  }
  return pointers;
}

Pelkor_PathList AsPathList(std::vector<char*>& pointers) {
  Pelkor_PathList list;
  list.paths = pointers.empty() ? nullptr : pointers.data();
  list.count = static_cast<int>(pointers.size());
  return list;
}

}  // namespace

void Pelkor_Callback::Assign(const Pelkor_CallbackTable& table, bool withMigration) {
  m_completion = table.completion;
  m_completionUserData = table.completionUserData;
  m_error = table.error;
  m_errorUserData = table.errorUserData;
  m_remoteChange = table.remoteChange;
  m_remoteChangeUserData = table.remoteChangeUserData;
  m_conflict = table.conflict;
  m_conflictUserData = table.conflictUserData;
  m_progress = table.progress;
  m_progressUserData = table.progressUserData;
  m_needSyncing = table.needSyncing;
  m_needSyncingUserData = table.needSyncingUserData;
  m_readyForMigration = withMigration ? table.readyForMigration : nullptr;
  m_readyForMigrationUserData = withMigration ? table.readyForMigrationUserData : nullptr;
}

void Pelkor_Callback::OnCompletion(Pelkor_StoreHandle store,
                                   std::vector<std::string> addedOrUpdatedLocally,
                                   std::vector<std::string> removedLocally,
                                   std::vector<std::string> uploaded,
                                   std::vector<std::string> removedRemotely) const {
  if (m_completion == nullptr) {
    return;
  }
  // The host opens these paths: they go in its own form.
  addedOrUpdatedLocally = Pelkor_HostPaths::ToHost(std::move(addedOrUpdatedLocally));
  removedLocally = Pelkor_HostPaths::ToHost(std::move(removedLocally));
  uploaded = Pelkor_HostPaths::ToHost(std::move(uploaded));
  removedRemotely = Pelkor_HostPaths::ToHost(std::move(removedRemotely));
  std::vector<char*> added = PointersInto(addedOrUpdatedLocally);
  std::vector<char*> removed = PointersInto(removedLocally);
  std::vector<char*> up = PointersInto(uploaded);
  std::vector<char*> remote = PointersInto(removedRemotely);
  Pelkor_CompletionInfo info;
  info.addedOrUpdatedLocally = AsPathList(added);
  info.removedLocally = AsPathList(removed);
  info.uploaded = AsPathList(up);
  info.removedRemotely = AsPathList(remote);
  m_completion(store, &info, m_completionUserData);
}

void Pelkor_Callback::OnError(Pelkor_StoreHandle store, int code, char** texts, int count) const {
  std::vector<std::string> copies;
  for (int i = 0; texts != nullptr && i < count; ++i) {
    copies.emplace_back(texts[i] != nullptr ? texts[i] : "");
  }
  OnError(store, code, copies);
}

void Pelkor_Callback::OnError(Pelkor_StoreHandle store, int code,
                              const std::vector<std::string>& texts) const {
  PELKOR_LOG_INFO("Invoking error callback with error code: %d", code);
  if (m_error == nullptr) {
    return;
  }
  // The paths among the texts go in the host's form.
  std::vector<std::string> copies;
  copies.reserve(texts.size());
  for (const std::string& text : texts) {
    copies.push_back(Pelkor_HostPaths::ErrorTextToHost(text));
  }
  std::vector<char*> pointers = PointersInto(copies);
  m_error(store, code, pointers.empty() ? nullptr : pointers.data(),
          static_cast<int>(pointers.size()), m_errorUserData);
}

bool Pelkor_Callback::OnNeedSyncing(Pelkor_StoreHandle store, int phase, int isDeletion,
                                    const std::string& localPath,
                                    const std::string& relativePath) const {
  std::string path = localPath;
  std::string stripped;
  if (Pelkor_FileUtility::convertUNCtoNormalPath(path, stripped)) {
    PELKOR_LOG_INFO("NeedSyncing Callback had filename as UNC style converting to normal style");
    path = stripped;
  }
  if (m_needSyncing == nullptr) {
    return false;
  }
  PELKOR_LOG_INFO("Call PP's OnNeedSyncing callback!");
  const std::string hostPath = Pelkor_HostPaths::ToHost(path);
  const std::string hostRelativePath = Pelkor_HostPaths::ToHost(relativePath);
  return m_needSyncing(store, phase, isDeletion, hostPath.c_str(), hostRelativePath.c_str(),
                       m_needSyncingUserData);
}

void Pelkor_Callback::OnRemoteChange(const std::string& appId, const std::string& versionKey,
                                     const std::string& storeName) const {
  PELKOR_LOG_INFO("Call PP remote-change callback...");
  if (m_remoteChange != nullptr) {
    m_remoteChange(appId.c_str(), versionKey.c_str(), storeName.c_str(), m_remoteChangeUserData);
  }
}

int Pelkor_Callback::OnConflict(Pelkor_StoreHandle store, int phase, int isDeletion,
                                const Pelkor_ConflictInfo& info) const {
  int answer = Pelkor_ConflictPolicy_KeepLatest;
  if (m_conflict == nullptr) {
    return answer;
  }
  // Buffers of the same sizes, zero-filled, with both paths in the host's form (never longer
  // than the library's).
  std::vector<char> local(Pelkor_ConflictInfo_PathSize, '\0');
  std::vector<char> cloud(Pelkor_ConflictInfo_PathSize, '\0');
  auto hostCopy = [](const char* path, std::vector<char>& buffer) -> char* {
    if (path == nullptr) {
      return nullptr;
    }
    const std::string hostPath = Pelkor_HostPaths::ToHost(path);
    std::memcpy(buffer.data(), hostPath.data(), std::min(hostPath.size(), buffer.size() - 1));
    return buffer.data();
  };
  Pelkor_ConflictInfo hostInfo = info;
  hostInfo.localPath = hostCopy(info.localPath, local);
  hostInfo.cloudPath = hostCopy(info.cloudPath, cloud);
  m_conflict(store, phase, isDeletion, &hostInfo, &answer, m_conflictUserData);
  return answer;
}

void Pelkor_Callback::OnProgress(Pelkor_StoreHandle store, int phase, uint64_t total,
                                 uint64_t complete) const {
  if (m_progress != nullptr) {
    m_progress(store, phase, total, complete, m_progressUserData);
  }
}

void Pelkor_Callback::OnReadyForMigration() const {
  if (m_readyForMigration != nullptr) {
    m_readyForMigration(m_readyForMigrationUserData);
  }
}

}  // namespace varen_pelkor
