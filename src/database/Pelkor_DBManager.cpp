/*
 * Keeps users, clouds, collections, sync paths and file states in one SQLite database and
 * translates paths between local and cloud roots. Operations take a Lock, fill a parameter list
 * and pass a StatementId to Run, which handles group transactions and cached lookups, executes the
 * prepared statement and maps SQLite codes to Pelkor_Error statuses. Inserts ensure the cloud and
 * then the collection before they write a row, since file and path lookups are scoped by both. A
 * Group batches a thread's writes until a time limit, and a Pass keeps lookup results. Init
 * prepares the connection; Terminate closes it.
 */
#include "Pelkor_DBManager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "PelkorDerivedDeserialiser.h"
#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorLocalFileDeserialiser.h"
#include "PelkorRemoteFileDeserialiser.h"
#include "PelkorSyncPathDeserialiser.h"
#include "Pelkor_Error.h"
#include "Pelkor_Logger.h"
#include "pelkor_os/Os.h"

// Runs a statement of this object, logging a failure under the calling operation's name.
#define PELKOR_DB_RUN(id, params, reader, fallback) \
  Run(id, params, reader, fallback, __FUNCTION__, __LINE__)
// As macros, these expand __FUNCTION__ and __LINE__ in the calling operation; inside Run they
// would name Run itself in the log. A column query without rows comes back as
// Pelkor_Error_DBNoRow, so callers can tell an empty result from a failed one.
#define PELKOR_DB_RUN_COLUMN(id, params, out, fallback) \
  RunColumn(id, params, out, fallback, __FUNCTION__, __LINE__)
// A lookup of one value; more than one row is logged with the text that many() makes.
#define PELKOR_DB_RUN_SINGLE(id, params, out, many) \
  RunSingle(id, params, out, many, __FUNCTION__, __LINE__)

namespace varen_pelkor {

namespace {

// sqlite3_open_v2 does not examine the file's contents, so Init creates this table right after
// opening. SQLite then has to read the header and normally to write, which brings a damaged,
// read-only or full file to light before the real tables are touched.
const char kProbeTableSql[] =
    "CREATE TABLE IF NOT EXISTS DummyTable ( DummyColumn1 TEXT PRIMARY KEY, DummyColumn2 INTEGER)";
const char kDropProbeTableSql[] = "DROP TABLE DummyTable";
const char kPragmaTempStore[] = "PRAGMA temp_store = MEMORY;";
// Enforcement is a setting of the connection, not of the file, so it is needed after each open.
// With it on, a row that a map row still names cannot be deleted.
const char kPragmaForeignKeys[] = "PRAGMA foreign_keys = ON;";
// The journal mode is stored in the database file and survives a close; synchronous belongs to the
// connection and has to be set again.
const char kPragmaJournalMode[] = "PRAGMA journal_mode = WAL;";
const char kPragmaSynchronous[] = "PRAGMA synchronous = NORMAL;";
// The version row is written when it cannot be read. Otherwise Init just logs it, so raising the
// number alone changes no table.
const char kSchemaVersionKey[] = "Schema_Version";
const char kSchemaVersion[] = "1";

// Each matches a search term of the statements exactly (UPPER(column) for the case-folded
// comparisons), which is what lets SQLite use it.
const char* const kIndexStatements[] = {
    "CREATE INDEX IF NOT EXISTS LocalFileLocalPathIndex ON LocalFileTable (UPPER(LocalPath))",
    "CREATE INDEX IF NOT EXISTS LocalFileRelativePathIndex ON LocalFileTable (UPPER(RelativePath))",
    "CREATE INDEX IF NOT EXISTS LocalFileMapFileIndex ON LocalFileMapTable (FileId)",
    "CREATE INDEX IF NOT EXISTS RemoteFileRelativePathIndex ON RemoteFileTable (UPPER(RelativePath))",
    "CREATE INDEX IF NOT EXISTS CollectionMapCollectionIndex ON CollectionMapTable (CollectionId)",
    "CREATE INDEX IF NOT EXISTS SyncPathMapSyncPathIndex ON SyncPathMapTable (SyncPathId)",
};

const char kLongPathPrefix[] = "\\\\?\\";

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf stays within the buffer, so a result is cut off after 1023 characters; a formatting
// error gives empty text. That suits log messages, but not a path that is processed further.
std::string FormatText(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(buffer);
}

// compare limits the length to what the path has, so a path shorter than four characters is simply
// unequal and nothing is thrown.
bool HasLongPathPrefix(const std::string& path) { return path.compare(0, 4, kLongPathPrefix) == 0; }

bool EndsWithSeparator(const std::string& path) { return !path.empty() && path.back() == '\\'; }

// A root covers a path when the path begins with the root followed by a separator; the root
// itself is not covered.
bool RootCovers(const std::string& root, const std::string& path) {
  // With root docs the tested beginning is docs\, so docs\a.txt is covered while docs2\a.txt is
  // not. Without the separator the neighbouring folder would count as part of the root.
  return Pelkor_FileUtility::BeginWith(path, Pelkor_FileUtility::AddTrailingSeparator(root));
}

// Rebases path from root onto target; rest receives the part of path below root.
int RebasePath(const std::string& root, const std::string& path, const std::string& target,
               std::string& out, std::string& rest) {
  // A path that does not begin with the root leaves out and rest as they were.
  if (!Pelkor_FileUtility::BeginWith(path, root)) {
    return Pelkor_Error_DBNoRow;
  }
  // If the path carries the long-path prefix and the root does not, the cut moves four characters
  // on: for \\?\C:\Data\a.txt and root C:\Data it is 7 + 4 = 11, which leaves \a.txt. The min
  // keeps substr from throwing when the sum exceeds the path's length.
  size_t skip = (HasLongPathPrefix(path) && !HasLongPathPrefix(root)) ? 4 : 0;
  size_t cut = std::min(root.size() + skip, path.size());
  rest = path.substr(cut);
  if (!rest.empty() && rest[0] == '\\') {
    out = EndsWithSeparator(target) ? target.substr(0, target.size() - 1) : target;
  } else {
    out = EndsWithSeparator(target) ? target : target + "\\";
  }
  out += rest;
  return Pelkor_Error_Success;
}

}  // namespace

// The cloud named by :CloudName, and the collections mapped to it: the scope of every
// statement that names a cloud.
#define PELKOR_SQL_CLOUD_ID \
  "(SELECT CloudTable.id FROM CloudTable WHERE UPPER(CloudTable.CloudName) = UPPER(:CloudName))"
// The collection `id` is mapped to the cloud :CloudName. The one map row is looked up through
// its index; an IN list of the cloud's collections would be gathered anew at every run.
#define PELKOR_SQL_IN_CLOUD(id)                                                          \
  "EXISTS (SELECT 1 FROM CollectionMapTable WHERE CollectionMapTable.CollectionId = " id \
  " AND CollectionMapTable.CloudId = " PELKOR_SQL_CLOUD_ID ")"
// The order is a contract with PelkorFileRowDeserialiser, which reads by position: 0 is the local
// path, 1 to 4 are relative path, state and dates, 5 to 9 the collection texts. List statements
// append the cloud name as column 10; lookups by relative path leave it out and take it from a
// template record.
#define PELKOR_SQL_LOCAL_FILE_COLUMNS                                                    \
  "SELECT LocalFileTable.LocalPath, LocalFileTable.RelativePath, LocalFileTable.SyncState, " \
  "LocalFileTable.LastModifiedDate, LocalFileTable.OperationDate, CollectionTable.VarenId, "  \
  "CollectionTable.AppId, CollectionTable.AppVersion, CollectionTable.StoreName, "           \
  "CollectionTable.CollectionName"
// Same positions as the local columns, with the session id in column 0, so both kinds of file
// share one row reader.
#define PELKOR_SQL_REMOTE_FILE_COLUMNS                                                     \
  "SELECT RemoteFileTable.SessionId, RemoteFileTable.RelativePath, RemoteFileTable.SyncState, " \
  "RemoteFileTable.LastModifiedDate, RemoteFileTable.OperationDate, CollectionTable.VarenId, "  \
  "CollectionTable.AppId, CollectionTable.AppVersion, CollectionTable.StoreName, "             \
  "CollectionTable.CollectionName"

// Indexed by StatementId, so the entries must stay in the order of the ids; a text moved on its
// own would run under another operation's id. Parameter names must match those added by the
// operations letter for letter, colon included, or binding fails. UPPER on both sides makes name
// comparisons ignore case, which SQLite's built-in function does for ASCII letters.
const char* const Pelkor_DBManager::kStatementTexts[kStatementCount] = {
    // kCreateMetaTable
    "CREATE TABLE IF NOT EXISTS PelkorMeta ( key TEXT PRIMARY KEY, value TEXT)",
    // kCreateUserTable
    "CREATE TABLE IF NOT EXISTS UserTable ( VarenId TEXT PRIMARY KEY, State INTEGER)",
    // kCreateCollectionTable
    "CREATE TABLE IF NOT EXISTS CollectionTable ( Id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "VarenId TEXT, AppId TEXT, AppVersion TEXT, StoreName TEXT, CollectionName TEXT)",
    // kCreateCloudTable
    "CREATE TABLE IF NOT EXISTS CloudTable ( id INTEGER PRIMARY KEY, CloudName TEXT)",
    // kCreateCollectionMapTable
    "CREATE TABLE IF NOT EXISTS CollectionMapTable ( CollectionId INTEGER, CloudId INTEGER, "
    "FOREIGN KEY(CollectionId) REFERENCES CollectionTable(Id), "
    "FOREIGN KEY(CloudId) REFERENCES CloudTable(Id))",
    // kCreateLocalFileTable
    "CREATE TABLE IF NOT EXISTS LocalFileTable ( Id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "LocalPath TEXT, RelativePath TEXT, SyncState INTEGER, LastModifiedDate DATETIME, "
    "OperationDate DATETIME)",
    // kCreateLocalFileMapTable
    "CREATE TABLE IF NOT EXISTS LocalFileMapTable ( FileId INTEGER, CollectionId INTEGER, "
    "FOREIGN KEY(FileId) REFERENCES LocalFileTable(Id), "
    "FOREIGN KEY(CollectionId) REFERENCES CollectionTable(Id))",
    // kCreateRemoteFileTable
    "CREATE TABLE IF NOT EXISTS RemoteFileTable ( SessionId TEXT PRIMARY KEY, RelativePath TEXT, "
    "SyncState INTEGER, LastModifiedDate DATETIME, OperationDate DATETIME, CollectionId INTEGER, "
    "FOREIGN KEY(CollectionId) REFERENCES CollectionTable(Id))",
    // kCreateSyncPathTable
    "CREATE TABLE IF NOT EXISTS SyncPathTable ( Id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "LocalPath TEXT, RelativePath TEXT, Enable INTEGER)",
    // kCreateSyncPathMapTable
    "CREATE TABLE IF NOT EXISTS SyncPathMapTable ( SyncPathId INTEGER, CollectionId INTEGER, "
    "FOREIGN KEY(SyncPathId) REFERENCES SyncPathTable(Id), "
    "FOREIGN KEY(CollectionId) REFERENCES CollectionTable(Id))",

    // kGetUserState
    "SELECT State FROM UserTable WHERE UPPER(VarenId) = UPPER(:VarenId)",
    // kCreateUser
    "INSERT INTO UserTable (VarenId, State) VALUES (:VarenId,:State)",
    // kGetActiveUser
    "SELECT VarenId FROM UserTable WHERE State = :State",
    // kUpdateUserState
    "UPDATE UserTable SET State = :State WHERE UPPER(VarenId) = UPPER(:VarenId)",
    // kGetMetaValue
    "SELECT value FROM PelkorMeta WHERE key = :key",
    // kInsertMetaInfo
    "INSERT OR REPLACE INTO PelkorMeta ( key, value) VALUES (:key,:value)",

    // kGetMappedCollectionId
    "SELECT CollectionMapTable.CollectionId FROM CollectionMapTable, CollectionTable "
    "WHERE CollectionTable.Id = CollectionMapTable.CollectionId "
    "AND CollectionMapTable.CloudId = :CloudId",
    // kGetCollectionId
    "SELECT Id FROM CollectionTable WHERE UPPER(VarenId) = UPPER(:VarenId) "
    "AND UPPER(AppId) = UPPER(:AppId) AND UPPER(AppVersion) = UPPER(:AppVersion) "
    "AND UPPER(StoreName) = UPPER(:StoreName) AND UPPER(CollectionName) = UPPER(:CollectionName) "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id"),
    // kGetCloudId
    "SELECT Id FROM CloudTable WHERE UPPER(CloudName) = UPPER(:CloudName)",
    // kGetUnmappedCollectionId
    "SELECT Id FROM CollectionTable s WHERE NOT EXISTS "
    "(SELECT CollectionId FROM CollectionMapTable WHERE s.Id = CollectionId)",
    // kInsertCollection
    "INSERT INTO CollectionTable ( VarenId, AppId, AppVersion, StoreName, CollectionName) "
    "VALUES (:VarenId,:AppId,:AppVersion,:StoreName,:CollectionName)",
    // kInsertCloud
    "INSERT INTO CloudTable ( CloudName) VALUES (:CloudName)",
    // kInsertCollectionMap
    "INSERT INTO CollectionMapTable ( CollectionId, CloudId) VALUES (:CollectionId,:CloudId)",

    // kGetMappedSyncPathId
    "SELECT SyncPathMapTable.SyncPathId FROM SyncPathMapTable, SyncPathTable "
    "WHERE UPPER(SyncPathTable.LocalPath) = UPPER(:LocalPath) "
    "AND UPPER(SyncPathTable.RelativePath) = UPPER(:RelativePath) "
    "AND SyncPathTable.Id = SyncPathMapTable.SyncPathId "
    "AND SyncPathMapTable.CollectionId = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("SyncPathMapTable.CollectionId"),
    // kGetUnmappedSyncPathId
    "SELECT Id FROM SyncPathTable s WHERE NOT EXISTS "
    "(SELECT SyncPathId FROM SyncPathMapTable WHERE s.Id = SyncPathId) "
    "AND UPPER(s.LocalPath) = UPPER(:LocalPath) AND UPPER(s.RelativePath) = UPPER(:RelativePath)",
    // kInsertSyncPath
    "INSERT INTO SyncPathTable ( LocalPath, RelativePath, Enable) "
    "VALUES (:LocalPath,:RelativePath,:Enable)",
    // kInsertSyncPathMap
    "INSERT INTO SyncPathMapTable ( SyncPathId, CollectionId) VALUES (:SyncPathId,:CollectionId)",
    // kUpdateSyncPathState
    "UPDATE SyncPathTable SET Enable = :Enable WHERE Id = :Id",
    // kGetSyncPathList
    "SELECT SyncPathTable.LocalPath, SyncPathTable.RelativePath, CollectionTable.VarenId, "
    "CollectionTable.AppId, CollectionTable.AppVersion, CollectionTable.StoreName, "
    "CollectionTable.CollectionName, SyncPathTable.Enable, CloudTable.CloudName "
    "FROM SyncPathTable, CollectionTable, SyncPathMapTable, CloudTable "
    "WHERE SyncPathTable.Id = SyncPathMapTable.SyncPathId "
    "AND SyncPathMapTable.CollectionId = CollectionTable.Id "
    "AND UPPER(CollectionTable.VarenId) = UPPER(:VarenId) "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id") " "
    "AND UPPER(CloudTable.CloudName) = UPPER(:CloudName)",
    // kGetCollectionIdsByStore
    "SELECT Id FROM CollectionTable WHERE UPPER(VarenId) = UPPER(:VarenId) "
    "AND UPPER(AppId) = UPPER(:AppId) AND UPPER(AppVersion) = UPPER(:AppVersion) "
    "AND UPPER(StoreName) = UPPER(:StoreName) "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id"),

    // kGetUnmappedLocalFileId
    "SELECT Id FROM LocalFileTable f WHERE NOT EXISTS "
    "(SELECT FileId FROM LocalFileMapTable WHERE f.Id = FileId) "
    "AND UPPER(f.LocalPath) = UPPER(:LocalPath) AND UPPER(f.RelativePath) = UPPER(:RelativePath)",
    // kGetMappedLocalFileId
    "SELECT LocalFileTable.Id FROM LocalFileTable, LocalFileMapTable "
    "WHERE UPPER(LocalFileTable.LocalPath) = UPPER(:LocalPath) "
    "AND UPPER(LocalFileTable.RelativePath) = UPPER(:RelativePath) "
    "AND LocalFileTable.Id = LocalFileMapTable.FileId "
    "AND LocalFileMapTable.CollectionId = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("LocalFileMapTable.CollectionId"),
    // kGetLocalFileIdByRelativePath
    "SELECT LocalFileTable.Id FROM LocalFileTable, LocalFileMapTable "
    "WHERE UPPER(LocalFileTable.RelativePath) = UPPER(:RelativePath) "
    "AND LocalFileTable.Id = LocalFileMapTable.FileId "
    "AND LocalFileMapTable.CollectionId = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("LocalFileMapTable.CollectionId"),
    // kInsertLocalFileMap
    "INSERT INTO LocalFileMapTable ( FileId, CollectionId) VALUES (:FileId,:CollectionId)",
    // kDeleteLocalFileMap
    "DELETE FROM LocalFileMapTable WHERE FileId = :FileId AND CollectionId = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("LocalFileMapTable.CollectionId"),
    // kLocalFileExists: the map row is looked for by the file's id (EXISTS), not gathered
    // with every other file of the collection into a list.
    "SELECT COUNT(*) FROM LocalFileTable WHERE UPPER(LocalFileTable.LocalPath) = UPPER(:LocalPath) "
    "AND UPPER(LocalFileTable.RelativePath) = UPPER(:RelativePath) "
    "AND EXISTS (SELECT 1 FROM LocalFileMapTable WHERE LocalFileMapTable.FileId = LocalFileTable.Id "
    "AND LocalFileMapTable.CollectionId = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("LocalFileMapTable.CollectionId") ")",
    // kInsertLocalFile
    "INSERT INTO LocalFileTable ( LocalPath, RelativePath, SyncState, LastModifiedDate, "
    "OperationDate) VALUES (:LocalPath,:RelativePath,:SyncState,:LastModifyDate,:OperationDate)",
    // kUpdateLocalFile (EXISTS by the file's id, as above)
    "UPDATE LocalFileTable SET SyncState = :SyncState, LastModifiedDate = :LastModifyDate, "
    "OperationDate = :OperationDate WHERE UPPER(LocalPath) = UPPER(:LocalPath) "
    "AND UPPER(RelativePath) = UPPER(:RelativePath) "
    "AND EXISTS (SELECT 1 FROM LocalFileMapTable, CollectionTable "
    "WHERE LocalFileMapTable.FileId = LocalFileTable.Id "
    "AND LocalFileMapTable.CollectionId = CollectionTable.Id "
    "AND UPPER(CollectionTable.VarenId) = UPPER(:VarenId) "
    "AND UPPER(CollectionTable.AppId) = UPPER(:AppId) "
    "AND UPPER(CollectionTable.AppVersion) = UPPER(:AppVersion) "
    "AND UPPER(CollectionTable.StoreName) = UPPER(:StoreName) "
    "AND UPPER(CollectionTable.CollectionName) = UPPER(:CollectionName) "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id") ")",
    // kDeleteLocalFileRow
    "DELETE FROM LocalFileTable WHERE Id = :Id",
    // kGetAllLocalFileList: CloudTable is joined to the collection's own cloud, so each file
    // appears once with its cloud's name.
    PELKOR_SQL_LOCAL_FILE_COLUMNS ", CloudTable.CloudName "
    "FROM LocalFileTable, CollectionTable, LocalFileMapTable, CloudTable "
    "WHERE LocalFileTable.SyncState = 0 AND LocalFileTable.Id = LocalFileMapTable.FileId "
    "AND LocalFileMapTable.CollectionId = CollectionTable.Id "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id") " "
    "AND CloudTable.id = " PELKOR_SQL_CLOUD_ID,
    // kGetLocalFileList (CloudTable joined as above)
    PELKOR_SQL_LOCAL_FILE_COLUMNS ", CloudTable.CloudName "
    "FROM LocalFileTable, CollectionTable, LocalFileMapTable, CloudTable "
    "WHERE LocalFileTable.SyncState <> 0 AND LocalFileTable.Id = LocalFileMapTable.FileId "
    "AND LocalFileMapTable.CollectionId = CollectionTable.Id "
    "AND CollectionTable.ID = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id") " "
    "AND CloudTable.id = " PELKOR_SQL_CLOUD_ID,
    // kGetLocalFileByRemotePath
    PELKOR_SQL_LOCAL_FILE_COLUMNS " FROM LocalFileTable, CollectionTable, LocalFileMapTable "
    "WHERE UPPER(LocalFileTable.RelativePath) = UPPER(:RelativePath) "
    "AND LocalFileMapTable.CollectionId = :CollectionId "
    "AND LocalFileTable.Id = LocalFileMapTable.FileId "
    "AND LocalFileMapTable.CollectionId = CollectionTable.Id "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id"),
    // kUpdateLocalFileByLocalPath
    "UPDATE LocalFileTable SET SyncState = :SyncState WHERE UPPER(LocalPath) = UPPER(:LocalPath)",

    // kInsertRemoteFile
    "INSERT INTO RemoteFileTable ( SessionId, RelativePath, SyncState, LastModifiedDate, "
    "OperationDate, CollectionId) VALUES (:SessionID,:RelativePath,:SyncState,:LastModifyDate,"
    ":OperationDate,:CollectionId)",
    // kDeleteRemoteFile
    "DELETE FROM RemoteFileTable WHERE UPPER(RelativePath) = UPPER(:RelativePath) "
    "AND CollectionId = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("RemoteFileTable.CollectionId"),
    // kUpdateRemoteFile
    "UPDATE RemoteFileTable SET SyncState = :SyncState, LastModifiedDate = :LastModifyDate, "
    "OperationDate = :OperationDate WHERE UPPER(RelativePath) = UPPER(:RelativePath) "
    "AND CollectionId = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("RemoteFileTable.CollectionId"),
    // kGetRemoteFileByRemotePath
    PELKOR_SQL_REMOTE_FILE_COLUMNS " FROM RemoteFileTable, CollectionTable "
    "WHERE UPPER(RemoteFileTable.RelativePath) = UPPER(:RelativePath) "
    "AND RemoteFileTable.CollectionId = CollectionTable.Id "
    "AND RemoteFileTable.CollectionId = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id"),
    // kGetRemoteFileList (CloudTable joined to the collection's own cloud)
    PELKOR_SQL_REMOTE_FILE_COLUMNS ",CloudTable.CloudName "
    "FROM RemoteFileTable, CollectionTable, CloudTable "
    "WHERE RemoteFileTable.CollectionId = CollectionTable.Id "
    "AND CollectionTable.Id = :CollectionId "
    "AND " PELKOR_SQL_IN_CLOUD("CollectionTable.Id") " "
    "AND CloudTable.id = " PELKOR_SQL_CLOUD_ID,
    // kHasPendingRemoteFiles
    "SELECT SessionId FROM RemoteFileTable WHERE CollectionId = :CollectionId",
    // kAnyRemoteFile
    "SELECT 1 FROM RemoteFileTable LIMIT 1",
};

