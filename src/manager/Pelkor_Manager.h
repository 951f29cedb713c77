// The per-connection object: owns the database, the messaging connection, the stores and the
// synchronisation state, grouped by the lock that guards each group.
//
// Lock order, where locks are taken together: store-list lock, observer lock, job lock;
// store-list lock before online lock; sync-state answer lock before online lock. No lock is
// held while a host callback runs, and nothing waits for a peer's answer while holding the
// store-list lock (the receive thread needs it to deliver that answer).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "PelkorMessageOwner.h"
#include "Pelkor_Callback.h"
#include "Pelkor_CopyWorkers.h"
#include "Pelkor_DBManager.h"
#include "PelkorFileUtils.h"
#include "PelkorMessage.h"
#include "Pelkor_Records.h"
#include "Pelkor_Store.h"
#include "Pelkor_Timing.h"
#include "pelkor/Pelkor.h"

namespace varen_pelkor {

class Pelkor_Message;
class Pelkor_MessageUtil;
struct Pelkor_Product;
class ZIDLibClient;
class Pelkor_Utility_Thread;

extern const char kDefaultCloudName[];  // "00000000-0000-0000-0000-000000000000"

// Of the class, libpelkor.so exports only the constructor, InitDrume and CleanUpDrume.
class Pelkor_Manager : public Pelkor_MessageHandlers {
 public:
  PELKOR_API Pelkor_Manager();
  virtual ~Pelkor_Manager();
  Pelkor_Manager(const Pelkor_Manager&) = delete;
  Pelkor_Manager& operator=(const Pelkor_Manager&) = delete;

  // ---- accessors (copies; fields set at connect, read without a lock) -------------------
  std::string GetVarenId() const override { return m_varenId; }
  std::string GetCloudName() const override { return m_cloudName; }
  std::string GetAppId() const override { return m_appId; }
  std::string GetAppVersion() const override { return m_appVersion; }
  // The job folder, read under the GUID lock: a set-up may compose it anew meanwhile.
  std::string GetDrumeFolder() const override;
  Pelkor_Callback GetCallback() const { return m_callback; }
  void ClearCompletionLists();
  void SetVarenId(const std::string& varenId);

  // ---- host callbacks -------------------------------------------------------------------
  void SetCallbacks(const Pelkor_CallbackTable& table, bool withMigration);
  // Host threads set these while the sync thread (or the receive thread) reads the policy.
  void SetConflictPolicy(int policy) { m_conflictPolicy = policy; }
  int GetConflictPolicy() const { return m_conflictPolicy; }
  void SetAutoSync(bool autoSync) { m_autoSync = autoSync; }
  // The conflict question, asked again while the host answers 3, a bounded number of times.
  // 3 when the information does not fit its buffers or the host never decides.
  int GetUserChoice(Pelkor_Store* store, int phase, int isDeletion, const Pelkor_SyncFile& record);
  static constexpr int kMaxConflictRounds = 32;

  // ---- stores ---------------------------------------------------------------------------
  int OpenStore(const std::string& appId, const std::string& appVersion,
                const std::string& storeName, bool requireStorageMapping, Pelkor_Store** store);
  int AddStore(const std::string& appId, const std::string& versionKey,
               const std::string& storeName, bool requireStorageMapping, Pelkor_Store** store);
  int GetStore(const std::string& appId, const std::string& versionKey,
               const std::string& storeName, Pelkor_Store** store);
  bool IsStoreOpened(const Pelkor_StoreKey& key) override;
  int CloseStore(Pelkor_Store* store);
  int RemoveStore(Pelkor_Store* store);
  void RemoveAllStores();
  bool IsStorageMappingRequired(Pelkor_Store* store);
  bool IsRemoteChanged(Pelkor_Store* store);
  void SetRemoteChangedFlag(Pelkor_Store* store, bool changed);
  void SetRemoteChanged(const std::string& appId, const std::string& versionKey,
                        const std::string& storeName);
  void ClearAllRemoteChanged();
  void SetActiveStore(Pelkor_Store* store);
  Pelkor_Store* GetActiveStore();
  int CreateStoreFolder();
  // A snapshot of the open stores' keys, for callers that must not hold the store-list lock.
  std::vector<Pelkor_StoreKey> GetOpenStoreKeys();

  // ---- file marking and paths -----------------------------------------------------------
  int PutFile(const Pelkor_StoreKey& key, const std::string& collection,
              const std::string& localPath, const std::string& relativePath);
  int DelFile(const Pelkor_StoreKey& key, const std::string& collection,
              const std::string& localPath, const std::string& relativePath);
  int UndoMarkFile(const Pelkor_StoreKey& key, const std::string& collection,
                   const std::string& localPath, const std::string& relativePath);
  int EnableSyncPath(const Pelkor_StoreKey& key, const std::string& collection,
                     const std::string& localPath, const std::string& relativePath, bool enable);
  int GetFile(Pelkor_Store* store, const std::string& collection, const std::string& relativePath);

