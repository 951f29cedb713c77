// The settings database: one SQLite file per preferences folder holding the users, the
// collections of each store, the sync paths, the local files and the remote changes.
//
// Every public operation holds one (recursive) lock from its first statement to its last, so an
// operation made of several statements (the find-or-create steps, insert then map, delete map
// then row) is atomic with respect to every other operation. The lock is shared by all
// database objects of the process: two managers may open the same preferences folder, and their
// find-or-create steps must not interleave either. The lock is the innermost of the library:
// nothing here calls out while holding it.
//
// Statements commit one by one, except within a Group: there the writes of one thread's many
// items (a host's batch of files, a scan pass, a download leg) share a transaction that is
// committed at the end of an item once it has been open for a while. Until the group's first
// write its reads share a read transaction the same way (a snapshot at most that old, which
// the first write trades for the write lock and the current state). Any other thread's
// operation commits the open transaction first, so its own writes still commit by themselves
// and never wait for the group. Within a Group (or a Pass) the answers that cannot change
// meanwhile (a record's collection and cloud ids, an account's sync paths) are looked up once.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "PelkorSQLStatement.h"
#include "Pelkor_Checkpointer.h"
#include "Pelkor_Records.h"

namespace varen_pelkor {

class Pelkor_Manager;
class PelkorDeserialiser;

class Pelkor_DBManager {
 public:
  // How long a statement waits for another connection to the same file (a second manager of
  // the process on the same preferences folder) before it gives up with SQLITE_BUSY.
  static const int kDefaultBusyTimeoutMs = 10000;

  // How long a group's transaction stays open before the end of an item commits it.
  static const int kDefaultGroupCommitMs = 100;

  // While one lives, the lookups whose answers cannot change meanwhile are made once: the ids
  // of clouds and collections that exist, and the sync-path lists of accounts (forgotten at
  // every write of this object to them). Another connection's changes to the sync paths are
  // seen by the next pass. Passes of any threads nest.
  class Pass {
   public:
    explicit Pass(Pelkor_DBManager* db);  // db may be null: nothing is kept
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    Pelkor_DBManager* m_db;
  };

  // The calling thread's writes share transactions while one lives (a pass as well). Items are
  // the units that fail alone (one file each), numbered by the caller: a statement that fails
  // only fails its item, unless SQLite had to roll the whole transaction back; a transaction
  // that is rolled back or cannot be committed takes along the items that wrote in it.
  class Group {
   public:
    explicit Group(Pelkor_DBManager* db);  // db may be null: every statement commits alone
    // Commits what is still open; a failure is logged.
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Ends the item `id`, committing the transaction when it has
    // been open long enough. 0, or the status with which writes were lost: *lost (when given)
    // then holds the ids of the items whose writes went with them, this one among them when it
    // wrote.
    int ItemDone(size_t id, std::vector<size_t>* lost = nullptr);
    // Commits now; the result as ItemDone's.
    int Commit(std::vector<size_t>* lost = nullptr);
    // The lowest id of an ended item whose writes are not committed yet; kNone when there is
    // none.
    size_t OldestPending() const;
    static constexpr size_t kNone = static_cast<size_t>(-1);

   private:
    Pelkor_DBManager* m_db;
    Pass m_pass;
  };

  // While one lives the calling thread is outside its group: around a call into the host,
  // whose operations must commit by themselves like any other caller's.
  class Outside {
   public:
    explicit Outside(Pelkor_DBManager* db);  // db may be null
    ~Outside();
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;

   private:
    Pelkor_DBManager* m_db;
  };

  Pelkor_DBManager();
  virtual ~Pelkor_DBManager();
  Pelkor_DBManager(const Pelkor_DBManager&) = delete;
  Pelkor_DBManager& operator=(const Pelkor_DBManager&) = delete;