// ---- construction, statements, running ----------------------------------------------------

namespace {

// Looks at the first six characters, case included, so a query has to begin with SELECT in
// capitals. One that starts with a blank or with WITH would be treated as a write: it would open a
// write transaction and raise the write generation.
bool IsRead(const char* sql) { return std::strncmp(sql, "SELECT", 6) == 0; }

// IMMEDIATE takes the write lock at the start, where the busy timeout can wait for another
// connection. A plain BEGIN starts as a reader, and turning that into a writer can fail with
// SQLITE_BUSY if another connection has committed in between.
const char kBeginTransaction[] = "BEGIN IMMEDIATE";
// Consecutive lookups of a group share this transaction instead of opening and ending one per
// statement.
const char kBeginReadTransaction[] = "BEGIN";
const char kCommitTransaction[] = "COMMIT";
const char kRollbackTransaction[] = "ROLLBACK";

}  // namespace

Pelkor_DBManager::Pelkor_DBManager() = default;

// Names the statements that write the tables behind the cached cloud ids, collection ids and
// sync-path lists; Run clears the caches before it executes one. A new statement that changes
// those tables has to be added here, or a pass would go on serving old values. Remote rows are
// tracked through WriteGeneration instead.
bool Pelkor_DBManager::ChangesLookups(StatementId id) {
  switch (id) {
    case kInsertCloud:
    case kInsertCollection:
    case kInsertCollectionMap:
    case kInsertSyncPath:
    case kInsertSyncPathMap:
    case kUpdateSyncPathState:
      return true;
    default:
      return false;
  }
}