  // Store folder in the cloud folder; empty while the cloud folder path is unknown. The
  // locked form is for outside callers; the unlocked one for callers holding the list lock.
  std::string GetStorePath(const Pelkor_StoreKey& key);
  std::string GetStorePathUnlocked(const Pelkor_StoreKey& key);
  std::string GetPathInStore(const Pelkor_StoreKey& key, const std::string& name);
  std::string GetRemotePath(const Pelkor_StoreKey& key, const std::string& collection,
                            const std::string& relativePath);
  std::string GetRemoteStorageMappingPath(const Pelkor_StoreKey& key,
                                          const std::string& collection,
                                          const std::string& relativePath);
  std::string GetRemotePathForFile(const Pelkor_SyncFile& record) override;
  int CreateSmartCopyTempPath(std::string& path);
  std::string GetAppDataFolder();
  std::string GetDBFolderPath();
  std::string GetDBFilePath();
  std::string GetCloudFolderPath();
  void SetCloudFolderPath(const std::string& path);
  // The file utilities' codes: -1..-10 become -101..-110; anything else is logged and is -101.
  static int FileUtilsErrorToPelkorError(int code);
  int MapFileUtilsError(int code) override { return FileUtilsErrorToPelkorError(code); }

  // ---- error reporting ------------------------------------------------------------------
  void NotifyError(const std::string& text, int code);
  bool NotifyError(const std::string& text, std::vector<Pelkor_RemoteFileEntry>& fileErrors);
  int GetLocalPathfromCacheFilePath(const std::string& path, std::string& localPath);
  bool BuildFileErrorXml(std::vector<std::string>& texts);
  void GetPendingError(std::vector<std::string>& texts, int& code);
  // One per-file error text: the four elements type, code, description and path.
  static std::string FileErrorXml(const std::string& type, const std::string& code,
                                  const std::string& description, const std::string& path);

  // ---- upload waitlist (the part error reporting needs) ---------------------------------
  // Erases the first entry whose path equals cloudPath (letter case aside) from the waitlist,
  // else from the error list; true when one was erased.
  bool searchRemoteFileListForMatch(const std::string& cloudPath);
  void AddToWaitlist(const Pelkor_RemoteFileEntry& entry);
  void AddToErrorList(const Pelkor_RemoteFileEntry& entry);
  size_t WaitlistSize();
  size_t ErrorListSize();

  // ---- peers: the sync-engine observer of a store and the plug-in announcement ----------
  int CreateJobObserver(Pelkor_Store* store);
  int DestroyJobObserver(const std::string& observerId);
  int AnnouncePPOnline();

  // ---- synchronisation: driver, cloud-folder scan, download and upload legs, file events --
  // Driver. One run at a time per manager; a conflict-detecting pass counts as one too.
  int Sync(Pelkor_Store* store, int direction);
  bool HasConflicts(Pelkor_Store* store, int direction);
  static bool SyncImpl(Pelkor_Manager* manager, Pelkor_Store* store, int direction,
                       bool detectOnly);
  int StopSync();
  int StopSyncingStore(Pelkor_Store* store);
  bool IsSyncing();
  void SetSyncing(bool syncing);
  int GetSyncDirection();
  // Copies of the four completion lists: local added, uploaded, local removed, remote removed.
  void GetCompletionLists(std::vector<std::string>& localAdded, std::vector<std::string>& uploaded,
                          std::vector<std::string>& localRemoved,
                          std::vector<std::string>& remoteRemoved);

  // Cloud-folder scan.
  int UpdateRemoteFileByFileSystem();
  int AddTaskForRemoteAddedFiles();
  int AddTaskForRemoteAddedFilesForOneStore(Pelkor_Store* store);
  int AddTaskForOneRemoteAddedFile(const Pelkor_SyncFile& record);
  int AddTaskForRemoteRemovedFiles();
  // seen: what the walk that listed the path saw of it, used instead of reading it again.
  int CreateRemoteFileByRemotePath(const std::string& path, Pelkor_Store* store,
                                   Pelkor_SyncFile& record,
                                   const Pelkor_FileUtility::Listed* seen = nullptr);
  int CreateRemoteFileByStorageMappedRemotePath(Pelkor_Store* store, const std::string& path,
                                                Pelkor_SyncFile& record);