  // ---- lifecycle ------------------------------------------------------------------------
  // 1 when the file was created or recreated, 0 when an existing file was opened, else a
  // negative status.
  int Init(Pelkor_Manager* owner, const std::string& dbPath, const std::string& varenId);
  int Terminate();
  // Takes effect at the next Init.
  void SetBusyTimeoutMs(int ms);
  int BusyTimeoutMs() const { return m_busyTimeoutMs; }
  // How long the journal grows before its pages are copied into the file, on a thread of the
  // database's own (0 or less: by the commit that makes it that long, SQLite's way). Takes
  // effect at the next Init.
  void SetCheckpointPages(int pages);
  void SetGroupCommitMs(int ms);

  // -176 for the result codes that mean the database file cannot be used, else the fallback.
  static int MapSqliteError(int fallback, int sqliteCode);

  // The texts of the statements, in their order: for tests that run them beside the plain
  // forms they replaced.
  static int StatementCount();
  static const char* StatementText(int index);

  void CreateStatements();
  void FinalizeStatements();

  int CreateMetaTable();
  int CreateUserTable();
  int CreateCollectionTable();
  int CreateCloudTable();
  int CreateCollectionMapTable();
  int CreateLocalFileTable();
  int CreateLocalFileMapTable();
  int CreateRemoteFileTable();
  int CreateSyncPathTable();
  int CreateSyncPathMapTable();
  // Lookup indexes over the columns the statements search by (the case-folded paths among
  // them), so one file's lookup does not read a whole table. Without them every statement still
  // works, only slower: a failure is logged and the database is used as it is.
  void CreateIndexes();

  // ---- users and meta information -------------------------------------------------------
  int UpdateSyncItemsByUser(const std::string& varenId);
  int GetUserState(const std::string& varenId, int& state);
  int CreateUser(const std::string& varenId);
  int GetActiveUser(std::string& varenId);
  int UpdateUserState(const std::string& varenId, int state);
  int GetMetaValue(const std::string& key, std::string& value);
  int InsertMetaInfo(const std::string& key, const std::string& value);
  int SwitchUser(const std::string& oldVarenId, const std::string& newVarenId);

  // ---- clouds and collections -----------------------------------------------------------
  int GetCloudId(const Pelkor_SyncPath& record, int& cloudId);
  int InsertEntryIntoCloudTableIfNecessary(const Pelkor_SyncPath& record, int& cloudId);
  int GetCollectionId(const Pelkor_SyncPath& record, int& collectionId);
  int InsertEntryIntoCollectionTableIfNecessary(const Pelkor_SyncPath& record, int& collectionId,
                                                int cloudId);
  int GetUnmappedCollectionId(std::vector<int>& collectionIds);
  int GetMappedCollectionId(int cloudId, std::vector<int>& collectionIds);
  int InsertCollectionMap(int collectionId, int cloudId);

  // ---- sync paths -----------------------------------------------------------------------
  int EnableSyncPath(const Pelkor_SyncPath& syncPath, bool enable);
  int GetMappedSyncPathId(const Pelkor_SyncPath& syncPath, int collectionId, int& syncPathId);
  int GetUnmappedSyncPathId(const Pelkor_SyncPath& syncPath, int& syncPathId);
  // insertedId, when given, receives the id of the row this call inserted.
  int InsertEntryIntoSyncPathTable(const Pelkor_SyncPath& syncPath, bool enable,
                                   int* insertedId = nullptr);
  int InsertSyncPathMap(int syncPathId, int collectionId);
  int UpdateSyncPathState(int syncPathId, int enable);
  int GetSyncPathList(const std::string& accountId, const std::string& cloudName,
                      std::vector<Pelkor_SyncPath>& enabled,
                      std::vector<Pelkor_SyncPath>& disabled);
  // Upload scope: an enabled and no disabled sync path of the file's collection covers both
  // its local and its relative path. Download scope: the same for the relative path only.
  bool LocalFileExistsInSyncPathTable(const Pelkor_SyncFile& file);
  bool RemoteFileExistsInSyncPathTable(const Pelkor_SyncFile& file);
  static bool IsSameCollection(const Pelkor_SyncPath& file, const Pelkor_SyncPath& syncPath);
  int GetCollectionIdsByStore(const std::string& accountId, const std::string& cloudName,
                              const Pelkor_StoreKey& store, std::vector<int>& collectionIds);