// The mutex is created at the first call, and a function-local static is initialised once even
// when threads race. It is recursive, so a thread that holds it can lock it again when one
// operation calls another.
std::recursive_mutex& Pelkor_DBManager::OperationMutex() {
  // Never destroyed: a database object may outlive the statics at process exit.
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

// One slot for the whole process, so at most one manager has a group transaction recorded as open.
// It is returned by reference because the methods that begin and end transactions assign to it.
Pelkor_DBManager*& Pelkor_DBManager::OpenTransaction() {
  static Pelkor_DBManager* open = nullptr;
  return open;
}

// Operations begin with a Lock, so this is where a foreign transaction is ended. If one is open
// and the calling thread is not working inside it, it is committed first: the new statements then
// neither join another thread's batch nor wait for a lock that another manager's transaction
// holds. A nested Lock on the same manager and thread leaves the batch open.
Pelkor_DBManager::Lock::Lock(Pelkor_DBManager& db) : m_guard(db.m_mutex) {
  Pelkor_DBManager* open = OpenTransaction();
  if (open == nullptr) {
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  auto state = open->m_groups.find(self);
  // Four conditions must hold: this manager opened the transaction, this thread owns it, the
  // thread has a group entry, and no Outside object is alive for it. With outside at 1 even the
  // owner is treated as a stranger and its batch is committed.
  const bool groupMember =
      open == &db && open->m_transactionOwner == self && state != open->m_groups.end() &&
      state->second.outside == 0;
  if (!groupMember) {
    open->CommitGroupTransaction();
  }
}

// ---- groups and passes ----------------------------------------------------------------------

Pelkor_DBManager::Pass::Pass(Pelkor_DBManager* db) : m_db(db) {
  if (m_db != nullptr) {
    Lock lock(*m_db);
    // A counter, because passes nest and a Group brings one of its own. The lookups use their
    // caches while it is above 0.
    ++m_db->m_passDepth;
  }
}

Pelkor_DBManager::Pass::~Pass() {
  if (m_db != nullptr) {
    m_db->EndPass();
  }
}

// The end of an inner pass takes the depth from 2 to 1 and keeps the caches; they go with the
// outermost one. Between passes another connection could change the rows without ForgetLookups
// being called here.
void Pelkor_DBManager::EndPass() {
  Lock lock(*this);
  if (--m_passDepth == 0) {
    ForgetLookups();
  }
}

// Pointers that SyncPathsOf handed out into m_syncPathLists are invalid after this, so no
// statement named in ChangesLookups may run while one of them is in use.
void Pelkor_DBManager::ForgetLookups() {
  m_cloudIds.clear();
  m_collectionIds.clear();
  m_syncPathLists.clear();
  m_remoteRowsSeen = RemoteRowsSeen();
}

// Counts the writes of all managers in the process; Run raises it before each write. It starts at
// 1, so the 0 that GetRemoteFileByRemotePath takes for a table not looked at yet does not match
// it.
unsigned long& Pelkor_DBManager::WriteGeneration() {
  static unsigned long generation = 1;
  return generation;
}

// State is kept per thread, so two threads with groups on one manager do not mix their items, and
// a nested group just raises depth. The pass is a member and ends after the destructor's body, so
// cached lookups last until the final commit is done.
Pelkor_DBManager::Group::Group(Pelkor_DBManager* db) : m_db(db), m_pass(db) {
  if (m_db != nullptr) {
    Lock lock(*m_db);
    ++m_db->m_groups[std::this_thread::get_id()].depth;
  }
}

Pelkor_DBManager::Group::~Group() {
  if (m_db == nullptr) {
    return;
  }
  Lock lock(*m_db);
  const std::thread::id self = std::this_thread::get_id();
  // An inner group ends without a commit. Its writes stay in the batch until the outermost group
  // ends, an item finds the time limit passed, or a foreign Lock arrives.
  if (--m_db->m_groups[self].depth > 0) {
    return;
  }
  // A destructor cannot return the status, so losses are just logged here. A caller that has to
  // act on them calls Commit before the group goes out of scope.
  std::vector<size_t> lost;
  const int status = Commit(&lost);
  if (status != Pelkor_Error_Success) {
    Pelkor_Logger::LogError(__FILE__, __FUNCTION__, __LINE__,
                            "The writes of %d items were lost, status is %d!",
                            static_cast<int>(lost.size()), status);
  }
  // Erased after Commit, because TakeLoss looks the entry up with operator[] and would create it
  // again.
  m_db->m_groups.erase(self);
}

// Marks the end of one unit of work under the caller's id. The id is filed as pending if its
// writes still sit in the open transaction, or as lost if they were in one that failed; then the
// batch is committed if it is old enough. The result is the first failure since the last report,
// with the affected ids in lost, or success.
int Pelkor_DBManager::Group::ItemDone(size_t id, std::vector<size_t>* lost) {
  if (lost != nullptr) {
    lost->clear();
  }
  if (m_db == nullptr) {
    return Pelkor_Error_Success;
  }
  Lock lock(*m_db);
  const std::thread::id self = std::this_thread::get_id();
  GroupState& state = m_db->m_groups[self];
  const bool owner = OpenTransaction() == m_db && m_db->m_transactionOwner == self;
  // wrote without an open transaction of this thread means that the statements committed one by
  // one, for example after BEGIN failed. Nothing of the item can be lost later, so it is not
  // filed.
  if (state.wrote && owner) {
    state.pending.push_back(id);
  }
  state.wrote = false;
  // The batch failed while this item was still running and its id was unknown; now it can be
  // named.
  if (state.lostCurrent) {
    state.lostItems.push_back(id);
    state.lostCurrent = false;
  }
  // The age is tested when an item ends, so the timer does not split an item. With a limit of 200
  // ms and items ending 120 ms and 230 ms after the begin, the first stays pending and the second
  // commits both. A limit of 0 commits after each item.
  if (owner && std::chrono::steady_clock::now() - m_db->m_transactionStart >=
                   std::chrono::milliseconds(m_db->m_groupCommitMs)) {
    m_db->CommitGroupTransaction();
  }
  return m_db->TakeLoss(lost);
}

// Commits whatever the age of the batch and reports the losses gathered since the last report. If
// this thread has no transaction open, for instance because another thread's Lock ended it, the
// report is still handed over.
int Pelkor_DBManager::Group::Commit(std::vector<size_t>* lost) {
  if (lost != nullptr) {
    lost->clear();
  }
  if (m_db == nullptr) {
    return Pelkor_Error_Success;
  }
  Lock lock(*m_db);
  if (OpenTransaction() == m_db && m_db->m_transactionOwner == std::this_thread::get_id()) {
    m_db->CommitGroupTransaction();
  }
  return m_db->TakeLoss(lost);
}

// Gives the smallest id whose writes are not committed yet, or kNone if nothing waits. Ids are
// filed in the order the items end, which need not be ascending, hence the search.
size_t Pelkor_DBManager::Group::OldestPending() const {
  if (m_db == nullptr) {
    return kNone;
  }
  Lock lock(*m_db);
  const GroupState& state = m_db->m_groups[std::this_thread::get_id()];
  return state.pending.empty() ? kNone
                               : *std::min_element(state.pending.begin(), state.pending.end());
}

// Marks the calling thread's group entry and no other; find is used so that a thread without a
// group does not get an entry. While the count is above 0, BeginGroupTransaction opens nothing
// either, and each statement commits by itself.
Pelkor_DBManager::Outside::Outside(Pelkor_DBManager* db) : m_db(db) {
  if (m_db != nullptr) {
    Lock lock(*m_db);
    auto state = m_db->m_groups.find(std::this_thread::get_id());
    if (state != m_db->m_groups.end()) {
      // The thread's operations meanwhile commit the group's open writes first (see Lock).
      ++state->second.outside;
    }
  }
}

// Has to run on the thread that constructed the object, since the entry is found by the current
// thread's id. If the group has ended meanwhile, the entry is gone and there is nothing to lower.
Pelkor_DBManager::Outside::~Outside() {
  if (m_db != nullptr) {
    Lock lock(*m_db);
    auto state = m_db->m_groups.find(std::this_thread::get_id());
    if (state != m_db->m_groups.end()) {
      --state->second.outside;
    }
  }
}

// Runs before each statement of Run and sees to it that a fitting transaction is open inside a
// group. A write needs a write transaction, while a read is content with either kind. Outside a
// group the statement runs in the transaction that SQLite makes for it alone.
void Pelkor_DBManager::BeginGroupTransaction(bool write) {
  if (m_db == nullptr) {
    return;
  }
  // An open transaction is this thread's own here: any other one was committed by the Lock.
  if (OpenTransaction() == this && write && !m_transactionWrites) {
    // Nothing was written in it, so nothing can be lost by ending it.
    CommitGroupTransaction();
  }
  // One that is still open already fits. Reads that follow writes join the write transaction and
  // so see its uncommitted rows.
  if (OpenTransaction() != nullptr) {
    return;
  }
  // An entry with depth 0 is not a group: operator[] in other methods can create one for a thread
  // that has none.
  auto state = m_groups.find(std::this_thread::get_id());
  if (state == m_groups.end() || state->second.depth == 0 || state->second.outside > 0) {
    return;
  }
  const int rc = sqlite3_exec(m_db, write ? kBeginTransaction : kBeginReadTransaction, nullptr,
                              nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // The statements then commit one by one, as outside a group.
    PELKOR_LOG_WARNING("Failed to begin a transaction, status is %d!", rc);
    return;
  }
  // Recorded after BEGIN has succeeded, so a failed one leaves no trace. Lock compares the owner,
  // ItemDone reads the start time.
  OpenTransaction() = this;
  m_transactionOwner = std::this_thread::get_id();
  m_transactionStart = std::chrono::steady_clock::now();
  m_transactionWrites = write;
}

// Can run on a thread other than the owner's, from that thread's Lock. The state is therefore
// found through m_transactionOwner, and a failure waits there until the owner's next ItemDone or
// Commit picks it up.
void Pelkor_DBManager::CommitGroupTransaction() {
  if (OpenTransaction() != this) {
    return;
  }
  // Cleared before the COMMIT, so the slot is free whatever the outcome.
  OpenTransaction() = nullptr;
  GroupState& state = m_groups[m_transactionOwner];
  const int rc = sqlite3_exec(m_db, kCommitTransaction, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    // Committed items can no longer be taken back by a rollback. wrote is cleared as well, so an
    // item still under way becomes pending again only if it writes more.
    state.pending.clear();
    state.wrote = false;
    return;
  }
  PELKOR_LOG_ERROR("Failed to commit a transaction, status is %d!", rc);
  // A COMMIT can fail and leave the transaction open, as with SQLITE_BUSY; autocommit being off
  // shows that. Without the rollback the connection would stay inside it and the next BEGIN would
  // fail.
  if (!sqlite3_get_autocommit(m_db)) {
    sqlite3_exec(m_db, kRollbackTransaction, nullptr, nullptr, nullptr);
  }
  // A read transaction has nothing to lose, so no item is reported for it.
  if (m_transactionWrites) {
    LoseTransaction(state, MapSqliteError(Pelkor_Error_DBUpdateFailed, rc));
  }
}

// Called after a failed statement. A constraint failure, for instance, undoes that statement alone
// and the transaction goes on; autocommit being on again means that SQLite ended the transaction
// itself, as it may on a full disk or an I/O error. The slot must then be cleared, or later
// statements would count as part of a transaction that no longer exists.
void Pelkor_DBManager::NoteRolledBack(int status) {
  if (OpenTransaction() != this || !sqlite3_get_autocommit(m_db)) {
    return;
  }
  // SQLite could not undo the failed statement alone and took back the whole transaction.
  OpenTransaction() = nullptr;
  if (m_transactionWrites) {
    LoseTransaction(m_groups[m_transactionOwner], status);
  }
}

// Turns a rolled-back batch into a report for its owner. The caches go first, since they may hold
// ids of rows that the rollback removed. If several batches fail before the owner asks, the first
// status is kept and the ids add up. With items 4 and 5 pending and item 6 under way, 4 and 5 move
// to lostItems, and lostCurrent makes ItemDone add 6.
void Pelkor_DBManager::LoseTransaction(GroupState& state, int status) {
  ForgetLookups();
  if (state.lost == 0) {
    state.lost = status;
  }
  state.lostItems.insert(state.lostItems.end(), state.pending.begin(), state.pending.end());
  state.pending.clear();
  state.lostCurrent = state.lostCurrent || state.wrote;
  state.wrote = false;
}

// Hands the report over once and clears it, so the same loss is not returned twice. With a null
// list the caller gets the status, and the ids are dropped.
int Pelkor_DBManager::TakeLoss(std::vector<size_t>* lost) {
  GroupState& state = m_groups[std::this_thread::get_id()];
  const int status = state.lost;
  if (lost != nullptr) {
    lost->swap(state.lostItems);
  }
  state.lostItems.clear();
  state.lost = Pelkor_Error_Success;
  return status;
}

// The order matters: the batch is committed while the connection exists, the statements are
// finalized before the close, and the checkpointer is stopped while the writer connection it is
// hooked to is still open. After a successful Terminate these steps find nothing to do.
Pelkor_DBManager::~Pelkor_DBManager() {
  Lock lock(*this);
  CommitGroupTransaction();
  FinalizeStatements();
  m_checkpointer.Stop();
  // A connection that Terminate did not close (failed Init, failed close) is not leaked.
  if (m_db != nullptr) {
    // Unlike sqlite3_close, this form does not refuse when a statement is left over; the
    // connection then goes with its last statement.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
}

// Takes effect at the next Open, which hands it to SQLite; a connection already open keeps its
// value. Negative values count as 0, and a locked database then fails at once.
void Pelkor_DBManager::SetBusyTimeoutMs(int ms) {
  Lock lock(*this);
  m_busyTimeoutMs = ms < 0 ? 0 : ms;
}

// Read when Init starts the checkpointer, so a later change waits for the next Init. With 0 or
// less, Start refuses and SQLite's own automatic checkpoint stays in charge.
void Pelkor_DBManager::SetCheckpointPages(int pages) {
  Lock lock(*this);
  m_checkpointPages = pages;
}

// ItemDone reads it at the end of each item, so a change also applies to a batch already open.
// Negative values count as 0.
void Pelkor_DBManager::SetGroupCommitMs(int ms) {
  Lock lock(*this);
  m_groupCommitMs = ms < 0 ? 0 : ms;
}

int Pelkor_DBManager::StatementCount() { return kStatementCount; }

// nullptr marks an index outside 0 to StatementCount() - 1.
const char* Pelkor_DBManager::StatementText(int index) {
  return index >= 0 && index < kStatementCount ? kStatementTexts[index] : nullptr;
}

// Codes that concern the file itself become DBUnusable whichever operation met them, so a caller
// can tell an unusable database from one failed statement. Other codes give the operation's own
// fallback. So does a failure that SQLite did not report, such as a missing parameter, which
// arrives with code 0.
int Pelkor_DBManager::MapSqliteError(int fallback, int sqliteCode) {
  switch (sqliteCode) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_EMPTY:
    case SQLITE_AUTH:
    case SQLITE_NOTADB:
      return Pelkor_Error_DBUnusable;
    default:
      return fallback;
  }
}

// Creates objects around the texts and compiles nothing yet: SQLite sees a text at its first run.
// Init can therefore call this before the tables exist that most of the texts name.
void Pelkor_DBManager::CreateStatements() {
  Lock lock(*this);
  std::lock_guard<std::mutex> guard(m_statementMutex);
  for (int i = 0; i < kStatementCount; ++i) {
    m_statements[i] = std::make_shared<PelkorSQLStatement>(kStatementTexts[i]);
  }
}

// Empties the slots, so a later operation fails with "SQL statement unavailable" instead of
// preparing anew on a connection about to close. sqlite3_close refuses while prepared statements
// exist, which is why Terminate calls this before it.
void Pelkor_DBManager::FinalizeStatements() {
  Lock lock(*this);
  std::shared_ptr<PelkorSQLStatement> released[kStatementCount];
  {
    std::lock_guard<std::mutex> guard(m_statementMutex);
    for (int i = 0; i < kStatementCount; ++i) {
      released[i].swap(m_statements[i]);
    }
  }
  // Released outside the small lock; a run still holding one keeps it alive until it ends.
  for (auto& statement : released) {
    if (statement) {
      statement->Finalize();
    }
  }
}

// Hands out a shared reference under the small mutex, so the object stays alive for the caller
// even if its slot is emptied in the meantime.
std::shared_ptr<PelkorSQLStatement> Pelkor_DBManager::Statement(StatementId id) const {
  std::lock_guard<std::mutex> guard(m_statementMutex);
  return m_statements[id];
}

// The catalogued statements are executed through here, by callers that hold a Lock. The steps
// before Execute are ordered: the transaction comes first, because replacing a read transaction by
// a write one clears wrote, and the marks for the new write follow. Rows are not counted here, so
// a query without a match is a success.
int Pelkor_DBManager::Run(StatementId id, PelkorParamList& params, PelkorDeserialiser* reader,
                          int fallback, const char* function, int line) {
  const bool write = !IsRead(kStatementTexts[id]);
  BeginGroupTransaction(write);
  if (write) {
    // Raised before the statement runs, so even a write that fails makes the note about an empty
    // remote table stale. That costs one more look at the table and cannot hide a row.
    ++WriteGeneration();
    // Notes that the current item has writes in the batch. ItemDone turns the mark into a pending
    // id, a lost batch turns it into lostCurrent.
    if (OpenTransaction() == this && m_transactionOwner == std::this_thread::get_id()) {
      m_groups[m_transactionOwner].wrote = true;
    }
    if (ChangesLookups(id)) {
      ForgetLookups();
    }
  }
  std::string errorText;
  int sqliteCode = 0;
  if (!PelkorSQLStatement::Execute(m_db, params, Statement(id), reader, errorText, sqliteCode)) {
    Pelkor_Logger::LogError(__FILE__, function, line, "%s", errorText.c_str());
    const int status = MapSqliteError(fallback, sqliteCode);
    // Needed after each failure, because the error of one statement may have ended the whole
    // batch.
    NoteRolledBack(status);
    return status;
  }
  return Pelkor_Error_Success;
}

template <typename T>
int Pelkor_DBManager::RunColumn(StatementId id, PelkorParamList& params, std::vector<T>& out,
                                int fallback, const char* function, int line) {
  // The reader's constructor empties out, so old contents do not mix with the result. A run that
  // fails midway can leave the rows read before the failure.
  PelkorDerivedDeserialiser<T> reader(&out);
  int status = Run(id, params, &reader, fallback, function, line);
  if (status != Pelkor_Error_Success) {
    return status;
  }
  // Success therefore promises at least one element, and callers use front() without a test of
  // their own.
  return out.empty() ? Pelkor_Error_DBNoRow : Pelkor_Error_Success;
}

template <typename T, typename Many>
int Pelkor_DBManager::RunSingle(StatementId id, PelkorParamList& params, T& out, Many many,
                                const char* function, int line) {
  std::vector<T> rows;
  // out is written on success alone, so a caller's -1 survives a miss. many is a callable and not
  // a finished text, so the message is built just when duplicates turn up; the first row is then
  // used and the status is still success.
  int status = RunColumn(id, params, rows, Pelkor_Error_DBQueryFailed, function, line);
  if (status != Pelkor_Error_Success) {
    return status;
  }
  if (rows.size() > 1) {
    Pelkor_Logger::LogError(__FILE__, function, line, "%s", many().c_str());
  }
  out = rows.front();
  return Pelkor_Error_Success;
}

// Finds or creates the record's cloud and collection. The cloud comes first, because a new
// collection is mapped to its id. nameCollection selects the wording of a log entry and nothing
// else. A negative status means failure, and the ids may then still hold the caller's start
// values.
int Pelkor_DBManager::EnsureCollection(const Pelkor_SyncPath& record, bool nameCollection,
                                       int& cloudId, int& collectionId, const char* function,
                                       int line) {
  int status = InsertEntryIntoCloudTableIfNecessary(record, cloudId);
  if (status < 0) {
    Pelkor_Logger::LogError(
        __FILE__, function, line,
        nameCollection
            ? "InsertEntryIntoCloudTableIfNecessary() failed for collectionName \"%s\", status is %d!"
            : "InsertEntryIntoCloudTableIfNecessary() failed for cloudName \"%s\", status is %d!",
        nameCollection ? record.CollectionName.c_str() : record.CloudName.c_str(), status);
    return status;
  }
  status = InsertEntryIntoCollectionTableIfNecessary(record, collectionId, cloudId);
  if (status < 0) {
    Pelkor_Logger::LogError(
        __FILE__, function, line,
        "InsertEntryIntoCollectionTableIfNecessary() failed for varen Id \"%s\", appId \"%s\", "
        "appVersion \"%s\", storeName \"%s\", collectionName \"%s\", status is %d!",
        record.VarenId.c_str(), record.AppId.c_str(), record.AppVersion.c_str(),
        record.StoreName.c_str(), record.CollectionName.c_str(), status);
  }
  return status;
}

// Looks up without creating, so a request to delete or update does not bring a missing collection
// into being. The failure is logged under the caller's name, and the caller decides whether to
// pass the status on or replace it.
int Pelkor_DBManager::FindCollection(const Pelkor_SyncPath& record, int& collectionId,
                                     const char* function, int line) {
  int status = GetCollectionId(record, collectionId);
  if (status != Pelkor_Error_Success) {
    Pelkor_Logger::LogError(
        __FILE__, function, line,
        "GetCollectionId() failed for varen Id \"%s\", appId \"%s\", appVersion \"%s\", "
        "storeName \"%s\", collectionName \"%s\", status is %d!",
        record.VarenId.c_str(), record.AppId.c_str(), record.AppVersion.c_str(),
        record.StoreName.c_str(), record.CollectionName.c_str(), status);
  }
  return status;
}

// Runs the statement once per id with the same reader. Its list was emptied when the reader was
// constructed, so the rows of collections 3 and 8 follow one another in one list. The first
// failure ends the loop and leaves the rows read so far; an empty id list succeeds without rows.
int Pelkor_DBManager::RunPerCollection(StatementId id, const std::vector<int>& collectionIds,
                                       const std::string& cloudName, PelkorDeserialiser& reader,
                                       const char* function, int line) {
  for (int collectionId : collectionIds) {
    PelkorParamListGuard params;
    params.Add(":CollectionId", collectionId).Add(":CloudName", cloudName);
    int status = Run(id, params.List(), &reader, Pelkor_Error_DBQueryFailed, function, line);
    if (status != Pelkor_Error_Success) {
      return status;
    }
  }
  return Pelkor_Error_Success;
}

// reader must write into the vector passed as rows: the method runs the statement through the one
// and inspects the other. Without a row, out stays untouched; with several, the first is taken
// without a log entry.
int Pelkor_DBManager::LookupFileRow(StatementId id, const Pelkor_SyncFile& file, int collectionId,
                                    PelkorDeserialiser& reader,
                                    const std::vector<Pelkor_SyncFile>& rows,
                                    Pelkor_SyncFile& out, const char* function, int line) {
  PelkorParamListGuard params;
  params.Add(":RelativePath", file.RelativePath)
      .Add(":CollectionId", collectionId)
      .Add(":CloudName", file.CloudName);
  int status = Run(id, params.List(), &reader, Pelkor_Error_DBQueryFailed, function, line);
  if (status != Pelkor_Error_Success) {
    return status;
  }
  if (rows.empty()) {
    return Pelkor_Error_DBNoRow;
  }
  out = rows.front();
  return Pelkor_Error_Success;
}

// Gives the rowid of the connection's latest insert, so it has to be read before another insert
// follows. The -1 without a connection is a value that the map inserts refuse.
int Pelkor_DBManager::LastInsertId() const {
  return m_db == nullptr ? -1 : static_cast<int>(sqlite3_last_insert_rowid(m_db));
}

// ---- lifecycle -----------------------------------------------------------------------------

int Pelkor_DBManager::Open(const std::string& dbPath) {
  sqlite3* db = nullptr;
  const std::string nativePath = varen_os::ToNative(dbPath);
  if (nativePath.empty()) {
    // No file can be named so; SQLite would open a private temporary database instead.
    return SQLITE_CANTOPEN;
  }
  int rc = sqlite3_open_v2(nativePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite hands back a connection even when the open fails; it must still be closed.
    if (db != nullptr) {
      sqlite3_close(db);
    }
    return rc;
  }
  // Another connection to the same file (a second manager on the same preferences folder)
  // makes statements wait for its lock instead of failing at once.
  sqlite3_busy_timeout(db, m_busyTimeoutMs);
  // Assigned at the very end, so a failed open leaves the manager without a connection. Open
  // returns plain SQLite codes, which Init maps.
  m_db = db;
  return SQLITE_OK;
}

void Pelkor_DBManager::CloseAfterFailedInit() {
  if (m_db == nullptr) {
    return;
  }
  int rc = sqlite3_close(m_db);
  if (rc != SQLITE_OK) {
    PELKOR_LOG_ERROR("Failed to close Pelkor DB, status is %d!", rc);
    // m_db stays set after a refused close, so Terminate or the destructor can try again.
    return;
  }
  m_db = nullptr;
}

int Pelkor_DBManager::Init(Pelkor_Manager* owner, const std::string& dbPath,
                           const std::string& varenId) {
  Lock lock(*this);
  if (owner == nullptr) {
    PELKOR_LOG_ERROR("Pelkor manager not found!");
    return Pelkor_Error_InvalidInput;
  }
  if (m_db != nullptr) {
    PELKOR_LOG_ERROR("Pelkor DB is already open, Init() refused!");
    return Pelkor_Error_InvalidInput;
  }
  m_owner = owner;

  // Has to be settled before the open, because opening creates a missing file.
  bool isNew = false;
  if (!Pelkor_FileUtility::Exists(dbPath)) {
    PELKOR_LOG_INFO("DB file does not exist, create a new one...");
    isNew = true;
  } else if (!Pelkor_FileUtility::IsFile(dbPath)) {
    PELKOR_LOG_ERROR("A folder named as Pelkor DB exist, failed to create DB!");
    return Pelkor_Error_DBPathIsFolder;
  }

  int rc = Open(dbPath);
  if (rc != SQLITE_OK) {
    PELKOR_LOG_ERROR("Failed to open Pelkor DB, status is %d!", rc);
    return MapSqliteError(Pelkor_Error_DBOpenFailed, rc);
  }

  // Here SQLite examines the contents for the first time. A damaged file is replaced, one that
  // cannot be used at the moment is kept and reported, and otherwise the probe table is dropped
  // again and the setup goes on.
  rc = sqlite3_exec(m_db, kProbeTableSql, nullptr, nullptr, nullptr);
  if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) {
    // Only a file that SQLite calls damaged is replaced; it holds nothing usable.
    PELKOR_LOG_ERROR("Pelkor DB is damaged, status is %d, recreating it...", rc);
    // The connection is closed before the file is deleted beneath it; if the close is refused,
    // Init ends with the file still in place.
    int closeRc = sqlite3_close(m_db);
    if (closeRc != SQLITE_OK) {
      PELKOR_LOG_ERROR("Failed to close Pelkor DB, status is %d!", closeRc);
      return Pelkor_Error_DBCloseFailed;
    }
    m_db = nullptr;
    if (Pelkor_FileUtility::Delete(dbPath) != FileUtilsError_Success) {
      PELKOR_LOG_ERROR("Failed to delete the corrupted DB");
      return Pelkor_Error_DBPathIsFolder;
    }
    rc = Open(dbPath);
    if (rc != SQLITE_OK) {
      PELKOR_LOG_ERROR("Failed to open Pelkor DB in 2nd attempt, status is %d!", rc);
      return Pelkor_Error_DBPragmaFailed;
    }
    // The caller gets 1 as for a first start, since the earlier rows are gone.
    isNew = true;
  } else if (rc != SQLITE_OK && (MapSqliteError(0, rc) == Pelkor_Error_DBUnusable ||
                                 rc == SQLITE_IOERR)) {
    // A full disk, a read-only or unopenable file, an I/O error: nothing is known about the
    // contents, so the file and the user's sync state stay for a later attempt.
    PELKOR_LOG_ERROR("Pelkor DB cannot be used now, status is %d; the file is kept!", rc);
    CloseAfterFailedInit();
    return Pelkor_Error_DBUnusable;
  } else {
    // A failed drop is just noted: CREATE TABLE IF NOT EXISTS accepts the leftover table at the
    // next start.
    rc = sqlite3_exec(m_db, kDropProbeTableSql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      PELKOR_LOG_INFO("Failed to delete DummyTable in Pelkor DB, status is %d!", rc);
    }
  }

  // Keeps SQLite's temporary tables and indexes in memory instead of in temporary files.
  rc = sqlite3_exec(m_db, kPragmaTempStore, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    PELKOR_LOG_ERROR("Failed to config Pelkor DB( PRAGMA temp_store ), status is %d!", rc);
    return MapSqliteError(Pelkor_Error_DBPragmaFailed, rc);
  }
  rc = sqlite3_exec(m_db, kPragmaForeignKeys, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    PELKOR_LOG_ERROR("Failed to config Pelkor DB( PRAGMA foreign_keys ), status is %d!", rc);
    return MapSqliteError(Pelkor_Error_DBPragmaFailed, rc);
  }

  // Not fatal when it fails. The flag decides at the end whether a checkpointer is started, as
  // without a write-ahead journal there is nothing to copy back.
  const bool writeAhead = UseWriteAheadJournal();

  CreateStatements();

  // This table precedes the others because the schema version is read from it next. On a new file
  // that read finds no row, and the version is inserted.
  int status = CreateMetaTable();
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("CreateMetaTable() failed, status is %d!", status);
    return status;
  }

  std::string version;
  if (GetMetaValue(kSchemaVersionKey, version) == Pelkor_Error_Success) {
    PELKOR_LOG_INFO("Pelkor DB Version: %s", version.c_str());
  } else {
    status = InsertMetaInfo(kSchemaVersionKey, kSchemaVersion);
    if (status != Pelkor_Error_Success) {
      PELKOR_LOG_ERROR("InsertMetaInfo() failed, status is %d!", status);
      return status;
    }
  }

  struct TableStep {
    int (Pelkor_DBManager::*create)();
    const char* name;
  };
  // Pairs each member function with its name, so one loop runs the steps and the log names the one
  // that failed. The texts use IF NOT EXISTS, so an existing database passes through with its rows
  // intact.
  static const TableStep kTables[] = {
      {&Pelkor_DBManager::CreateUserTable, "CreateUserTable"},
      {&Pelkor_DBManager::CreateCollectionTable, "CreateCollectionTable"},
      {&Pelkor_DBManager::CreateCloudTable, "CreateCloudTable"},
      {&Pelkor_DBManager::CreateCollectionMapTable, "CreateCollectionMapTable"},
      {&Pelkor_DBManager::CreateLocalFileTable, "CreateLocalFileTable"},
      {&Pelkor_DBManager::CreateLocalFileMapTable, "CreateLocalFileMapTable"},
      {&Pelkor_DBManager::CreateRemoteFileTable, "CreateRemoteFileTable"},
      {&Pelkor_DBManager::CreateSyncPathTable, "CreateSyncPathTable"},
      {&Pelkor_DBManager::CreateSyncPathMapTable, "CreateSyncPathMapTable"},
  };
  for (const TableStep& step : kTables) {
    status = (this->*step.create)();
    if (status != Pelkor_Error_Success) {
      PELKOR_LOG_ERROR("%s() failed, status is %d!", step.name, status);
      return status;
    }
  }

  // Follows the tables that the indexes name. Failures are logged and not returned: without an
  // index the lookups find the same rows, just more slowly.
  CreateIndexes();

  // Needs UserTable and the prepared statements, so it comes after the loop above.
  status = UpdateSyncItemsByUser(varenId);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("UpdateSyncItemsByUser() failed for inVarenId \"%s\", status is %d!",
                     varenId.c_str(), status);
    return status;
  }
  // Started last, when no later step can fail, so the early returns above leave no thread behind.
  // The result is not used, because the writer goes on checkpointing by itself if Start fails.
  if (writeAhead) {
    m_checkpointer.Start(m_db, varen_os::ToNative(dbPath), m_checkpointPages);
  }
  return isNew ? 1 : 0;
}