  // Download leg.
  int SyncToLocal(Pelkor_Store* store, bool detectOnly);
  bool NeedSyncingToLocal(Pelkor_Store* store, int isDeletion, const Pelkor_SyncFile& record);
  int SyncOneFileToLocal(Pelkor_Store* store, Pelkor_SyncFile& record, bool detectOnly);
  int SyncAddOneFileToLocal(Pelkor_Store* store, Pelkor_SyncFile& record, bool detectOnly);
  int SyncRemoveOneFileFromLocal(Pelkor_Store* store, Pelkor_SyncFile& record, bool detectOnly);
  void UpdateProgress(Pelkor_Store* store, int phase, int total, int complete, bool detectOnly);
  // The conflict question when a deletion is involved, where "keep the newer" is refused: asked
  // again a bounded number of times; kConflictUnresolved when the answer stays 2.
  int GetDeletionChoice(Pelkor_Store* store, int phase, int isDeletion,
                        const Pelkor_SyncFile& record, const char* askAgainText);
  static constexpr int kConflictUnresolved = -1;

  // Upload leg and the waitlist.
  int SyncToRemote(Pelkor_Store* store, bool detectOnly);
  int SyncOneFileToRemote(Pelkor_Store* store, Pelkor_SyncFile& record, int total, int& done,
                          int& handled, bool detectOnly);
  int SyncAddOneFileToRemote(Pelkor_Store* store, Pelkor_SyncFile& record, int total, int& done,
                             int& handled, bool detectOnly);
  int SyncRemoveOneFileFromRemote(Pelkor_Store* store, Pelkor_SyncFile& record, int total,
                                  int& done, int& handled, bool detectOnly);
  void AddRemoteFilePath(const std::string& path, int operation);
  bool UpdateRemoteFileList(const std::string& path, bool remove, const std::string& errorType,
                            const std::string& errorCode);
  bool FindWaitlistEntryByFolder(const std::string& path, Pelkor_RemoteFileEntry& entry);
  void RemoveWaitlistEntry(const std::string& path);
  void ClearWaitlist();
  size_t GetWaitlistSize();
  // Entries in error for more than 120 second-steps move to the error list; moved, when given,
  // receives copies of them.
  void ScavengeRemoteFilePath(std::vector<Pelkor_RemoteFileEntry>* moved = nullptr);
  void AddFileStatus(const std::string& path, const std::string& errorCode,
                     const std::string& errorType);
  bool FindFileStatus(const std::string& path, Pelkor_RemoteFileEntry& entry, bool remove);
  static constexpr int kErrorAgeSteps = 120;
  static constexpr int kIdleWaitAfterUploadSeconds = 45;

  // File events from the peers (receive thread).
  int OnPPAddFileCompleted(const Pelkor_SyncFile& record) override;
  int OnPPDeleteFileCompleted(const Pelkor_SyncFile& record) override;
  int OnDrumeFileErrorNotification(const Pelkor_SyncFile& record, const std::string& errorType,
                                   const std::string& errorCode,
                                   const std::string& operation) override;
  int OnLocalFileOverwritten(const Pelkor_SyncFile& record,
                             const Pelkor_SyncFile& moveTarget) override;
  int OnPluginAddFile(const Pelkor_SyncFile& record) override;
  int OnPluginDeleteFile(const Pelkor_SyncFile& record) override;
  int SendPluginAddFileCompleted(const Pelkor_SyncFile& record);
  int SendPluginDeleteFileCompleted(const Pelkor_SyncFile& record);

  // ---- sync-engine job: requests, set-up and tear-down, authorisation, job status --------
  // Requests to the sync engine. Each sends one message to "KEVO" and, but for the ping, waits
  // up to 20 one-second steps for the flag its answer sets. 0 or a negative status: -204 when
  // it could not be sent, -16 when no answer came in time.
  int CheckJobStatus();
  int CheckAuthStatusFromDrume();
  int SendUserAuthorization();
  int ConfigureJob();
  int EnableJob();
  // action: "refreshjournal", "restoreFiles" or "recommence" (exact); -518 for any other.
  int RestartJob(std::string action);
  int SendAppPing();
  // Waits on condition (whose mutex guards flag) until flag is set or `seconds` one-second
  // steps have passed: 0 when set, else -16. An answer for another request waking the
  // condition does not shorten the wait. Thread interruption passes through.
  int WaitforDrumeResponse(boost::mutex& mutex, boost::condition_variable& condition,
                           const std::string& label, const bool& flag, unsigned seconds);
  static constexpr unsigned kDrumeResponseSeconds = 20;