  // ---- local files ----------------------------------------------------------------------
  bool LocalFileExists(const Pelkor_SyncFile& file);
  int AddLocalFile(const Pelkor_SyncFile& file);
  int InsertEntryIntoLocalFileTable(const Pelkor_SyncFile& file);
  int GetUnmappedLocalFileId(const std::string& localPath, const std::string& relativePath,
                             int& fileId);
  int GetMappedLocalFileId(const std::string& localPath, const std::string& relativePath,
                           const std::string& cloudName, int collectionId, int& fileId);
  int InsertLocalFileMap(int fileId, int collectionId);
  int UpdateLocalFile(const Pelkor_SyncFile& file);
  int DeleteLocalFile(const Pelkor_SyncFile& file);
  int DeleteLocalFileByRemotePath(const Pelkor_SyncFile& file);
  int GetLocalFileIdByRelativePathAndCollectionId(const std::string& relativePath,
                                                  const std::string& cloudName, int collectionId,
                                                  int& fileId);
  int DeleteLocalFileMap(int fileId, int collectionId, const std::string& cloudName);
  int GetAllLocalFileListByState(std::vector<Pelkor_SyncFile>& files,
                                 const std::string& cloudName);
  int GetLocalFileListByState(const std::string& accountId, const std::string& cloudName,
                              const Pelkor_StoreKey& store, std::vector<Pelkor_SyncFile>& files);
  int GetLocalFileByRemotePath(const Pelkor_SyncFile& file, Pelkor_SyncFile& localFile);
  int UpdateLocalFileByRemotePath(const Pelkor_SyncFile& remoteFile, Pelkor_SyncFile& localFile);
  int UpdateLocalFileByLocalPath(const std::string& localPath);

  // ---- remote files ---------------------------------------------------------------------
  int InsertEntryIntoRemoteFileTable(const Pelkor_SyncFile& file);
  int AddRemoteFile(const Pelkor_SyncFile& file);
  int DeleteRemoteFile(const Pelkor_SyncFile& file);
  int UpdateRemoteFileByRemoteFile(const Pelkor_SyncFile& file);
  int GetRemoteFileByRemotePath(const Pelkor_SyncFile& file, Pelkor_SyncFile& remoteFile);
  int GetRemoteFileList(const std::string& accountId, const std::string& cloudName,
                        const Pelkor_StoreKey& store, std::vector<Pelkor_SyncFile>& files);
  bool HasPendingRemoteFiles(const std::string& accountId, const std::string& cloudName,
                             const Pelkor_StoreKey& store);

  // ---- path translation -----------------------------------------------------------------
  int GetLocalPathByRemotePath(const Pelkor_SyncFile& file, std::string& localPath);
  int GetRemotePathByLocalPath(const Pelkor_SyncFile& file, std::string& relativePath);
  // Rebase a path from one root onto another. The remote-to-local direction refuses (-12) a
  // relative path that would leave its root and adds the long-path prefix above 250 bytes.
  static int ConvertRemotePathToLocalPath(const std::string& relativeRoot,
                                          const std::string& relativePath,
                                          const std::string& localRoot, std::string& localPath);
  static int ConvertLocalPathToRemotePath(const std::string& localRoot,
                                          const std::string& localPath,
                                          const std::string& relativeRoot,
                                          std::string& relativePath);