// Takes the same steps as the destructor but reports a refused close. m_db then stays set and a
// second call tries again; the statements are gone by that time, so operations in between fail.
int Pelkor_DBManager::Terminate() {
  Lock lock(*this);
  CommitGroupTransaction();
  FinalizeStatements();
  m_checkpointer.Stop();
  if (m_db != nullptr) {
    int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK) {
      PELKOR_LOG_ERROR("Failed to close Pelkor DB, status is %d!", rc);
      return Pelkor_Error_DBCloseFailed;
    }
    m_db = nullptr;
  }
  return Pelkor_Error_Success;
}

bool Pelkor_DBManager::UseWriteAheadJournal() {
  // The first column of the pragma's row is the journal mode in force afterwards.
  std::string mode;
  auto readMode = [](void* out, int columns, char** values, char**) {
    if (columns > 0 && values[0] != nullptr) {
      *static_cast<std::string*>(out) = values[0];
    }
    return 0;
  };
  int rc = sqlite3_exec(m_db, kPragmaJournalMode, readMode, &mode, nullptr);
  if (rc != SQLITE_OK || mode != "wal") {
    PELKOR_LOG_ERROR("Failed to config Pelkor DB( PRAGMA journal_mode ), status is %d, mode is "
                     "\"%s\"; the database is used as it is!",
                     rc, mode.c_str());
    return false;
  }
  // Commits are flushed with the next checkpoint of the journal, not each on its own. Only
  // with the write-ahead journal does that keep the file whole after a crash.
  rc = sqlite3_exec(m_db, kPragmaSynchronous, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    PELKOR_LOG_ERROR("Failed to config Pelkor DB( PRAGMA synchronous ), status is %d; the "
                     "database is used as it is!",
                     rc);
  }
  return true;
}