  // Job set-up and tear-down.
  int EnsureKevoRunning();
  int EnsureDrumeSetup();
  PELKOR_API int InitDrume();
  PELKOR_API int CleanUpDrume();
  int CreateJobObservers();
  int DestroyJobObservers();
  int DestroyJob();
  int TryForIdleState();
  void SetPendingObserver(const std::string& requestId, Pelkor_Store* store);
  void ClearPendingObserver();

  // Authorisation of the user with the sync engine.
  int GetUserGUID();
  void SetUserAuthorized(bool authorized, bool answered);
  bool IsUserAuthorized();
  void SetAuthErrorCode(int code);
  int GetAuthErrorCode();
  void notifyCanUpdate();
  void ErrorOutWithAuthFail();
  int InitZIDLibClient();
  int GetCommonZIDLibPath(std::string& path);

  // Answers and notifications of the sync engine. On the receive thread:
  void HandleAuthStatusMsg(const Pelkor_Message& message) override;
  void HandleUserAuthorizationResponseMsg(const Pelkor_Message& message) override;
  void HandleCreateObserverResponseMsg(const Pelkor_Message& message) override;
  void HandleKevoShutdownMsg() override;
  // The job-request answers: the flag is set on "success", every job waiter is woken.
  void HandleCreateJobResponseMsg(const Pelkor_Message& message);
  void HandleDestroyObserverResponseMsg(const Pelkor_Message& message);
  void HandleEnableJobResponseMsg(const Pelkor_Message& message);
  void HandleJobDisabledResponseMsg(const Pelkor_Message& message);
  void HandleJobDestroyedResponseMsg(const Pelkor_Message& message);
  void HandleJobRestartResponse(const Pelkor_Message& message);
  // On an auxiliary thread (they send and wait themselves):
  void HandleCanUpdateAuthResponse(const Pelkor_Message& message);
  void HandleAuthFailedBroadcastMsg(const Pelkor_Message& message);
  void HandleKevoStartedUpMsg();
  void HandleJobStatusMsg(const Pelkor_Message& message);
  void SetStatesAfterStatusReceived(const Pelkor_Message& message);

  void clearStoreObserverDetails();
  int processIdleState();
  static int DrumeErrorToPelkorError(const std::string& errorType);
  // The set that runs the auxiliary handlers; the receive dispatch hands messages to it.
  Pelkor_Utility_Thread* GetAuxThreads() { return m_auxThreads; }
  bool RunInAuxThread(int kind, const Pelkor_Message& message) override;

  // Job flags and states, each under its own lock.
  void SetJobCreated(bool value) override;
  bool IsJobCreated();
  void SetJobEnabled(bool value) override;
  bool IsJobEnabled();
  void SetJobRestarted(bool value) override;
  bool IsJobRestarted();
  void SetJobDisabled() override;
  void SetJobDestroyed() override;
  void SetObserverCreated(bool value);
  void SetObserverDestroyed(bool value) override;
  void SetJobIdle(bool value);
  bool IsJobIdle();
  void SetJobStates(const std::string& major, const std::string& minor);
  void GetJobStates(std::string& major, std::string& minor);
  void SetStateChangeNeeded(bool value);
  bool IsStateChangeNeeded();
  void SetNewJobConfigured(bool value);
  bool IsNewJobConfigured();
  void ClearMigrationReadyPending();
  bool IsMigrationReadyPending();
  // The stop-sync countdown runs from a "stopped" job status to the next status with another
  // major state; its start is a steady-clock time (never the wall clock).
  void initCountdownToStopSync();
  void resetStopSyncCountDown();
  bool GetStopSyncCountDown(std::chrono::steady_clock::time_point& start);
  // A running countdown that started at `start` (initCountdownToStopSync takes the present);
  // tests start one in the past to reach the limit without waiting for it.
  void SetStopSyncCountDownStart(std::chrono::steady_clock::time_point start);

  // The user GUID, the job's names and folder, read under the GUID lock where they can change.
  std::string GetUserGuid();
  std::string GetJobName();

  // Tests and tools: a messaging connection made by the caller, owned by the manager from
  // here on (terminated and deleted when the manager goes); the access token a host passes at
  // connect.
  void AdoptMessageUtil(Pelkor_MessageUtil* util) { m_messageUtil = util; }
  void SetHostAccessToken(const std::string& token) { m_accessTokenFromHost = token; }