 private:
  enum StatementId {
    kCreateMetaTable,
    kCreateUserTable,
    kCreateCollectionTable,
    kCreateCloudTable,
    kCreateCollectionMapTable,
    kCreateLocalFileTable,
    kCreateLocalFileMapTable,
    kCreateRemoteFileTable,
    kCreateSyncPathTable,
    kCreateSyncPathMapTable,
    kGetUserState,
    kCreateUser,
    kGetActiveUser,
    kUpdateUserState,
    kGetMetaValue,
    kInsertMetaInfo,
    kGetMappedCollectionId,
    kGetCollectionId,
    kGetCloudId,
    kGetUnmappedCollectionId,
    kInsertCollection,
    kInsertCloud,
    kInsertCollectionMap,
    kGetMappedSyncPathId,
    kGetUnmappedSyncPathId,
    kInsertSyncPath,
    kInsertSyncPathMap,
    kUpdateSyncPathState,
    kGetSyncPathList,
    kGetCollectionIdsByStore,
    kGetUnmappedLocalFileId,
    kGetMappedLocalFileId,
    kGetLocalFileIdByRelativePath,
    kInsertLocalFileMap,
    kDeleteLocalFileMap,
    kLocalFileExists,
    kInsertLocalFile,
    kUpdateLocalFile,
    kDeleteLocalFileRow,
    kGetAllLocalFileList,
    kGetLocalFileList,
    kGetLocalFileByRemotePath,
    kUpdateLocalFileByLocalPath,
    kInsertRemoteFile,
    kDeleteRemoteFile,
    kUpdateRemoteFile,
    kGetRemoteFileByRemotePath,
    kGetRemoteFileList,
    kHasPendingRemoteFiles,
    kAnyRemoteFile,
    kStatementCount
  };
  static const char* const kStatementTexts[kStatementCount];
  // Statements after which the kept lookups may no longer hold.
  static bool ChangesLookups(StatementId id);

  // Every public operation holds it. Entering an operation on a thread other than the one
  // whose group transaction is open commits that transaction first.
  class Lock {
   public:
    explicit Lock(Pelkor_DBManager& db);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::lock_guard<std::recursive_mutex> m_guard;
  };

  // One thread's group: nesting depth, the items whose writes wait in the open transaction,
  // whether the item in progress wrote there, and a loss not yet handed to the group.
  struct GroupState {
    int depth = 0;
    int outside = 0;  // calls out of the library in progress: their operations stay apart
    std::vector<size_t> pending;
    bool wrote = false;
    int lost = 0;
    std::vector<size_t> lostItems;
    bool lostCurrent = false;
  };
  // A statement of the calling thread's group opens the transaction when none is open: a read
  // one for a read, a write one for a write (which first ends a read one).
  void BeginGroupTransaction(bool write);
  // Ends the open transaction; a failure is noted as a loss of its owner's group.
  void CommitGroupTransaction();
  // After a failed statement: a transaction SQLite rolled back is a loss of its group.
  void NoteRolledBack(int status);
  // The transaction is lost: its items (and the one in progress, when it wrote) go with it.
  void LoseTransaction(GroupState& state, int status);
  // The loss of the calling thread's group since its last call, and the items it took.
  int TakeLoss(std::vector<size_t>* lost);
  void ForgetLookups();
  void EndPass();