// ---- schema --------------------------------------------------------------------------------

void Pelkor_DBManager::CreateIndexes() {
  Lock lock(*this);
  for (const char* sql : kIndexStatements) {
    // Executed directly, since these texts are not in the statement list. One that fails does not
    // stop the others.
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      PELKOR_LOG_WARNING("Failed to create a lookup index ( %s ), status is %d!", sql, rc);
    }
  }
}

// The wrappers below pass their own name and line, so the log tells which table failed. A CREATE
// yields no rows, hence the null reader.
int Pelkor_DBManager::CreateTable(StatementId id, const char* function, int line) {
  Lock lock(*this);
  PelkorParamList none;
  return Run(id, none, nullptr, Pelkor_Error_DBCreateTableFailed, function, line);
}

int Pelkor_DBManager::CreateMetaTable() {
  return CreateTable(kCreateMetaTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateUserTable() {
  return CreateTable(kCreateUserTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateCollectionTable() {
  return CreateTable(kCreateCollectionTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateCloudTable() {
  return CreateTable(kCreateCloudTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateCollectionMapTable() {
  return CreateTable(kCreateCollectionMapTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateLocalFileTable() {
  return CreateTable(kCreateLocalFileTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateLocalFileMapTable() {
  return CreateTable(kCreateLocalFileMapTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateRemoteFileTable() {
  return CreateTable(kCreateRemoteFileTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateSyncPathTable() {
  return CreateTable(kCreateSyncPathTable, __FUNCTION__, __LINE__);
}
int Pelkor_DBManager::CreateSyncPathMapTable() {
  return CreateTable(kCreateSyncPathMapTable, __FUNCTION__, __LINE__);
}

// ---- users and meta information ------------------------------------------------------------

int Pelkor_DBManager::UpdateSyncItemsByUser(const std::string& varenId) {
  // State 1 marks the active user, 0 an inactive one. An unknown id gets a new row with state 1,
  // and an id that is active already needs nothing. For an inactive one the present active user is
  // looked up, and the two change places.
  Lock lock(*this);
  int state = 0;
  int status = GetUserState(varenId, state);
  if (status == Pelkor_Error_DBNoRow) {
    PELKOR_LOG_INFO("User \"%s\" does not exist, create a new one...", varenId.c_str());
    status = CreateUser(varenId);
    if (status != Pelkor_Error_Success) {
      PELKOR_LOG_ERROR("CreateUser() failed for \"%s\", status is %d!", varenId.c_str(), status);
    }
    return status;
  }
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_INFO("GetUserState() failed for \"%s\", status is %d!", varenId.c_str(), status);
    return status;
  }
  PELKOR_LOG_INFO("User \"%s\" exists already, state is %d!", varenId.c_str(), state);
  if (state == 1) {
    PELKOR_LOG_INFO("Active user not changed, do nothing!");
    return Pelkor_Error_Success;
  }
  std::string active;
  status = GetActiveUser(active);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_INFO("GetActiveUser() failed, status is %d!", status);
    return Pelkor_Error_Success;
  }
  PELKOR_LOG_INFO("Switch from \"%s\" to \"%s\"...", active.c_str(), varenId.c_str());
  return SwitchUser(active, varenId);
}

// DBNoRow tells an unknown user from a failed query, and UpdateSyncItemsByUser relies on that
// difference. The query ignores ASCII case while the primary key compares exactly, so the
// spellings abc and ABC can both be stored; the duplicate message covers that case.
int Pelkor_DBManager::GetUserState(const std::string& varenId, int& state) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":VarenId", varenId);
  return PELKOR_DB_RUN_SINGLE(kGetUserState, params.List(), state, [&] {
    return FormatText("More than one records exists in UserTable with varen Id \"%s\"!",
                     varenId.c_str());
  });
}

// A new user starts as active. VarenId is the primary key, so a second insert of the same text
// fails with the insert status.
int Pelkor_DBManager::CreateUser(const std::string& varenId) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":VarenId", varenId).Add(":State", 1);
  return PELKOR_DB_RUN(kCreateUser, params.List(), nullptr, Pelkor_Error_DBInsertUserFailed);
}

// Nothing in the table limits state 1 to one row; if there are several, the first one returned is
// used.
int Pelkor_DBManager::GetActiveUser(std::string& varenId) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":State", 1);
  return PELKOR_DB_RUN_SINGLE(kGetActiveUser, params.List(), varenId, [&] {
    return FormatText("More than one active user exists in UserTable!");
  });
}

// An id that matches no row succeeds as well, because an UPDATE that changes nothing finishes
// normally.
int Pelkor_DBManager::UpdateUserState(const std::string& varenId, int state) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":VarenId", varenId).Add(":State", state);
  return PELKOR_DB_RUN(kUpdateUserState, params.List(), nullptr, Pelkor_Error_DBUpdateUserFailed);
}

// Keys are compared exactly here, unlike the names in other tables. key is the primary key, so one
// row at most comes back.
int Pelkor_DBManager::GetMetaValue(const std::string& key, std::string& value) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":key", key);
  return PELKOR_DB_RUN_SINGLE(kGetMetaValue, params.List(), value, [&] {
    return FormatText("More than one value exists for key %s in MetaTable!", key.c_str());
  });
}

// OR REPLACE overwrites the value of an existing key where a plain insert would fail on the
// primary key.
int Pelkor_DBManager::InsertMetaInfo(const std::string& key, const std::string& value) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":key", key).Add(":value", value);
  return PELKOR_DB_RUN(kInsertMetaInfo, params.List(), nullptr, Pelkor_Error_DBMetaFailed);
}

// The old user is switched off before the new one is switched on, so the two are not marked active
// at the same time. The steps hold pointers to the parameters and copy no text. The first failure
// ends the sequence.
int Pelkor_DBManager::SwitchUser(const std::string& oldVarenId, const std::string& newVarenId) {
  Lock lock(*this);
  const struct {
    const std::string* id;
    int state;
  } steps[] = {{&oldVarenId, 0}, {&newVarenId, 1}};
  for (const auto& step : steps) {
    int status = UpdateUserState(*step.id, step.state);
    if (status != Pelkor_Error_Success) {
      PELKOR_LOG_ERROR("UpdateUserState() failed for varenId \"%s\", state %d, status is %d!",
                       step.id->c_str(), step.state, status);
      return status;
    }
  }
  return Pelkor_Error_Success;
}

// ---- clouds and collections ----------------------------------------------------------------

namespace {
// Adds the five collection texts under the names that the statements use. :CloudName is left to
// the callers: the insert into CollectionTable has no such parameter, and binding a name that the
// statement lacks is an error.
void AddCollectionTexts(PelkorParamListGuard& params, const Pelkor_SyncPath& record) {
  params.Add(":VarenId", record.VarenId)
      .Add(":AppId", record.AppId)
      .Add(":AppVersion", record.AppVersion)
      .Add(":StoreName", record.StoreName)
      .Add(":CollectionName", record.CollectionName);
}
}  // namespace

// Asks the pass cache first and then the table. The cache key is the name as given while the query
// ignores case, so another spelling costs one query of its own and yields the same id. Misses are
// not kept, so a cloud inserted afterwards is found.
int Pelkor_DBManager::GetCloudId(const Pelkor_SyncPath& record, int& cloudId) {
  Lock lock(*this);
  if (m_passDepth > 0) {
    auto kept = m_cloudIds.find(record.CloudName);
    if (kept != m_cloudIds.end()) {
      cloudId = kept->second;
      return Pelkor_Error_Success;
    }
  }
  PelkorParamListGuard params;
  params.Add(":CloudName", record.CloudName);
  std::vector<int> rows;
  int status = PELKOR_DB_RUN_COLUMN(kGetCloudId, params.List(), rows, Pelkor_Error_DBQueryFailed);
  if (status != Pelkor_Error_Success) {
    return status;
  }
  // Two clouds of one name cannot be told apart: no id is guessed.
  if (rows.size() > 1) {
    PELKOR_LOG_ERROR("More than one records exists in CloudTable with cloudName \"%s\"!",
                     record.CloudName.c_str());
    return Pelkor_Error_DBQueryFailed;
  }
  cloudId = rows.front();
  // Kept during a pass alone, since outside one no EndPass would come to clear the entry.
  if (m_passDepth > 0) {
    m_cloudIds[record.CloudName] = cloudId;
  }
  return Pelkor_Error_Success;
}

// Looks up, inserts and looks up again; the second lookup fetches the new id and, during a pass,
// fills the cache that the insert has just cleared. A lookup that fails with anything but DBNoRow
// ends the call: an insert could then add a second cloud of the same name, which GetCloudId
// answers with an error.
int Pelkor_DBManager::InsertEntryIntoCloudTableIfNecessary(const Pelkor_SyncPath& record,
                                                           int& cloudId) {
  Lock lock(*this);
  int status = GetCloudId(record, cloudId);
  if (status == Pelkor_Error_Success) {
    return status;
  }
  if (status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetCloudId() failed, status is %d!", status);
    return Pelkor_Error_DBEnsureFailed;
  }
  {
    PelkorParamListGuard params;
    params.Add(":CloudName", record.CloudName);
    status = PELKOR_DB_RUN(kInsertCloud, params.List(), nullptr, Pelkor_Error_DBEnsureFailed);
    if (status != Pelkor_Error_Success) {
      return status;
    }
  }
  status = GetCloudId(record, cloudId);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("GetCloudId() failed, status is %d!", status);
  }
  return status;
}

// Finds a collection by its five texts and requires a map row to the record's cloud. A collection
// that is stored without that map row comes back as DBNoRow.
int Pelkor_DBManager::GetCollectionId(const Pelkor_SyncPath& record, int& collectionId) {
  Lock lock(*this);
  // A collection that exists stays (nothing removes collections or their map rows); one not
  // found is looked for again.
  std::string key;
  if (m_passDepth > 0) {
    // The line breaks keep different records apart: without them, AppId ab with AppVersion c and
    // AppId a with AppVersion bc would give the same key.
    key = record.VarenId + '\n' + record.AppId + '\n' + record.AppVersion + '\n' +
          record.StoreName + '\n' + record.CollectionName + '\n' + record.CloudName;
    auto kept = m_collectionIds.find(key);
    if (kept != m_collectionIds.end()) {
      collectionId = kept->second;
      return Pelkor_Error_Success;
    }
  }
  PelkorParamListGuard params;
  AddCollectionTexts(params, record);
  params.Add(":CloudName", record.CloudName);
  const int status = PELKOR_DB_RUN_SINGLE(kGetCollectionId, params.List(), collectionId, [&] {
    return FormatText(
        "More than one records exists in CollectionTable with varen Id \"%s\", appId \"%s\", "
        "appVersion \"%s\", storeName \"%s\", collectionName \"%s\"!",
        record.VarenId.c_str(), record.AppId.c_str(), record.AppVersion.c_str(),
        record.StoreName.c_str(), record.CollectionName.c_str());
  });
  // The key was built under the same m_passDepth test at the top; the Lock held since then keeps
  // the depth from changing in between.
  if (status == Pelkor_Error_Success && m_passDepth > 0) {
    m_collectionIds[key] = collectionId;
  }
  return status;
}

// cloudId must be the id of the record's own cloud, as EnsureCollection obtains it, because the
// lookups here search under the cloud's name. DBNoRow alone leads to an insert; another lookup
// failure becomes DBEnsureFailed.
int Pelkor_DBManager::InsertEntryIntoCollectionTableIfNecessary(const Pelkor_SyncPath& record,
                                                                int& collectionId, int cloudId) {
  Lock lock(*this);
  int status = GetCollectionId(record, collectionId);
  if (status == Pelkor_Error_Success) {
    return status;
  }
  if (status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetCollectionId() failed, status is %d!", status);
    return Pelkor_Error_DBEnsureFailed;
  }
  {
    PelkorParamListGuard params;
    AddCollectionTexts(params, record);
    status = PELKOR_DB_RUN(kInsertCollection, params.List(), nullptr, Pelkor_Error_DBEnsureFailed);
    if (status != Pelkor_Error_Success) {
      return status;
    }
  }
  // Map the row this insert made, not some unmapped row an earlier failure left behind.
  const int insertedId = LastInsertId();
  // The map row has to exist before the lookup below, which finds mapped collections alone. If
  // this insert fails, the collection row stays behind without a map row.
  status = InsertCollectionMap(insertedId, cloudId);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("InsertCollectionMap() failed for collectionId %d, cloudId %d, status is %d!",
                     insertedId, cloudId, status);
    return status;
  }
  status = GetCollectionId(record, collectionId);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("GetCollectionId() failed, status is %d!", status);
  }
  return status;
}