  // ---- connecting, plug-in and application-manager handshake, keep-alive, receiving ------
  // Connecting and disconnecting. Initialize is the real connect (logger, database folder and
  // database, messaging, the sync-engine job in the Drume workflow, keep-alive); its status
  // is the database's (1 for a new database) or the first failure.
  int Initialize(const std::string& appId, const std::string& appVersion,
                 const std::string& varenId, const std::string& preferencePath,
                 bool drumeWorkflow, const std::string& userGuid,
                 const std::string& accessToken);
  int InitFileSystem();
  // The sync service's protocol version as the registry holds it ("KevoProtocolVersion"), 0
  // when unset. Read at connect; the requests are always made in version 20 whatever it holds.
  int readKevoProtocolVersion();
  int GetProtocolVersion() const { return m_protocolVersion; }
  // Ordered shut-down before destruction; fails only when the sync-engine clean-up fails.
  int Terminate();
  int UserSignOut();
  // The key of a store handle the host holds, only while the store is listed: a closed
  // handle is compared, never read.
  bool GetListedStoreKey(Pelkor_Store* store, Pelkor_StoreKey& key);
  bool IsDrumeWorkflow() const override { return m_drumeWorkflow; }
  bool IsMigration() const { return m_migration; }
  Pelkor_MessageUtil* GetMessageUtil() { return m_messageUtil; }

  // Account ids: ours and the one the plug-in announced; they match when equal and not empty.
  void SetKestvaneVarenId(const std::string& varenId);
  std::string GetKestvaneVarenId();
  bool IsVarenIdMatched();

  // Messages to the plug-in ("KEVO") and the application manager ("Ruvo"): 0 or the send's
  // failure.
  int AnnouncePPOffline();
  int AskForRemoteTasks();
  int AskSyncState();
  int RequestEnableSync();
  // Waits up to 20 second-steps for the running flag; the caller reads the flag after.
  void WaitForKestvaneOnline();
  // Only (0, 0), switch file sync on, is handled: 0, -354, -355, -16 or a launch failure.
  int SetState(int syncParam, int syncState);
  bool IsSyncOn();
  void SetSyncOn(bool syncOn);
  void NotifySyncStateResponse();
  bool IsTasksSentOut();
  void SetTasksSentOut(bool sent);

  // Handlers of the plug-in's and the application manager's messages (receive thread).
  int OnPluginOnline(const Pelkor_Message& message) override;
  int OnPluginOffline() override;
  void OnTaskSentOut(const Pelkor_Message& message) override;
  void OnAskSyncStateResponse(const Pelkor_Message& message) override;
  void OnEnableSyncResponse(const Pelkor_Message& message) override;
  bool IsKnownByPlugin(const std::vector<Pelkor_Product>& products);

  // Keep-alive: the peer's online state, counted down by the keep-alive thread's ticks.
  void SetKestvaneRunning(bool running, bool syncOn) override;
  bool IsKestvaneRunning() override;
  int GetOfflineTimeout();
  void UpdateKestvaneState();
  void checkSyncStop();
  int StartTimer();
  int StopTimer();
  static void KeepAliveImpl(Pelkor_Manager* manager);

  // Receiving: every validated message from the messaging connection, dispatched by type.
  void OnMorvixMessage(const Pelkor_ReceivedMessage& message) override;
  // Wakes every sender waiting for a sync-engine answer.
  void NotifyJobResponse() override;

  // ---- set-up without a connect (tests and tools) ---------------------------------------
  // Fills the fields a connect fills and opens the database under the preferences folder;
  // no messaging, no peers. Returns the database's status (negative on failure).
  int InitStandalone(const std::string& appId, const std::string& appVersion,
                     const std::string& varenId, const std::string& preferencePath,
                     bool drumeWorkflow);
  void SetUserGuid(const std::string& guid);
  void SetDrumeFolder(const std::string& folder);
  void SetTiming(const Pelkor_Timing& timing) { m_timing = timing; }
  // Threads the upload leg copies files on (1: every copy on the sync thread itself).
  static constexpr int kDefaultCopyThreads = 4;
  void SetCopyThreads(int threads) { m_copyThreads = threads < 1 ? 1 : threads; }
  const Pelkor_Timing& GetTiming() const { return m_timing; }
  Pelkor_DBManager* GetDBManager() { return m_dbManager; }