  std::shared_ptr<PelkorSQLStatement> Statement(StatementId id) const;
  // Runs one statement; on failure logs the error text under the calling operation and
  // returns the mapped status.
  int Run(StatementId id, PelkorParamList& params, PelkorDeserialiser* reader, int fallback,
          const char* function, int line);
  // The same for a query that yields one column; -163 (not logged) when it yields no row.
  template <typename T>
  int RunColumn(StatementId id, PelkorParamList& params, std::vector<T>& out, int fallback,
                const char* function, int line);
  template <typename T, typename Many>
  int RunSingle(StatementId id, PelkorParamList& params, T& out, Many many, const char* function,
                int line);
  int CreateTable(StatementId id, const char* function, int line);
  // One run per collection into one reader: the rows accumulate in collection order.
  int RunPerCollection(StatementId id, const std::vector<int>& collectionIds,
                       const std::string& cloudName, PelkorDeserialiser& reader,
                       const char* function, int line);
  // A file's row by relative path in a collection, read through reader into rows; the first
  // row goes to out, none gives -163.
  int LookupFileRow(StatementId id, const Pelkor_SyncFile& file, int collectionId,
                    PelkorDeserialiser& reader, const std::vector<Pelkor_SyncFile>& rows,
                    Pelkor_SyncFile& out, const char* function, int line);
  // The first steps of every writer: the cloud row, then the collection row tied to it.
  int EnsureCollection(const Pelkor_SyncPath& record, bool nameCollection, int& cloudId,
                       int& collectionId, const char* function, int line);
  // The collection of a record, with the failure logged under the calling operation.
  int FindCollection(const Pelkor_SyncPath& record, int& collectionId, const char* function,
                     int line);
  int LastInsertId() const;
  int Open(const std::string& dbPath);
  // The write-ahead journal with normal synchronisation; a database that cannot switch is
  // used as it is (logged, false).
  bool UseWriteAheadJournal();
  void CloseAfterFailedInit();
  int CheckCollectionMapped(int cloudId);
  // Deletes a local file's map row, then the file row.
  int DeleteLocalFileRow(int fileId, int collectionId, const std::string& cloudName);
  bool InSyncScope(const Pelkor_SyncFile& file, bool testLocalPath);
  // The account's sync paths, enabled and disabled: the kept lists during a pass (no copy),
  // else read into `read`. The status of GetSyncPathList.
  typedef std::pair<std::vector<Pelkor_SyncPath>, std::vector<Pelkor_SyncPath>> SyncPathLists;
  int SyncPathsOf(const std::string& accountId, const std::string& cloudName, SyncPathLists& read,
                  const SyncPathLists*& lists);
  static bool RelativePathIsSafe(const std::string& relativePath, const char* function, int line);

  Pelkor_Manager* m_owner = nullptr;
  sqlite3* m_db = nullptr;
  int m_busyTimeoutMs = kDefaultBusyTimeoutMs;
  // Copies the journal into the file off the committing threads; under the operation lock.
  Pelkor_Checkpointer m_checkpointer;
  int m_checkpointPages = Pelkor_Checkpointer::kDefaultPages;
  // The kept statement objects are read by every operation and released by Terminate and
  // the destructor, possibly on different threads.
  mutable std::mutex m_statementMutex;
  std::shared_ptr<PelkorSQLStatement> m_statements[kStatementCount];
  static std::recursive_mutex& OperationMutex();
  std::recursive_mutex& m_mutex = OperationMutex();

  // Groups and their transaction; under the operation lock. The lock is shared by every
  // database object of the process, and so is the one open group transaction.
  static Pelkor_DBManager*& OpenTransaction();
  std::map<std::thread::id, GroupState> m_groups;
  std::thread::id m_transactionOwner;
  std::chrono::steady_clock::time_point m_transactionStart;
  bool m_transactionWrites = false;  // the open transaction holds the write lock
  int m_groupCommitMs = kDefaultGroupCommitMs;

  // Answers kept while a pass is open; under the operation lock.
  int m_passDepth = 0;
  std::map<std::string, int> m_cloudIds;
  std::map<std::string, int> m_collectionIds;
  std::map<std::pair<std::string, std::string>, SyncPathLists> m_syncPathLists;
  // Whether the remote table had rows, as of a write generation: every write of any database
  // object of the process starts a new one (generation 0: never looked).
  struct RemoteRowsSeen {
    unsigned long generation = 0;
    bool any = false;
  };
  RemoteRowsSeen m_remoteRowsSeen;
  static unsigned long& WriteGeneration();
};

}  // namespace varen_pelkor