// Lists the collections that no map row names. Several of them are logged, and the caller still
// gets the whole list with success.
int Pelkor_DBManager::GetUnmappedCollectionId(std::vector<int>& collectionIds) {
  Lock lock(*this);
  PelkorParamListGuard params;
  int status = PELKOR_DB_RUN_COLUMN(kGetUnmappedCollectionId, params.List(), collectionIds,
                                    Pelkor_Error_DBQueryFailed);
  if (status == Pelkor_Error_Success && collectionIds.size() > 1) {
    PELKOR_LOG_ERROR("More than one unmapped records exists in CollectionTable");
  }
  return status;
}

// A cloud may well hold several collections, so that case is logged as a warning here and not as
// an error.
int Pelkor_DBManager::GetMappedCollectionId(int cloudId, std::vector<int>& collectionIds) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":CloudId", cloudId);
  int status = PELKOR_DB_RUN_COLUMN(kGetMappedCollectionId, params.List(), collectionIds,
                                    Pelkor_Error_DBQueryFailed);
  if (status == Pelkor_Error_Success && collectionIds.size() > 1) {
    PELKOR_LOG_WARNING("More than one records exists in CollectionMapTable with cloudId \"%d\"",
                       cloudId);
  }
  return status;
}

// The ids of the callers start at -1, and LastInsertId gives -1 without a connection, so that
// value is refused before SQLite is asked. Another id that names no row is refused by the foreign
// keys.
int Pelkor_DBManager::InsertCollectionMap(int collectionId, int cloudId) {
  Lock lock(*this);
  if (collectionId == -1 || cloudId == -1) {
    PELKOR_LOG_ERROR("Invalid cloudId %d or collectionId %d!", cloudId, collectionId);
    return Pelkor_Error_InvalidInput;
  }
  PelkorParamListGuard params;
  params.Add(":CollectionId", collectionId).Add(":CloudId", cloudId);
  return PELKOR_DB_RUN(kInsertCollectionMap, params.List(), nullptr,
                       Pelkor_Error_DBInsertCollectionMapFailed);
}

// ---- sync paths ----------------------------------------------------------------------------

int Pelkor_DBManager::CheckCollectionMapped(int cloudId) {
  std::vector<int> ids;
  // One mapped collection is enough to leave the tables alone. If the cloud has none, the
  // collections without a map row are attached to it. EnableSyncPath, the caller, holds the Lock.
  int status = GetMappedCollectionId(cloudId, ids);
  if (status == Pelkor_Error_Success) {
    return status;
  }
  if (status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("CheckCollectionMapped() failed status is %d!", status);
    return status;
  }
  status = GetUnmappedCollectionId(ids);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("GetUnmappedCollectionId() failed status is %d!", status);
    return status;
  }
  // The first insert that fails ends the loop; map rows added before it stay unless an open batch
  // is rolled back.
  for (int id : ids) {
    status = InsertCollectionMap(id, cloudId);
    if (status != Pelkor_Error_Success) {
      PELKOR_LOG_ERROR(
          "InsertCollectionMap() failed for collectionId %d, cloudId %d, status is %d!", id,
          cloudId, status);
      return status;
    }
  }
  return Pelkor_Error_Success;
}

// Sets the flag of a sync path and creates what is missing on the way: cloud, collection, path row
// and map row. A path is known if a row with the same local and relative path is mapped to this
// collection. Enabling a new path thus inserts one row with Enable 1, and disabling it later
// changes that row to 0, so repeated calls add no rows.
int Pelkor_DBManager::EnableSyncPath(const Pelkor_SyncPath& syncPath, bool enable) {
  Lock lock(*this);
  int cloudId = -1;
  int collectionId = -1;
  int status = EnsureCollection(syncPath, true, cloudId, collectionId, __FUNCTION__, __LINE__);
  if (status < 0) {
    return status;
  }
  status = CheckCollectionMapped(cloudId);
  if (status != Pelkor_Error_Success) {
    return status;
  }

  int syncPathId = -1;
  status = GetMappedSyncPathId(syncPath, collectionId, syncPathId);
  if (status == Pelkor_Error_Success) {
    status = UpdateSyncPathState(syncPathId, enable ? 1 : 0);
    if (status != Pelkor_Error_Success) {
      PELKOR_LOG_ERROR("UpdateSyncPathState() failed for syncPathId %d, inEnable %d, status is %d!",
                       syncPathId, enable ? 1 : 0, status);
    }
    return status;
  }
  if (status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR(
        "CheckSyncPathMapped() failed for localPath \"%s\", relativePath \"%s\", status is %d!",
        syncPath.LocalPath.c_str(), syncPath.RelativePath.c_str(), status);
    return status;
  }
  // Reached on DBNoRow alone. The method called here runs EnsureCollection again, which now finds
  // both rows and inserts nothing.
  status = InsertEntryIntoSyncPathTable(syncPath, enable, &syncPathId);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR(
        "InsertEntryIntoSyncPathTable() failed for localPath \"%s\", relativePath \"%s\", enable "
        "is %d, status is %d!",
        syncPath.LocalPath.c_str(), syncPath.RelativePath.c_str(), enable ? 1 : 0, status);
    return status;
  }
  // The row just inserted is the one mapped (its id came from the insert itself).
  status = InsertSyncPathMap(syncPathId, collectionId);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("InsertSyncPathMap() failed for syncPathId %d, collectionId %d, status is %d!",
                     syncPathId, collectionId, status);
  }
  return status;
}

// Values are bound by name, so their order here need not follow the SQL text. The collection id is
// part of the search, because the same two paths may be stored for another collection too.
int Pelkor_DBManager::GetMappedSyncPathId(const Pelkor_SyncPath& syncPath, int collectionId,
                                          int& syncPathId) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":LocalPath", syncPath.LocalPath)
      .Add(":RelativePath", syncPath.RelativePath)
      .Add(":CloudName", syncPath.CloudName)
      .Add(":CollectionId", collectionId);
  return PELKOR_DB_RUN_SINGLE(kGetMappedSyncPathId, params.List(), syncPathId, [&] {
    return FormatText("More than one records exists in SyncPathMapTable with loacl path \"%s\" , relative path "
        "\"%s\", collectionId \"%d\"",
        syncPath.LocalPath.c_str(), syncPath.RelativePath.c_str(), collectionId);
  });
}

// Finds a path row without a map row, such as one left behind when InsertSyncPathMap fails after
// the path was inserted.
int Pelkor_DBManager::GetUnmappedSyncPathId(const Pelkor_SyncPath& syncPath, int& syncPathId) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":LocalPath", syncPath.LocalPath).Add(":RelativePath", syncPath.RelativePath);
  return PELKOR_DB_RUN_SINGLE(kGetUnmappedSyncPathId, params.List(), syncPathId, [&] {
    return FormatText("More than one unmapped records exists in SyncPathTable with localPath \"%s\", relative "
        "path \"%s\"",
        syncPath.LocalPath.c_str(), syncPath.RelativePath.c_str());
  });
}

// Adds the path row but not its map row; the caller does that with the id returned through
// insertedId, which may be null. EnsureCollection has to run before the insert, as its own inserts
// would otherwise replace the rowid that LastInsertId reads.
int Pelkor_DBManager::InsertEntryIntoSyncPathTable(const Pelkor_SyncPath& syncPath, bool enable,
                                                   int* insertedId) {
  Lock lock(*this);
  int cloudId = -1;
  int collectionId = -1;
  int status = EnsureCollection(syncPath, false, cloudId, collectionId, __FUNCTION__, __LINE__);
  if (status < 0) {
    return status;
  }
  PelkorParamListGuard params;
  params.Add(":LocalPath", syncPath.LocalPath)
      .Add(":RelativePath", syncPath.RelativePath)
      .Add(":Enable", enable ? 1 : 0);
  status = PELKOR_DB_RUN(kInsertSyncPath, params.List(), nullptr,
                         Pelkor_Error_DBInsertSyncPathFailed);
  if (status == Pelkor_Error_Success && insertedId != nullptr) {
    *insertedId = LastInsertId();
  }
  return status;
}

// Until this row exists the path is not found by GetMappedSyncPathId or GetSyncPathList, which
// both go through the map table.
int Pelkor_DBManager::InsertSyncPathMap(int syncPathId, int collectionId) {
  Lock lock(*this);
  if (syncPathId == -1 || collectionId == -1) {
    PELKOR_LOG_ERROR("Invalid syncPathId %d or collectionId %d!", syncPathId, collectionId);
    return Pelkor_Error_InvalidInput;
  }
  PelkorParamListGuard params;
  params.Add(":SyncPathId", syncPathId).Add(":CollectionId", collectionId);
  return PELKOR_DB_RUN(kInsertSyncPathMap, params.List(), nullptr, Pelkor_Error_DBInsertMapFailed);
}

// enable is stored as given, and PelkorSyncPathDeserialiser takes exactly 1 as enabled. Run clears
// the cached path lists for this statement, so a pass sees the change at its next read.
int Pelkor_DBManager::UpdateSyncPathState(int syncPathId, int enable) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":Id", syncPathId).Add(":Enable", enable);
  return PELKOR_DB_RUN(kUpdateSyncPathState, params.List(), nullptr, Pelkor_Error_DBUpdateFailed);
}

// Splits an account's paths for one cloud into two lists. A cached pair is copied out to the
// caller; SyncPathsOf spares the readers in this class that copy. The reader empties both lists
// before the query, so the caller's old contents are gone even if it fails.
int Pelkor_DBManager::GetSyncPathList(const std::string& accountId, const std::string& cloudName,
                                      std::vector<Pelkor_SyncPath>& enabled,
                                      std::vector<Pelkor_SyncPath>& disabled) {
  Lock lock(*this);
  const auto key = std::make_pair(accountId, cloudName);
  if (m_passDepth > 0) {
    auto kept = m_syncPathLists.find(key);
    if (kept != m_syncPathLists.end()) {
      enabled = kept->second.first;
      disabled = kept->second.second;
      return Pelkor_Error_Success;
    }
  }
  PelkorParamListGuard params;
  params.Add(":VarenId", accountId).Add(":CloudName", cloudName);
  PelkorSyncPathDeserialiser reader(&enabled, &disabled);
  const int status =
      PELKOR_DB_RUN(kGetSyncPathList, params.List(), &reader, Pelkor_Error_DBQueryFailed);
  if (status == Pelkor_Error_Success && m_passDepth > 0) {
    // A result without rows is a success here and is kept too, which spares an account without
    // sync paths the repeated query.
    m_syncPathLists[key] = std::make_pair(enabled, disabled);
  }
  return status;
}

// function and line come from the calling operation, so the log shows which request carried the
// refused path.
bool Pelkor_DBManager::RelativePathIsSafe(const std::string& relativePath, const char* function,
                                          int line) {
  if (PelkorHelper::IsSafeRelativePath(relativePath)) {
    return true;
  }
  Pelkor_Logger::LogError(__FILE__, function, line,
                          "Refused relative path \"%s\": it would leave its root!",
                          relativePath.c_str());
  return false;
}

// Points lists at the cached pair if the pass has one, otherwise at read, which the caller
// supplies and must keep alive. lists is set before the query runs, so it can be dereferenced
// after a failure as well. A pointer into the cache holds until ForgetLookups, so callers keep
// their Lock while they use it.
int Pelkor_DBManager::SyncPathsOf(const std::string& accountId, const std::string& cloudName,
                                  SyncPathLists& read, const SyncPathLists*& lists) {
  Lock lock(*this);
  if (m_passDepth > 0) {
    auto kept = m_syncPathLists.find(std::make_pair(accountId, cloudName));
    if (kept != m_syncPathLists.end()) {
      lists = &kept->second;
      return Pelkor_Error_Success;
    }
  }
  lists = &read;
  return GetSyncPathList(accountId, cloudName, read.first, read.second);
}

// Takes no Lock itself: its two callers hold one, which keeps the cached lists in place during the
// tests. If the lists cannot be read, the file counts as out of scope.
bool Pelkor_DBManager::InSyncScope(const Pelkor_SyncFile& file, bool testLocalPath) {
  SyncPathLists read;
  const SyncPathLists* lists = nullptr;
  int status = SyncPathsOf(file.VarenId, file.CloudName, read, lists);
  const std::vector<Pelkor_SyncPath>& enabled = lists->first;
  const std::vector<Pelkor_SyncPath>& disabled = lists->second;
  if (status != Pelkor_Error_Success) {
    if (testLocalPath) {
      PELKOR_LOG_ERROR("GetSyncPathList() failed for varenId \"%s\", status is %d!",
                       file.VarenId.c_str(), status);
    }
    return false;
  }
  // An entry covers the file if the collection texts agree and the relative root fits. The local
  // root is tested on request, since a remote file has no local path to compare.
  auto covers = [&](const Pelkor_SyncPath& syncPath) {
    return IsSameCollection(file, syncPath) &&
           (!testLocalPath || RootCovers(syncPath.LocalPath, file.LocalPath)) &&
           RootCovers(syncPath.RelativePath, file.RelativePath);
  };
  return std::any_of(enabled.begin(), enabled.end(), covers) &&
         std::none_of(disabled.begin(), disabled.end(), covers);
}

bool Pelkor_DBManager::LocalFileExistsInSyncPathTable(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  if (!RelativePathIsSafe(file.RelativePath, __FUNCTION__, __LINE__)) {
    return false;
  }
  return InSyncScope(file, true);
}

// Differs from the local test in leaving out the local root; a failure to read the path lists is
// then not logged by InSyncScope either.
bool Pelkor_DBManager::RemoteFileExistsInSyncPathTable(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  if (!RelativePathIsSafe(file.RelativePath, __FUNCTION__, __LINE__)) {
    return false;
  }
  return InSyncScope(file, false);
}