 private:
  Pelkor_Store* FindStoreUnlocked(const std::string& appId, const std::string& versionKey,
                                  const std::string& storeName);
  bool IsListedUnlocked(const Pelkor_Store* store) const;
  int DeriveRelativePath(const Pelkor_StoreKey& key, const std::string& collection,
                         const std::string& localPath, std::string& relativePath);
  Pelkor_SyncFile MakeRecord(const Pelkor_StoreKey& key, const std::string& collection,
                             const std::string& localPath, const std::string& relativePath);
  int CheckHostTexts(const Pelkor_StoreKey& key, const std::string& collection,
                     const std::string& relativePath);
  // The host's relative path checked, or derived from the sync paths when empty.
  int ResolveRelativePath(const Pelkor_StoreKey& key, const std::string& collection,
                          const std::string& longPath, const std::string& relativePath,
                          bool announce, std::string& relative);
  // The rows compare paths without regard to letter case, so a file whose local or relative
  // path differs from a recorded file's only in letter case ("a.txt", "A.txt": two files here)
  // would share that file's row and one of the two would never be synchronised: -11, logged.
  int RefuseLetterCaseTwin(const Pelkor_SyncFile& record);
  // Writes a mark; an existing row keeps its last-modified date.
  int WriteMarkKeepingDate(Pelkor_SyncFile& record, bool rowExists);
  // Waitlist lock held: the first entry of either list for cloudPath, or null.
  Pelkor_RemoteFileEntry* FindListedEntryUnlocked(const std::string& cloudPath,
                                                  std::list<Pelkor_RemoteFileEntry>** list);

  // Components (owned).
  Pelkor_DBManager* m_dbManager = nullptr;
  Pelkor_MessageUtil* m_messageUtil = nullptr;
  ZIDLibClient* m_zidClient = nullptr;

  std::atomic<bool> m_autoSync{false};
  std::atomic<int> m_conflictPolicy{Pelkor_ConflictPolicy_AskHost};
  std::string m_varenId;
  std::string m_userGuid;
  std::string m_accessTokenFromHost;
  std::string m_jobName;
  std::string m_jobFolder;
  std::string m_remotePath;
  std::string m_cloudName;
  std::string m_scope;
  std::string m_pluginVarenId;
  std::string m_preferencePath;
  std::string m_cloudFolderPath;
  boost::mutex m_cloudFolderMutex;
  Pelkor_Callback m_callback;
  bool m_drumeWorkflow = false;
  bool m_migration = false;

  // Online group.
  bool m_running = false;
  bool m_syncOn = false;
  bool m_idsMatch = false;
  bool m_syncing = false;
  int m_offlineTimeout = 0;
  std::string m_ruvoStatus;
  boost::mutex m_onlineMutex;
  boost::condition_variable m_onlineCondition;
  boost::condition_variable m_syncStateAnswerCondition;
  boost::condition_variable m_enableSyncAnswerCondition;
  boost::condition_variable m_jobStateCondition;
  boost::mutex m_syncMutex;
  boost::mutex m_syncStateAnswerMutex;
  boost::mutex m_enableSyncAnswerMutex;
  boost::mutex m_stateMutex;
  boost::mutex m_observerMutex;
  bool m_tasksSentOut = false;
  bool m_syncStateAnswered = false;
  bool m_enableSyncAnswered = false;

  // Sync-engine job group.
  boost::mutex m_jobMutex;
  boost::mutex m_stateChangeMutex;
  boost::condition_variable m_jobResponseCondition;
  bool m_jobStatusAnswered = false;
  bool m_authStatusAnswered = false;
  bool m_jobCreated = false;
  bool m_jobRestarted = false;
  bool m_jobEnabled = false;
  bool m_jobDisabled = false;
  bool m_jobDestroyed = false;
  bool m_observerCreated = false;
  bool m_observerDestroyed = false;
  bool m_idle = false;
  boost::condition_variable m_idleCondition;
  boost::mutex m_authMutex;
  boost::condition_variable m_authCondition;
  bool m_authorized = false;
  bool m_authAnswered = false;
  bool m_stateChangeNeeded = true;
  boost::mutex m_canUpdateMutex;
  boost::condition_variable m_canUpdateCondition;
  bool m_canUpdate = false;
  bool m_waitingForJobEnable = false;
  boost::mutex m_newJobConfiguredMutex;
  bool m_newJobConfigured = false;
  boost::mutex m_migrationReadyMutex;
  bool m_migrationReadyPending = true;

  std::unique_ptr<boost::thread> m_syncThread;
  std::unique_ptr<boost::thread> m_keepAliveThread;
  std::string m_appId;
  std::string m_appVersion;

  // Completion lists.
  std::vector<std::string> m_localAdded;
  std::vector<std::string> m_uploaded;
  std::vector<std::string> m_localRemoved;
  std::vector<std::string> m_remoteRemoved;

  std::string m_pendingObserverRequestId;  // observer lock
  Pelkor_Store* m_pendingObserverStore = nullptr;

  boost::mutex m_waitlistMutex;
  boost::mutex m_fileStatusMutex;
  std::string m_jobMajorState;  // state lock
  std::string m_jobMinorState;
  std::list<Pelkor_RemoteFileEntry> m_waitlist;  // waitlist lock
  std::list<Pelkor_RemoteFileEntry> m_errorList;
  std::list<Pelkor_RemoteFileEntry> m_fileStatusList;  // per-file status lock