// Compares exactly, letter case included, while the SQL ignores case. The cloud name takes part,
// so the same collection in two clouds forms two scopes.
bool Pelkor_DBManager::IsSameCollection(const Pelkor_SyncPath& file,
                                        const Pelkor_SyncPath& syncPath) {
  return file.VarenId == syncPath.VarenId && file.AppId == syncPath.AppId &&
         file.AppVersion == syncPath.AppVersion && file.StoreName == syncPath.StoreName &&
         file.CollectionName == syncPath.CollectionName && file.CloudName == syncPath.CloudName;
}

// The store key has no collection name, so a store can yield several ids, one for each of its
// collections mapped to the cloud. None at all gives DBNoRow.
int Pelkor_DBManager::GetCollectionIdsByStore(const std::string& accountId,
                                              const std::string& cloudName,
                                              const Pelkor_StoreKey& store,
                                              std::vector<int>& collectionIds) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":VarenId", accountId)
      .Add(":AppId", store.appId)
      .Add(":AppVersion", store.appVersion)
      .Add(":StoreName", store.storeName)
      .Add(":CloudName", cloudName);
  return PELKOR_DB_RUN_COLUMN(kGetCollectionIdsByStore, params.List(), collectionIds,
                              Pelkor_Error_DBQueryFailed);
}

// ---- local files ---------------------------------------------------------------------------

bool Pelkor_DBManager::LocalFileExists(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  int collectionId = -1;
  // Without a known collection the file cannot be found in it. A lookup that failed for another
  // reason gives the same false.
  if (GetCollectionId(file, collectionId) != Pelkor_Error_Success) {
    return false;
  }
  PelkorParamListGuard params;
  params.Add(":LocalPath", file.LocalPath)
      .Add(":RelativePath", file.RelativePath)
      .Add(":CollectionId", collectionId)
      .Add(":CloudName", file.CloudName);
  std::vector<int> rows;
  int status = PELKOR_DB_RUN_COLUMN(kLocalFileExists, params.List(), rows, Pelkor_Error_DBQueryFailed);
  // COUNT(*) returns a row even when nothing matches, so front() exists after success and the
  // number decides.
  return status == Pelkor_Error_Success && rows.front() > 0;
}

// Inserts or updates, with both paths and the collection as the key. An update replaces the state
// and the two dates; the paths keep the spelling they were first stored with.
int Pelkor_DBManager::AddLocalFile(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  if (!LocalFileExists(file)) {
    return InsertEntryIntoLocalFileTable(file);
  }
  int status = UpdateLocalFile(file);
  if (status < 0) {
    PELKOR_LOG_ERROR("UpdateLocalFile() failed for localPath \"%s\", relativePath \"%s\", status is %d!",
                     file.LocalPath.c_str(), file.RelativePath.c_str(), status);
    return status;
  }
  return Pelkor_Error_Success;
}

int Pelkor_DBManager::InsertEntryIntoLocalFileTable(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  int cloudId = -1;
  int collectionId = -1;
  // Precedes the file insert, so that the rowid read afterwards is that of the file and not of a
  // new cloud or collection.
  int status = EnsureCollection(file, false, cloudId, collectionId, __FUNCTION__, __LINE__);
  if (status < 0) {
    return status;
  }
  {
    PelkorParamListGuard params;
    params.Add(":LocalPath", file.LocalPath)
        .Add(":RelativePath", file.RelativePath)
        .Add(":SyncState", file.SyncState)
        .Add(":LastModifyDate", file.LastModifiedDate)
        .Add(":OperationDate", file.OperationDate);
    status = PELKOR_DB_RUN(kInsertLocalFile, params.List(), nullptr, Pelkor_Error_DBInsertFileFailed);
    if (status != Pelkor_Error_Success) {
      return status;
    }
  }
  // Map the row this insert made: an older unmapped row with the same paths stays unmapped.
  const int fileId = LastInsertId();
  // Without this row the file would not be found again, since the local lookups and lists join
  // through LocalFileMapTable.
  status = InsertLocalFileMap(fileId, collectionId);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR(
        "InsertEntryIntoLocalFileMapTable() failed for filedId %d, collectionId %d, status is %d!",
        fileId, collectionId, status);
    return status;
  }
  return Pelkor_Error_Success;
}

// Looks for a file row that no map row names. The table does not forbid equal paths, so there may
// be several; the first is used and the rest are logged.
int Pelkor_DBManager::GetUnmappedLocalFileId(const std::string& localPath,
                                             const std::string& relativePath, int& fileId) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":LocalPath", localPath).Add(":RelativePath", relativePath);
  return PELKOR_DB_RUN_SINGLE(kGetUnmappedLocalFileId, params.List(), fileId, [&] {
    return FormatText("More than one unmapped records exists in LocalFileTable with localPath \"%s\", "
        "relativePath \"%s\"!",
        localPath.c_str(), relativePath.c_str());
  });
}

// The same two paths can be stored once for each collection, so the search needs the collection
// id. fileId keeps the caller's value if nothing is found.
int Pelkor_DBManager::GetMappedLocalFileId(const std::string& localPath,
                                           const std::string& relativePath,
                                           const std::string& cloudName, int collectionId,
                                           int& fileId) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":LocalPath", localPath)
      .Add(":RelativePath", relativePath)
      .Add(":CollectionId", collectionId)
      .Add(":CloudName", cloudName);
  return PELKOR_DB_RUN_SINGLE(kGetMappedLocalFileId, params.List(), fileId, [&] {
    return FormatText("More than one records exists in LocalFileTable with localPath \"%s\", relativePath "
        "\"%s\"!",
        localPath.c_str(), relativePath.c_str());
  });
}

// Both ids must belong to stored rows, which the foreign keys enforce; -1 is caught earlier and
// gets InvalidInput with a log entry of its own.
int Pelkor_DBManager::InsertLocalFileMap(int fileId, int collectionId) {
  Lock lock(*this);
  if (fileId == -1 || collectionId == -1) {
    PELKOR_LOG_ERROR("Invalid localFileId %d or collectionId %d!", fileId, collectionId);
    return Pelkor_Error_InvalidInput;
  }
  PelkorParamListGuard params;
  params.Add(":FileId", fileId).Add(":CollectionId", collectionId);
  return PELKOR_DB_RUN(kInsertLocalFileMap, params.List(), nullptr, Pelkor_Error_DBInsertMapFailed);
}

// The row is found by both paths, the five collection texts and the cloud. If none fits, nothing
// changes and the status is still success, so AddLocalFile asks LocalFileExists first.
int Pelkor_DBManager::UpdateLocalFile(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":LocalPath", file.LocalPath)
      .Add(":RelativePath", file.RelativePath)
      .Add(":SyncState", file.SyncState)
      .Add(":LastModifyDate", file.LastModifiedDate)
      .Add(":OperationDate", file.OperationDate);
  AddCollectionTexts(params, file);
  params.Add(":CloudName", file.CloudName);
  return PELKOR_DB_RUN(kUpdateLocalFile, params.List(), nullptr, Pelkor_Error_DBUpdateFailed);
}

// A file that is not recorded counts as deleted, so the call can be repeated. An unknown
// collection gives DBNoRow instead.
int Pelkor_DBManager::DeleteLocalFile(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  int collectionId = -1;
  int status = FindCollection(file, collectionId, __FUNCTION__, __LINE__);
  if (status != Pelkor_Error_Success) {
    // Whatever made the lookup fail, the caller sees DBNoRow; the actual status is in the entry
    // that FindCollection logs.
    return Pelkor_Error_DBNoRow;
  }
  int fileId = -1;
  status = GetMappedLocalFileId(file.LocalPath, file.RelativePath, file.CloudName, collectionId,
                                fileId);
  if (status == Pelkor_Error_DBNoRow) {
    PELKOR_LOG_WARNING("Local file does not exist for localPath \"%s\", relativePath \"%s\"!",
                       file.LocalPath.c_str(), file.RelativePath.c_str());
    return Pelkor_Error_Success;
  }
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("GetLocalFileId() failed for localPath \"%s\", relativePath \"%s\", status is %d!",
                     file.LocalPath.c_str(), file.RelativePath.c_str(), status);
    return status;
  }
  return DeleteLocalFileRow(fileId, collectionId, file.CloudName);
}

// Finds the row by relative path and collection, so the caller need not know the local path. If no
// row is left, the file is taken as handled already and the call succeeds.
int Pelkor_DBManager::DeleteLocalFileByRemotePath(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  int collectionId = -1;
  int status = FindCollection(file, collectionId, __FUNCTION__, __LINE__);
  if (status != Pelkor_Error_Success) {
    return Pelkor_Error_DBNoRow;
  }
  int fileId = -1;
  status = GetLocalFileIdByRelativePathAndCollectionId(file.RelativePath, file.CloudName,
                                                       collectionId, fileId);
  if (status == Pelkor_Error_DBNoRow) {
    PELKOR_LOG_WARNING(
        "PelkorLib has processed the onComplete() for relativePath \"%s\", collectionId %d, "
        "ignore it!",
        file.RelativePath.c_str(), collectionId);
    return Pelkor_Error_Success;
  }
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR(
        "GetLocalFileIdByRelativePathAndCollectionId() failed for relativePath \"%s\", "
        "collectionId %d, status is %d!",
        file.RelativePath.c_str(), collectionId, status);
    return status;
  }
  return DeleteLocalFileRow(fileId, collectionId, file.CloudName);
}

// Both callers hold the Lock and pass ids they have just looked up. If the second delete fails
// outside a batch, the file row stays without a map row, where the mapped lookups no longer find
// it.
int Pelkor_DBManager::DeleteLocalFileRow(int fileId, int collectionId,
                                         const std::string& cloudName) {
  // The map row goes first: with foreign keys on, the file row cannot go while it is named.
  int status = DeleteLocalFileMap(fileId, collectionId, cloudName);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("DeleteLocalFileMap() failed for localFileId %d, collectionId %d, status is %d!",
                     fileId, collectionId, status);
    return status;
  }
  PelkorParamListGuard params;
  params.Add(":Id", fileId);
  return PELKOR_DB_RUN(kDeleteLocalFileRow, params.List(), nullptr,
                       Pelkor_Error_DBDeleteFileFailed);
}

// Empty texts and an unset id are refused with InvalidInput before a query is made. If two local
// files share the relative path in this collection, the first row is used and the duplicate is
// logged.
int Pelkor_DBManager::GetLocalFileIdByRelativePathAndCollectionId(const std::string& relativePath,
                                                                  const std::string& cloudName,
                                                                  int collectionId, int& fileId) {
  Lock lock(*this);
  if (relativePath.empty() || cloudName.empty() || collectionId == -1) {
    PELKOR_LOG_ERROR("Invliad relativePath \"%s\" or collectionId %d! or cloudName %s",
                     relativePath.c_str(), collectionId, cloudName.c_str());
    return Pelkor_Error_InvalidInput;
  }
  PelkorParamListGuard params;
  params.Add(":RelativePath", relativePath)
      .Add(":CollectionId", collectionId)
      .Add(":CloudName", cloudName);
  return PELKOR_DB_RUN_SINGLE(kGetLocalFileIdByRelativePath, params.List(), fileId, [&] {
    return FormatText(
        "More than one records exists in LocalFileTable with relativePath \"%s\", collectionId %d!",
        relativePath.c_str(), collectionId);
  });
}

// The cloud is part of the condition: if the collection is not mapped to cloudName, the row stays
// and the call still succeeds.
int Pelkor_DBManager::DeleteLocalFileMap(int fileId, int collectionId,
                                         const std::string& cloudName) {
  Lock lock(*this);
  if (fileId == -1 || collectionId == -1) {
    PELKOR_LOG_ERROR("Invalid localFileId %d or collectionId %d!", fileId, collectionId);
    return Pelkor_Error_InvalidInput;
  }
  PelkorParamListGuard params;
  params.Add(":FileId", fileId).Add(":CollectionId", collectionId).Add(":CloudName", cloudName);
  return PELKOR_DB_RUN(kDeleteLocalFileMap, params.List(), nullptr, Pelkor_Error_DBDeleteMapFailed);
}

// Lists the files with SyncState 0 in the cloud's collections, whatever their account. Finding
// none is a success with an empty list, because Run does not report missing rows.
int Pelkor_DBManager::GetAllLocalFileListByState(std::vector<Pelkor_SyncFile>& files,
                                                 const std::string& cloudName) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":CloudName", cloudName);
  PelkorLocalFileDeserialiser reader(&files);
  return PELKOR_DB_RUN(kGetAllLocalFileList, params.List(), &reader, Pelkor_Error_DBQueryFailed);
}

// Lists the files whose SyncState is not 0, for one account and one store, collection by
// collection.
int Pelkor_DBManager::GetLocalFileListByState(const std::string& accountId,
                                              const std::string& cloudName,
                                              const Pelkor_StoreKey& store,
                                              std::vector<Pelkor_SyncFile>& files) {
  Lock lock(*this);
  // Emptied before the id lookup, so an early return does not leave the caller's old entries in
  // place.
  files.clear();
  std::vector<int> ids;
  int status = GetCollectionIdsByStore(accountId, cloudName, store, ids);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Failed to get collection Ids, status is %d!", status);
    return Pelkor_Error_DBNoRow;
  }
  PelkorLocalFileDeserialiser reader(&files);
  return RunPerCollection(kGetLocalFileList, ids, cloudName, reader, __FUNCTION__, __LINE__);
}

// The record found carries the collection and cloud texts of the file passed in, so
// IsSameCollection, which compares exactly, still matches the two.
int Pelkor_DBManager::GetLocalFileByRemotePath(const Pelkor_SyncFile& file,
                                               Pelkor_SyncFile& localFile) {
  Lock lock(*this);
  int collectionId = -1;
  int status = GetCollectionId(file, collectionId);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("GetCollectionId() failed for relativePath \"%s\", status is %d!",
                     file.RelativePath.c_str(), status);
    return status;
  }
  std::vector<Pelkor_SyncFile> rows;
  // The statement does not select a cloud name, so the template record also supplies the one in
  // the result.
  PelkorLocalFileDeserialiser reader(&rows, file, true);
  return LookupFileRow(kGetLocalFileByRemotePath, file, collectionId, reader, rows, localFile,
                       __FUNCTION__, __LINE__);
}

// Sets the local file behind a remote path to Pelkor_AssetState_None. localFile is filled from the
// database first and returned with the values that were written; remoteFile.LocalPath names the
// file on disk whose date is read.
int Pelkor_DBManager::UpdateLocalFileByRemotePath(const Pelkor_SyncFile& remoteFile,
                                                  Pelkor_SyncFile& localFile) {
  Lock lock(*this);
  int status = GetLocalFileByRemotePath(remoteFile, localFile);
  if (status == Pelkor_Error_DBNoRow) {
    PELKOR_LOG_WARNING("GetLocalFileByRemotePath() failed for relatePath \"%s\", status is %d!",
                       remoteFile.RelativePath.c_str(), status);
    return status;
  }
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("GetLocalFileByRemotePath() failed for relatePath \"%s\", status is %d!",
                     remoteFile.RelativePath.c_str(), status);
    return status;
  }
  // Already in the target state, so nothing is written and the stored date stays.
  if (localFile.SyncState == Pelkor_AssetState_None) {
    return Pelkor_Error_Success;
  }
  if (Pelkor_FileUtility::Exists(remoteFile.LocalPath)) {
    std::string date;
    // UpdateLocalFile writes the date field in any case, so a date that could not be read or is
    // empty must not replace the stored one.
    if (Pelkor_FileUtility::GetLastModifiedDate(remoteFile.LocalPath, date) == 0 && !date.empty()) {
      localFile.LastModifiedDate = date;
    }
  } else {
    PELKOR_LOG_INFO("Plugin has notified %s has been uploaded but it doesn't exist in cloud "
                    "folder. Buggy!",
                    remoteFile.LocalPath.c_str());
  }
  localFile.SyncState = Pelkor_AssetState_None;
  // Finds its row through the local path that the lookup has just read from the table and the
  // collection texts taken from remoteFile.
  status = UpdateLocalFile(localFile);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("UpdateLocalFile() failed for localFile \"%s\", status is %d!",
                     localFile.LocalPath.c_str(), status);
  }
  return status;
}

// Resets the state to 0 for each row with this local path, whatever its collection or cloud. The
// dates are not touched.
int Pelkor_DBManager::UpdateLocalFileByLocalPath(const std::string& localPath) {
  Lock lock(*this);
  PelkorParamListGuard params;
  params.Add(":SyncState", 0).Add(":LocalPath", localPath);
  return PELKOR_DB_RUN(kUpdateLocalFileByLocalPath, params.List(), nullptr,
                       Pelkor_Error_DBUpdateStateFailed);
}

// ---- remote files --------------------------------------------------------------------------

int Pelkor_DBManager::InsertEntryIntoRemoteFileTable(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  int cloudId = -1;
  int collectionId = -1;
  // Remote rows hold the collection id themselves, without a map table, so it has to be known
  // before the insert.
  int status = EnsureCollection(file, false, cloudId, collectionId, __FUNCTION__, __LINE__);
  if (status < 0) {
    return status;
  }
  PelkorParamListGuard params;
  // The D of :SessionID is a capital as in the statement, since SQLite tells parameter names apart
  // by case. The session id is the primary key, so a second row for the same session fails.
  params.Add(":SessionID", file.SessionId)
      .Add(":RelativePath", file.RelativePath)
      .Add(":SyncState", file.SyncState)
      .Add(":LastModifyDate", file.LastModifiedDate)
      .Add(":OperationDate", file.OperationDate)
      .Add(":CollectionId", collectionId);
  return PELKOR_DB_RUN(kInsertRemoteFile, params.List(), nullptr, Pelkor_Error_DBInsertFileFailed);
}

// Replaces what is recorded for this relative path in the collection. The table's key is the
// session id, so without the delete a row from an earlier session would remain beside the new one.
// The delete's status is ignored, because the collection may not exist yet for a first file; the
// insert then creates it.
int Pelkor_DBManager::AddRemoteFile(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  DeleteRemoteFile(file);
  return InsertEntryIntoRemoteFileTable(file);
}

// Removes the rows with this relative path in the collection, whatever their session. No match is
// a success; an unknown collection gives DBNoRow.
int Pelkor_DBManager::DeleteRemoteFile(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  int collectionId = -1;
  int status = FindCollection(file, collectionId, __FUNCTION__, __LINE__);
  if (status != Pelkor_Error_Success) {
    return Pelkor_Error_DBNoRow;
  }
  PelkorParamListGuard params;
  params.Add(":RelativePath", file.RelativePath)
      .Add(":CollectionId", collectionId)
      .Add(":CloudName", file.CloudName);
  return PELKOR_DB_RUN(kDeleteRemoteFile, params.List(), nullptr, Pelkor_Error_DBQueryFailed);
}

// Addresses the row by relative path and collection, and the stored session id stays as it is. The
// lookup status is returned unchanged here, while the deletes turn it into DBNoRow.
int Pelkor_DBManager::UpdateRemoteFileByRemoteFile(const Pelkor_SyncFile& file) {
  Lock lock(*this);
  int collectionId = -1;
  int status = FindCollection(file, collectionId, __FUNCTION__, __LINE__);
  if (status != Pelkor_Error_Success) {
    return status;
  }
  PelkorParamListGuard params;
  params.Add(":SyncState", file.SyncState)
      .Add(":LastModifyDate", file.LastModifiedDate)
      .Add(":OperationDate", file.OperationDate)
      .Add(":RelativePath", file.RelativePath)
      .Add(":CollectionId", collectionId)
      .Add(":CloudName", file.CloudName);
  return PELKOR_DB_RUN(kUpdateRemoteFile, params.List(), nullptr, Pelkor_Error_DBUpdateStateFailed);
}

// Answers from the note about an empty table if it is current, otherwise by query, and renews the
// note after a miss. The collection is looked up before either, so an unknown one is logged in
// both cases.
int Pelkor_DBManager::GetRemoteFileByRemotePath(const Pelkor_SyncFile& file,
                                                Pelkor_SyncFile& remoteFile) {
  Lock lock(*this);
  int collectionId = -1;
  int status = FindCollection(file, collectionId, __FUNCTION__, __LINE__);
  if (status != Pelkor_Error_Success) {
    return status;
  }
  // If the note was taken at generation 7 with any false, lookups return here while the generation
  // is 7. A write makes it 8, and the next lookup goes to the table again.
  if (m_passDepth > 0 && m_remoteRowsSeen.generation == WriteGeneration() &&
      !m_remoteRowsSeen.any) {
    // A pass with no remote change pending anywhere (a sync with nothing changed) asks for
    // every cloud file in turn: one look at the table answers them all until the next write.
    return Pelkor_Error_DBNoRow;
  }
  std::vector<Pelkor_SyncFile> rows;
  PelkorRemoteFileDeserialiser reader(&rows, file, true);
  status = LookupFileRow(kGetRemoteFileByRemotePath, file, collectionId, reader, rows, remoteFile,
                         __FUNCTION__, __LINE__);
  // Looked at again only while the table may have become empty: one seen with rows keeps
  // them in all likelihood, and the look would add to every lookup of a busy pass.
  if (status == Pelkor_Error_DBNoRow && m_passDepth > 0 &&
      m_remoteRowsSeen.generation != WriteGeneration() &&
      (m_remoteRowsSeen.generation == 0 || !m_remoteRowsSeen.any)) {
    PelkorParamListGuard params;
    std::vector<int> any;
    const int anyStatus =
        PELKOR_DB_RUN_COLUMN(kAnyRemoteFile, params.List(), any, Pelkor_Error_DBQueryFailed);
    // DBNoRow is an answer here, namely an empty table. Another failure leaves the old note, whose
    // generation does not match, so it is not used.
    if (anyStatus == Pelkor_Error_Success || anyStatus == Pelkor_Error_DBNoRow) {
      m_remoteRowsSeen.any = anyStatus == Pelkor_Error_Success;
      // The look itself is a SELECT and does not raise the generation, so the value read here is
      // still the one the look belongs to.
      m_remoteRowsSeen.generation = WriteGeneration();
    }
  }
  return status;
}

// Works like GetLocalFileListByState but without a condition on the state. A failure to get the
// ids reaches the caller as DBNoRow, and the status before that is in the log.
int Pelkor_DBManager::GetRemoteFileList(const std::string& accountId, const std::string& cloudName,
                                        const Pelkor_StoreKey& store,
                                        std::vector<Pelkor_SyncFile>& files) {
  Lock lock(*this);
  files.clear();
  std::vector<int> ids;
  int status = GetCollectionIdsByStore(accountId, cloudName, store, ids);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("GetCollectionIdsByStore() failed, status is %d!", status);
    return Pelkor_Error_DBNoRow;
  }
  PelkorRemoteFileDeserialiser reader(&files);
  return RunPerCollection(kGetRemoteFileList, ids, cloudName, reader, __FUNCTION__, __LINE__);
}

// Stops at the first collection of the store that has a remote row. false stands both for nothing
// pending and for a query that failed.
bool Pelkor_DBManager::HasPendingRemoteFiles(const std::string& accountId,
                                             const std::string& cloudName,
                                             const Pelkor_StoreKey& store) {
  Lock lock(*this);
  std::vector<int> ids;
  int status = GetCollectionIdsByStore(accountId, cloudName, store, ids);
  if (status == Pelkor_Error_DBNoRow) {
    PELKOR_LOG_INFO("No pended remote files!");
    return false;
  }
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Failed to get collection Ids for appId %s, appVersion %s, store %s, status is %d",
                     store.appId.c_str(), store.appVersion.c_str(), store.storeName.c_str(), status);
    return false;
  }
  for (int id : ids) {
    PelkorParamListGuard params;
    params.Add(":CollectionId", id);
    std::vector<std::string> sessions;
    status = PELKOR_DB_RUN_COLUMN(kHasPendingRemoteFiles, params.List(), sessions,
                                  Pelkor_Error_DBQueryFailed);
    if (status == Pelkor_Error_Success) {
      return true;
    }
    // DBNoRow just means that this collection has none, and the loop moves on to the next.
    if (status != Pelkor_Error_DBNoRow) {
      return false;
    }
  }
  return false;
}

// ---- path translation ----------------------------------------------------------------------

int Pelkor_DBManager::GetLocalPathByRemotePath(const Pelkor_SyncFile& file,
                                               std::string& localPath) {
  Lock lock(*this);
  SyncPathLists read;
  const SyncPathLists* lists = nullptr;
  int status = SyncPathsOf(file.VarenId, file.CloudName, read, lists);
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("GetSyncPathList() failed, status is %d!", status);
    return status;
  }
  // Disabled paths are not considered, and if roots overlap the first match in the query's order
  // is taken. With relative root docs, local root D:\Work and file docs\a.txt, the rebased path is
  // D:\Work\a.txt.
  for (const Pelkor_SyncPath& syncPath : lists->first) {
    if (IsSameCollection(file, syncPath) && RootCovers(syncPath.RelativePath, file.RelativePath)) {
      return ConvertRemotePathToLocalPath(syncPath.RelativePath, file.RelativePath,
                                          syncPath.LocalPath, localPath);
    }
  }
  // Says that no enabled root covers the file; a failed read of the lists has returned its own
  // status above.
  return Pelkor_Error_NotFound;
}

int Pelkor_DBManager::GetRemotePathByLocalPath(const Pelkor_SyncFile& file,
                                               std::string& relativePath) {
  Lock lock(*this);
  SyncPathLists read;
  const SyncPathLists* lists = nullptr;
  int status = SyncPathsOf(file.VarenId, file.CloudName, read, lists);
  const std::vector<Pelkor_SyncPath>& enabled = lists->first;
  const std::vector<Pelkor_SyncPath>& disabled = lists->second;
  if (status != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR(
        "GetSyncPathList() failed for varenId \"%s\", varenId \"%s\", localPath \"%s\", status is "
        "%d!",
        file.VarenId.c_str(), file.CloudName.c_str(), file.LocalPath.c_str(), status);
    return status;
  }
  // The disabled list comes second, so an enabled root takes precedence, while a file below a path
  // that was switched off can still be given its cloud path.
  for (const std::vector<Pelkor_SyncPath>* list : {&enabled, &disabled}) {
    for (const Pelkor_SyncPath& syncPath : *list) {
      if (IsSameCollection(file, syncPath) && RootCovers(syncPath.LocalPath, file.LocalPath)) {
        return ConvertLocalPathToRemotePath(syncPath.LocalPath, file.LocalPath,
                                            syncPath.RelativePath, relativePath);
      }
    }
  }
  return Pelkor_Error_NotFound;
}

// The whole relative path is checked before the conversion and the part below the root after it. A
// refusal is reported as NotFound, as if no root had matched.
int Pelkor_DBManager::ConvertRemotePathToLocalPath(const std::string& relativeRoot,
                                                   const std::string& relativePath,
                                                   const std::string& localRoot,
                                                   std::string& localPath) {
  // The relative path can come from a peer: it must not climb out of the local root.
  if (!RelativePathIsSafe(relativePath, __FUNCTION__, __LINE__)) {
    return Pelkor_Error_NotFound;
  }
  std::string rebased;
  std::string rest;
  int status = RebasePath(relativeRoot, relativePath, localRoot, rebased, rest);
  if (status != Pelkor_Error_Success) {
    return status;
  }
  // The root is cut by length, so the part below it is checked on its own as well.
  if (!rest.empty() && rest[0] == '\\') {
    rest.erase(0, 1);
  }
  if (!rest.empty() && !RelativePathIsSafe(rest, __FUNCTION__, __LINE__)) {
    return Pelkor_Error_NotFound;
  }
  // localPath is first touched here, so the refusals above leave the caller's value alone.
  Pelkor_FileUtility::GetSpecialLongFilePath(rebased, localPath);
  return Pelkor_Error_Success;
}

// Goes the other way: local root C:\Data, file C:\Data\sub\a.txt and relative root docs give
// docs\sub\a.txt. The result is a cloud path, so it gets no long-path treatment.
int Pelkor_DBManager::ConvertLocalPathToRemotePath(const std::string& localRoot,
                                                   const std::string& localPath,
                                                   const std::string& relativeRoot,
                                                   std::string& relativePath) {
  std::string rebased;
  std::string rest;
  int status = RebasePath(localRoot, localPath, relativeRoot, rebased, rest);
  if (status != Pelkor_Error_Success) {
    return status;
  }
  // Assigned after success, so a path outside the root leaves the caller's text unchanged.
  relativePath = rebased;
  return Pelkor_Error_Success;
}

}  // namespace varen_pelkor