  // Stores: owned records in opening order. Records taken off the list by RemoveAllStores
  // stay owned here until the manager goes.
  std::vector<Pelkor_Store*> m_stores;
  std::vector<std::unique_ptr<Pelkor_Store>> m_storeRecords;
  boost::mutex m_storeListMutex;
  boost::mutex m_activeStoreMutex;
  Pelkor_Store* m_activeStore = nullptr;

  boost::mutex m_pendingErrorMutex;
  std::vector<std::string> m_pendingErrorTexts;
  int m_pendingErrorCode = 0;

  boost::mutex m_countdownMutex;
  bool m_countdownRunning = false;
  std::chrono::steady_clock::time_point m_countdownStartSteady;  // countdown lock
  int m_syncDirection = 0;
  int m_protocolVersion = 0;
  Pelkor_Utility_Thread* m_auxThreads = nullptr;
  int m_authErrorCode = 0;

  Pelkor_Timing m_timing = Pelkor_Timing::Default();

  // ---- synchronisation (private) --------------------------------------------------------
  // Marks a run (or a conflict-detecting pass) as started for an open store: 0, -11 when the
  // store is not open, -15 when a run or pass is in progress.
  int BeginRun(Pelkor_Store* store, int direction, bool detectOnly);
  // Records a file the plug-in added to or removed from the cloud folder and tells the host.
  int RecordPluginFile(const Pelkor_SyncFile& given, bool added);
  // Deletes a remote-file row a leg has dealt with; the failure is logged in the caller's words.
  enum class DropCaller { Download, Upload, Removal };
  int DropRemoteRow(const Pelkor_SyncFile& row, const std::string& cloudPath, DropCaller caller);
  // The record's path in the cloud folder, refused (-11, logged) when a collection or relative
  // path from outside would leave the cloud folder.
  int GetCheckedRemotePath(const Pelkor_SyncFile& record, std::string& cloudPath);
  // Whether the record's names are plain names and its relative path stays below its
  // collection; a refusal is logged.
  static bool IsSafeFileRecord(const Pelkor_SyncFile& record);
  // A file already in its final state for which the sync engine reported a result: it waits on
  // the waitlist with that result like an upload. False when no result was reported.
  bool WaitForReportedFile(const std::string& cloudPath, int operation);
  // The four completion lists of one run, taken out of the manager.
  struct RunLists {
    std::vector<std::string> localAdded, uploaded, localRemoved, remoteRemoved;
  };
  // Takes the run's lists, empties its waitlist, clears its active store, then its flag.
  void ReleaseRun(Pelkor_Store* store, bool detectOnly, RunLists& lists);
  // Ends a run: releases it, then reports (the error callback with the texts of a failed run,
  // the completion callback as the run's status asks).
  void FinishRun(Pelkor_Store* store, bool detectOnly, int status, bool failed,
                 const std::vector<std::string>& texts);

  // The upload leg's copies handed to its copy threads, with what is left to do for each when
  // its result comes back. Only the sync thread (or a detecting pass's thread) uses these.
  struct HandedCopy {
    std::string localPath;
    std::string cloudPath;
    bool hadRemoteRow = false;
    Pelkor_SyncFile remoteRow;
  };
  int m_copyThreads = kDefaultCopyThreads;
  // The download leg's copies handed to its copy threads: the file (its item in the leg) waits
  // for its records until the copy's result comes back.
  struct HandedDownload {
    std::string cloudPath;
    std::string localPath;
    std::string cloudDate;
  };
  static constexpr int kCopyHandedOver = 1;
  Pelkor_CopyWorkers* m_downloadCopies = nullptr;
  std::map<size_t, HandedDownload> m_handedDownloads;
  size_t m_downloadItem = 0;
  // A copied file's records: its remote row goes, its local row is written as synced.
  int RecordDownloadedFile(Pelkor_SyncFile& record, const std::string& cloudPath,
                           const std::string& localPath, const std::string& cloudDate);
  Pelkor_CopyWorkers* m_uploadCopies = nullptr;
  std::map<size_t, HandedCopy> m_handedCopies;
  size_t m_copiesHanded = 0;

  // The scan's database writes: committed a few files at a time by its group. A write that
  // fails, or a commit that takes files along, is a failure of the run: the first status and
  // every such file's relative path. Only the thread running the scan and the legs uses these.
  struct WriteFailure {
    int status = 0;
    std::vector<std::string> paths;
    std::set<std::string> named;
    void Add(int s, const std::string& path) {
      if (status == 0) status = s;
      if (named.insert(path).second) paths.push_back(path);
    }
  };
  WriteFailure m_scanWriteFailure;
  Pelkor_DBManager::Group* m_scanGroup = nullptr;
  // The files of the scan that may still be lost: item ids from m_scanItemsBase on.
  std::vector<std::string> m_scanItems;
  size_t m_scanItemsBase = 0;
  // What the walk of the store folders found: the removal pass asks this listing, not the
  // file system again, whether a synced file is still in the cloud folder.
  std::unordered_set<std::string> m_scanListed;
  std::vector<std::string> m_scanListedFolders;
  bool InCloudFolder(const std::string& cloudPath);
  // The cloud file the scan dated last, and whether it is a folder.
  std::string m_scanDated;
  bool m_scanDatedFolder = false;
  // Ends one file of the scan; files whose writes were lost become failures of the run.
  void EndScanItem(const std::string& relativePath);
  void NoteLostScanItems(int status, const std::vector<size_t>& lost);
  void EndScanGroup();
  void AppendCompletion(std::vector<std::string>& list, const std::string& path);
  // Joins the threads of runs that are over (never the calling thread).
  void JoinEndedSyncThreads();
  // Sync-thread lock held: the threads of earlier runs, except the calling one, taken out.
  std::vector<std::unique_ptr<boost::thread>> TakeEndedSyncThreadsUnlocked();
  std::string GetPluginVarenId();

  boost::mutex m_completionMutex;  // the four completion lists
  bool m_detecting = false;        // sync lock: a conflict-detecting pass runs
  // Guards m_syncThread and the threads of earlier runs, which may still be in their end.
  boost::mutex m_syncThreadMutex;
  std::vector<std::unique_ptr<boost::thread>> m_endedSyncThreads;
  bool m_syncThreadCreated = false;

  // ---- sync-engine job (private) --------------------------------------------------------
  // Sends one request to the sync engine's endpoint: 0 or -204 (also without a messaging
  // connection: nothing can go out, and the caller must not wait for an answer).
  int SendDrumeRequest(const std::string& type, const std::string& payload);
  // The T1 job request (disable, destroy, enable, status) for the current user and job.
  std::string JobPayload(const std::string& type);
  void WakeJobWaiters();
  // Keeps a text field, writing it only when it changes; the job's texts are kept under the
  // GUID lock.
  static void KeepText(std::string& field, const std::string& value);
  // Identity-library calls, through the identity client once it is created.
  bool LookUpUserGuid(std::string& guid);
  bool FetchIdentityToken(const std::string& userGuid);
  void GetIdentityGrantValues(std::string& name, std::string& token, std::string& profile);
  // The per-file errors of a job status become per-file status entries of the upload leg.
  void RecordJobFileErrors(const Pelkor_Message& message);

  // Serialises observer requests (create and destroy share their answer flags). Held across
  // the request and its wait, so nothing that the receive thread takes may be taken before it;
  // it is taken before the store-list lock and never by the receive thread.
  boost::mutex m_observerRequestMutex;
  // Guards the user GUID and the job's texts (name, folder, remote path, scope) once threads
  // run: a failed authorisation may look the GUID up again, and a set-up on the sync thread then
  // composes the job folder anew while the receive thread reads it.
  mutable boost::mutex m_userGuidMutex;
  // The job's remote path, under the GUID lock.
  std::string GetJobRemotePath();
  // Releases and deletes the identity client.
  void ReleaseZIDLibClient();
  // The key of the pending observer store (observer lock): a record freed while its request
  // was out and another made at the same address must not take the answer.
  Pelkor_StoreKey m_pendingObserverKey;

  // ---- connecting, handshake, keep-alive (private) --------------------------------------
  // Serialises the online announcements, so the last one sent carries the latest store list;
  // taken before the store-list lock, never held by a wait for a peer's answer.
  boost::mutex m_announceMutex;
  // Serialises and sends one message (a failure is logged): 0, or -204 also without a
  // messaging connection.
  int SendToPeer(const Pelkor_Message& message, const char* destination);
  // A message of ours: a fresh session id and our account id.
  Pelkor_Message NewPeerMessage(int category, int type);
  // One bounded wait on an answer condition, `stepCount` second-steps at a time, until the
  // flag is set or one wait runs out: 1 answered, 0 not answered, -1 a wait threw (error
  // holds its text). waitingText is logged after every wake.
  int WaitForAnswer(boost::mutex& mutex, boost::condition_variable& condition,
                    const bool& answered, int stepCount, const char* waitingText,
                    std::string& error);
};

// Position of the last "\" in text, or std::string::npos.
size_t FindLastPathSeparator(const std::string& text);

}  // namespace varen_pelkor
