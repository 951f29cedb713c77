/* Pelkor: keeps an application's settings files in step with the user's cloud storage.
 * The host-facing interface, usable from C (C89 and later) and C++.
 *
 * Conventions
 *
 * Handles. Pelkor_ManagerHandle and Pelkor_StoreHandle are opaque. A connect function makes a
 *   manager, one per call; it lives until a Pelkor_Disconnect that returns 0. Pelkor_OpenStore
 *   gives a store handle that belongs to its manager: it lives until Pelkor_CloseStore or the
 *   manager's end, and the host never frees it. A store handle that was closed is compared,
 *   never followed: passing it again gives Pelkor_Status_NotFound (Pelkor_CloseStore counts
 *   it as closed; the yes/no functions give their failure answer).
 *
 * Errors. Every function returns an int status: Pelkor_Status_Ok (0) on success, one of the
 *   negative Pelkor_Status codes below on failure (the connect functions may also return a
 *   positive value on success). The two yes/no functions, Pelkor_HasConflicts and
 *   IsRemoteChanged, answer with a bool and say in their notes what a failure answers. A
 *   synchronisation runs on a thread of its own: how it ends comes through the completion and
 *   error callbacks. No C++ exception ever leaves the library. The library logs each failure
 *   (see the README for where the log goes).
 *
 * Memory. Texts passed in are NUL-terminated UTF-8; the library reads them during the call and
 *   copies what it keeps (the callback table too), so the host may release them as soon as
 *   the call returns. The library never frees the host's memory, and the host never frees the
 *   library's: everything a callback receives (arrays, texts, buffers, records) is valid only
 *   during that call, so a host copies what it wants to keep. Pelkor_GetStoreLocalPath writes
 *   into the host's own buffer.
 *
 * Null arguments. Every pointer argument must be non-null unless its function says otherwise
 *   (relative paths may be null, meaning empty). A null argument gives
 *   Pelkor_Status_InvalidInput and changes nothing. Any entry of the callback table may be null;
 *   the callback types below say what a missing one amounts to.
 *
 * Paths. Paths are given and handed back in the host's own form. A host may separate with "/"
 *   or "\" (on Linux "/home/ann/settings/Presets/brush.txt", "Presets/sub/brush.txt"); every path
 *   handed back (completion lists, conflict information, error texts, need-syncing arguments,
 *   the store's folder) uses "/" and never carries the long-path prefix "\\?\". A path that is
 *   longer than 250 bytes needs nothing special from the host.
 *
 * Threads. Every function may be called from any thread, also concurrently on one manager:
 *   the library guards its own state. The exception is Pelkor_Disconnect, which REQUIRES that
 *   no other call on the same manager is in flight or follows it. Several managers may live in
 *   one process; they must all use the same application id and version
 *   (Pelkor_Status_MessagingRegistration otherwise). Callbacks come on the library's threads
 *   and on the calling thread, as each callback type says; a host must accept calls on several
 *   threads at once, also for one store, and should return from a callback promptly.
 *   From inside any callback the host may call every function except Pelkor_Disconnect and the
 *   functions that wait for a peer's answer (the connect functions, Pelkor_OpenStore,
 *   Pelkor_CloseStore, Pelkor_HasConflicts, Pelkor_SetState, and Pelkor_StopSync with
 *   inSignOut): the answer may be due on the very thread that runs the callback.
 */
#ifndef PELKOR_PELKOR_H
#define PELKOR_PELKOR_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PELKOR_API __attribute__((visibility("default")))
#else
#define PELKOR_API
#endif

/* Handles: a manager per connect, a store per opened settings store (owned by its manager). */
typedef void* Pelkor_ManagerHandle;
typedef void* Pelkor_StoreHandle;

/* ---- Status codes. Every value a host can receive, from a function or the error callback. */
typedef enum Pelkor_Status {
  Pelkor_Status_Ok = 0,

  /* -- Arguments and state -- */
  /* a null pointer or handle, or an empty text where one is needed */
  Pelkor_Status_InvalidInput = -11,
  /* the store is not open (or its handle was closed), or no enabled sync path covers the path */
  Pelkor_Status_NotFound = -12,
  /* a message to a peer could not be built (duplicate content key) */
  Pelkor_Status_KeyExists = -13,
  /* the file-sync service is offline, shut down or silent; or its identity library was not found */
  Pelkor_Status_ServiceOffline = -14,
  /* a synchronisation is still running */
  Pelkor_Status_SyncRunning = -15,
  /* an internal failure, or a peer did not answer in time */
  Pelkor_Status_Exception = -16,
  /* the host's buffer cannot hold the text and its NUL */
  Pelkor_Status_BufferTooSmall = -17,
  /* the synchronisation was stopped (no other error pending) */
  Pelkor_Status_SyncCancelled = -18,
  /* an application could not be launched */
  Pelkor_Status_LaunchRefused = -19,
  /* the file is unknown to the library (never marked nor downloaded) */
  Pelkor_Status_NoLocalRow = -20,
  /* an array length below 1 */
  Pelkor_Status_InvalidArrayLength = -21,
  /* at least one item or file failed; the others were done */
  Pelkor_Status_SomeItemsFailed = -22,
  /* the store's or the cloud folder's path is not known yet, or a path text does not convert */
  Pelkor_Status_PathUnknown = -23,
  /* the sync service refused the user: too many users */
  Pelkor_Status_TooManyUsers = -24,
  /* the file-sync service is signed in with another account, or none */
  Pelkor_Status_AccountMismatch = -53,
  /* the application version cannot be split into its parts */
  Pelkor_Status_BadAppVersion = -54,
  /* a cloud-folder path does not name a file of a store */
  Pelkor_Status_PathNotResolved = -57,
  /* a local path does not fit the product's folder layout */
  Pelkor_Status_LocalPathNotInLayout = -61,
  /* a path does not lie under the folder it must lie under */
  Pelkor_Status_PathNotUnderRoot = -100,

  /* -- Files and folders -- */
  /* a file-system operation failed */
  Pelkor_Status_FileOpFailed = -101,
  /* a path is missing or of the wrong kind; the cloud folder is unknown */
  Pelkor_Status_FileMissing = -102,
  /* a file or folder that does not exist or is of the wrong kind, or an unusable path */
  Pelkor_Status_FileBadInput = -103,
  /* the temporary upload folder could not be set up */
  Pelkor_Status_HiddenAttrFailed = -105,
  /* the folder exists already */
  Pelkor_Status_FolderExists = -107,
  /* a cloud path ends after the cloud folder */
  Pelkor_Status_CloudPathNoSepAfterCloud = -111,
  /* a cloud path ends after the product id */
  Pelkor_Status_CloudPathNoSepAfterProduct = -112,
  /* a cloud path ends after the version */
  Pelkor_Status_CloudPathNoSepAfterVersion = -113,
  /* a cloud path ends after the store name */
  Pelkor_Status_CloudPathNoSepAfterStore = -114,
  /* a cloud path ends after the collection */
  Pelkor_Status_CloudPathNoSepAfterCollection = -115,
  /* a cloud path does not fit the product's layout; the service's path has no folder */
  Pelkor_Status_RemotePathNotInLayout = -116,

  /* -- The settings database ("PelkorDB" below the preferences folder) -- */
  /* the database path is a folder, or a corrupt database cannot be removed */
  Pelkor_Status_DBPathIsFolder = -151,
  /* the database cannot be opened */
  Pelkor_Status_DBOpenFailed = -152,
  /* the database cannot be closed */
  Pelkor_Status_DBCloseFailed = -153,
  /* the database's meta information cannot be stored */
  Pelkor_Status_DBMetaFailed = -154,
  /* a table cannot be created; a cloud-folder path lacks its separator after the root */
  Pelkor_Status_DBCreateTableFailed = -155,
  /* a cloud-folder path has no separator after the product id */
  Pelkor_Status_PathNoSepAfterProduct = -156,
  /* a sync path cannot be stored; a cloud-folder path has no separator after the version */
  Pelkor_Status_DBInsertSyncPathFailed = -157,
  /* a file row cannot be stored; a cloud-folder path has no separator after the store name */
  Pelkor_Status_DBInsertFileFailed = -158,
  /* a cloud-folder path has no collection or no relative path */
  Pelkor_Status_PathNoCollection = -159,
  /* a file's state cannot be updated */
  Pelkor_Status_DBUpdateStateFailed = -160,
  /* no such row (for instance a file that is not marked) */
  Pelkor_Status_DBNoRow = -163,
  /* a database query failed */
  Pelkor_Status_DBQueryFailed = -164,
  /* the database cannot be configured */
  Pelkor_Status_DBPragmaFailed = -165,
  /* a cloud or collection row cannot be stored */
  Pelkor_Status_DBEnsureFailed = -166,
  /* a file row cannot be deleted */
  Pelkor_Status_DBDeleteFileFailed = -168,
  /* a map row cannot be stored */
  Pelkor_Status_DBInsertMapFailed = -171,
  /* a map row cannot be deleted */
  Pelkor_Status_DBDeleteMapFailed = -172,
  /* a database update failed */
  Pelkor_Status_DBUpdateFailed = -173,
  /* the user's row cannot be stored */
  Pelkor_Status_DBInsertUserFailed = -174,
  /* the user's state cannot be updated */
  Pelkor_Status_DBUpdateUserFailed = -175,
  /* the database is unusable */
  Pelkor_Status_DBUnusable = -176,
  /* a collection map row cannot be stored */
  Pelkor_Status_DBInsertCollectionMapFailed = -177,

  /* -- Messaging with the file-sync service and the application manager -- */
  /* registration failed (another manager of the process uses another app id or version) */
  Pelkor_Status_MessagingRegistration = -201,
  /* a message of an unknown category */
  Pelkor_Status_UnknownCategory = -202,
  /* a message of an unknown type, or one that does not qualify */
  Pelkor_Status_UnknownType = -203,
  /* a message could not be sent (the peer is not running) */
  Pelkor_Status_SendFailed = -204,
  /* the messaging controller is not available */
  Pelkor_Status_NoController = -205,
  /* a message without a version */
  Pelkor_Status_NoMessageVersion = -251,

  /* -- State of the file-sync service and the application manager -- */
  /* the cloud folder's path has not been received yet */
  Pelkor_Status_CloudFolderUnknown = -352,
  /* file sync is switched off in the file-sync service */
  Pelkor_Status_FileSyncOff = -353,
  /* the application manager reports a sign-in pending */
  Pelkor_Status_SignInPending = -354,
  /* the application manager reports that it is not operational */
  Pelkor_Status_ManagerNotOperational = -355,

  /* -- The user's identity -- */
  /* the identity profile is empty, not JSON, malformed or an error */
  Pelkor_Status_BadProfile = -401,
  /* no access token could be obtained */
  Pelkor_Status_NoAccessToken = -451,
  /* the user's GUID was not found, or the sync service refused access */
  Pelkor_Status_AuthFailed = -452,

  /* -- The sync service's job (its error types, one code each) -- */
  /* no connection (also any error type not listed here) */
  Pelkor_Status_JobConnectivity = -501,
  /* the service reported a bad error */
  Pelkor_Status_JobBadError = -502,
  /* a proxy problem */
  Pelkor_Status_JobProxy = -503,
  /* the job's local folder is missing */
  Pelkor_Status_JobLocalFolderMissing = -504,
  /* the job's local folder is not accessible */
  Pelkor_Status_JobLocalFolderInaccessible = -505,
  /* the client id is not admitted */
  Pelkor_Status_JobClientNotWhitelisted = -506,
  /* the user is barred */
  Pelkor_Status_JobUserBlacklisted = -507,
  /* the system sleeps */
  Pelkor_Status_JobSystemSleep = -508,
  /* the job failed to start */
  Pelkor_Status_JobFailedToStart = -509,
  /* the job's journal is too large */
  Pelkor_Status_JobJournalTooLarge = -510,
  /* access denied */
  Pelkor_Status_JobAccessDenied = -511,
  /* out of memory */
  Pelkor_Status_JobMemoryFull = -512,
  /* the server's version is not supported */
  Pelkor_Status_JobBadServerVersion = -513,
  /* the service's database is corrupt */
  Pelkor_Status_JobDbCorrupt = -514,
  /* the service's database is inconsistent */
  Pelkor_Status_JobDbInconsistent = -515,
  /* a bad server */
  Pelkor_Status_JobBadServer = -516,
  /* repeated errors */
  Pelkor_Status_JobRepeatedErrors = -517,
  /* a job restart with an unknown action */
  Pelkor_Status_UnknownRestartAction = -518,

  /* -- Threads and conflicts -- */
  /* an internal handler thread failed */
  Pelkor_Status_AuxThreadFailed = -601,
  /* a conflict would arise, or one was reported instead of resolved */
  Pelkor_Status_Conflict = -602
} Pelkor_Status;

/* ---- Values of the arguments */

typedef enum Pelkor_SyncDirection {
  Pelkor_SyncDirection_ToLocal = 1,
  Pelkor_SyncDirection_ToRemote = 2,
  Pelkor_SyncDirection_ToRemoteThenLocal = 3,
  Pelkor_SyncDirection_ToLocalThenRemote = 4
} Pelkor_SyncDirection;

typedef enum Pelkor_ConflictPolicy {
  Pelkor_ConflictPolicy_KeepLocal = 0,
  Pelkor_ConflictPolicy_UseRemote = 1,
  Pelkor_ConflictPolicy_KeepLatest = 2,
  Pelkor_ConflictPolicy_AskHost = 3
} Pelkor_ConflictPolicy;

typedef enum Pelkor_SyncPhase {
  Pelkor_SyncPhase_ToLocal = 0,
  Pelkor_SyncPhase_ToRemote = 1
} Pelkor_SyncPhase;

/* Written by Pelkor_GetSyncState. */
typedef enum Pelkor_SyncState {
  Pelkor_SyncState_Running = 1,
  Pelkor_SyncState_Idle = 2
} Pelkor_SyncState;

/* ---- Records handed to the callbacks (valid only during the call) */

/* One list of paths: a null array and a count of 0 when empty. */
typedef struct Pelkor_PathList {
  char** paths;
  int count;
} Pelkor_PathList;

/* The host's local paths of the files a synchronisation handled. */
typedef struct Pelkor_CompletionInfo {
  Pelkor_PathList addedOrUpdatedLocally; /* downloaded into the host's folders */
  Pelkor_PathList removedLocally;        /* deleted from the host's folders */
  Pelkor_PathList uploaded;              /* confirmed in the cloud */
  Pelkor_PathList removedRemotely;       /* deleted in the cloud */
} Pelkor_CompletionInfo;

/* Sizes of the zero-filled buffers of Pelkor_ConflictInfo. */
enum { Pelkor_ConflictInfo_PathSize = 1025, Pelkor_ConflictInfo_DateSize = 33 };

/* A conflict: the file's local path and its path in the cloud folder (PathSize-byte buffers),
   the last-modified date the library knows of it ("2018-Aug-21 09:05:07", UTC; a
   DateSize-byte buffer); the fourth pointer is always null. */
typedef struct Pelkor_ConflictInfo {
  char* localPath;
  char* cloudPath;
  char* lastModifiedDate;
  void* reserved;
} Pelkor_ConflictInfo;

/* ---- Callbacks. Each gets back, as its last argument, the user data paired with it in the
   table. "Sync thread" is the thread of the synchronisation Pelkor_StartSync started. */

/* A synchronisation ended with success or with Pelkor_Status_SomeItemsFailed (then after the
   error callback). Sync thread; or the thread calling Pelkor_StopSync when it stops nothing
   but downloads listed by Pelkor_HasConflicts. Null: nothing is reported. */
typedef void (*Pelkor_CompletionCallback)(Pelkor_StoreHandle store,
                                          const Pelkor_CompletionInfo* info, void* userData);
/* A failure: its status and texts (count of them; null and 0 when none). A text is a failed
   file's path, a message, or, for a file the sync service failed, an XML text with the
   elements type, code, description and path. Sync thread for a run's failure or stop; the
   calling thread for Pelkor_StartSync's Pelkor_Status_SyncRunning and for a failed
   Pelkor_HasConflicts; an internal handler thread for failures the sync service reports with
   its job status. Null: the failure is only logged. */
typedef void (*Pelkor_ErrorCallback)(Pelkor_StoreHandle store, int code, char** texts, int count,
                                     void* userData);
/* A store has remote changes waiting; a download brings them. appVersion is the store's
   version key ("19" for "19.0"), not the host's version text. The thread calling
   Pelkor_OpenStore, or the library's messaging thread when the file-sync service announces a
   change. Null: nothing (IsRemoteChanged still tells). */
typedef void (*Pelkor_RemoteChangeCallback)(const char* appId, const char* appVersion,
                                            const char* storeName, void* userData);
/* Under Pelkor_ConflictPolicy_AskHost, a file changed on both sides: write a
   Pelkor_ConflictPolicy value (0 to 2) into *choice (preset 2); 3 asks again, a bounded number
   of times, after which the file stays pending. isDeletion is 1 when the pending change is a
   removal. Sync thread. Null: 2, keep the latest, stands. */
typedef void (*Pelkor_ConflictCallback)(Pelkor_StoreHandle store, int phase, int isDeletion,
                                        const Pelkor_ConflictInfo* info, int* choice,
                                        void* userData);
/* Progress of a leg (a Pelkor_SyncPhase): complete of total files. Sync thread; never during
   Pelkor_HasConflicts. Null: nothing. */
typedef void (*Pelkor_ProgressCallback)(Pelkor_StoreHandle store, int phase, uint64_t total,
                                        uint64_t complete, void* userData);
/* Before a pending file is transferred: true takes it into this synchronisation. localPath is
   the host's path of the file, relativePath its path in the collection. Sync thread; the
   calling thread during Pelkor_HasConflicts. Null: false, so no file is ever transferred. */
typedef bool (*Pelkor_NeedSyncingCallback)(Pelkor_StoreHandle store, int phase, int isDeletion,
                                           const char* localPath, const char* relativePath,
                                           void* userData);
/* The sync service's job became idle while readiness for migration was pending. Only for a
   manager made by Pelkor_ConnectWithMigration. An internal handler thread. Null: nothing. */
typedef void (*Pelkor_ReadyForMigrationCallback)(void* userData);

/* Seven pairs of a function and the user data passed back to it, in this order. The connect
   functions copy the table; Pelkor_Connect and Pelkor_Connect2 do not read the seventh pair. */
typedef struct Pelkor_CallbackTable {
  Pelkor_CompletionCallback completion;
  void* completionUserData;
  Pelkor_ErrorCallback error;
  void* errorUserData;
  Pelkor_RemoteChangeCallback remoteChange;
  void* remoteChangeUserData;
  Pelkor_ConflictCallback conflict;
  void* conflictUserData;
  Pelkor_ProgressCallback progress;
  void* progressUserData;
  Pelkor_NeedSyncingCallback needSyncing;
  void* needSyncingUserData;
  Pelkor_ReadyForMigrationCallback readyForMigration;
  void* readyForMigrationUserData;
} Pelkor_CallbackTable;

/* Element of the batch mark and unmark calls. The host owns the array; the library reads the
   paths during the call and writes each item's result (0 or a negative Pelkor_Status). */
typedef struct Pelkor_FileItem {
  const char* localPath;    /* must not be null (the item alone fails with InvalidInput) */
  const char* relativePath; /* null counts as empty: derived from the enabled sync paths */
  void* reserved;           /* not read */
  int result;
} Pelkor_FileItem;

/* ---- The exported functions. Unless a note says otherwise each returns Pelkor_Status_Ok or a
   negative Pelkor_Status, and only writes through its out pointers on success. */

/* The interface's version: always 1. */
PELKOR_API int Pelkor_GetVersion(void);

/* Connects the signed-in user: makes a manager with its database below inPreferencePath (the
   host's preferences folder) and, for inDrumeWorkflow, sets up the sync service's job (this
   waits for the service, up to 20 s per request). inVarenId is the user's account id (used
   lower-cased); inReserved must not be null and is not read; inCallbacks is copied. On success
   (zero or more) writes the manager handle; on a failure writes nothing and leaves no manager
   behind. */
PELKOR_API int Pelkor_Connect(const char* inAppId, const char* inAppVersion,
                              const char* inVarenId, const char* inPreferencePath,
                              void* inReserved, const Pelkor_CallbackTable* inCallbacks,
                              Pelkor_ManagerHandle* outManager, bool inDrumeWorkflow);
/* As Pelkor_Connect, with the user's GUID (empty: looked up) and an access token for the sync
   service (empty: fetched from the identity library when needed). */
PELKOR_API int Pelkor_Connect2(const char* inAppId, const char* inAppVersion,
                               const char* inVarenId, const char* inPreferencePath,
                               void* inReserved, const Pelkor_CallbackTable* inCallbacks,
                               const char* inUserGuid, const char* inAccessToken,
                               Pelkor_ManagerHandle* outManager, bool inDrumeWorkflow);
/* As Pelkor_Connect2; also keeps the ready-for-migration callback. */
PELKOR_API int Pelkor_ConnectWithMigration(const char* inAppId, const char* inAppVersion,
                                           const char* inVarenId, const char* inPreferencePath,
                                           void* inReserved,
                                           const Pelkor_CallbackTable* inCallbacks,
                                           const char* inUserGuid, const char* inAccessToken,
                                           Pelkor_ManagerHandle* outManager,
                                           bool inDrumeWorkflow);
/* Stops a running synchronisation, ends the manager's threads and messaging and closes its
   database. On 0 the manager and all its store handles are gone; on a failure the manager
   stays and may be disconnected again. REQUIRES: no other call on this manager in flight or
   after it; never from a callback. Stores still open keep their sync-service observers (close
   them first to remove those). */
PELKOR_API int Pelkor_Disconnect(Pelkor_ManagerHandle manager);

/* Opens a settings store (application id, application version, store name) and writes its
   handle; opening it again gives the same handle. inRequireStorageMapping places its files in
   the product's own folder layout in the cloud folder. Returns 0 also when the sync service
   could not be told of the store: the handle is then not written (initialise it to null), and
   a later Pelkor_OpenStore gives it. May fire the remote-change callback on this thread. */
PELKOR_API int Pelkor_OpenStore(Pelkor_ManagerHandle manager, const char* inAppId,
                                const char* inAppVersion, const char* inStoreName,
                                bool inRequireStorageMapping, Pelkor_StoreHandle* outStore);
/* Closes a store; its handle is invalid afterwards. An unknown or closed handle counts as
   closed (0); a store being synchronised gives Pelkor_Status_SyncRunning. */
PELKOR_API int Pelkor_CloseStore(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store);
/* Copies the store's folder in the cloud folder, in the host's form, with its NUL into
   outBuffer (inBufferLength bytes, at least 1). Pelkor_Status_CloudFolderUnknown while the
   cloud folder is not known yet (until the file-sync service has announced itself);
   Pelkor_Status_BufferTooSmall, buffer untouched, when the path and its NUL do not fit. */
PELKOR_API int Pelkor_GetStoreLocalPath(Pelkor_ManagerHandle manager, const char* inAppId,
                                        const char* inAppVersion, const char* inStoreName,
                                        char* outBuffer, unsigned int inBufferLength);

/* Marks one local file of a collection to be uploaded by the next synchronisation; only
   records the mark. The file must exist. inRelativePath is its path in the collection; null or
   empty derives it from the enabled sync path that covers inLocalPath. A synchronisation takes
   a marked file only when one enabled sync path covers both its paths. */
PELKOR_API int Pelkor_PutFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                              const char* inCollectionName, const char* inLocalPath,
                              const char* inRelativePath);
/* Not implemented: returns 0 and writes nothing. */
PELKOR_API int Pelkor_GetFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                              const char* inCollectionName, const char* inRelativePath,
                              char** outLocalPath);
/* Marks a file the library knows (marked or downloaded before) to be deleted in the cloud by
   the next synchronisation; Pelkor_Status_NoLocalRow for any other. Paths as Pelkor_PutFile. */
PELKOR_API int Pelkor_DeleteFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                 const char* inCollectionName, const char* inLocalPath,
                                 const char* inRelativePath);
/* Enables (or disables) a sync path: the local folder or file inLocalPath is kept in step at
   inRelativePath of the collection; enabling makes a missing folder. With a null or empty
   inRelativePath, each direct entry of the folder inLocalPath is enabled under its own name
   (not recursively); the first failure ends the walk and is returned. */
PELKOR_API int Pelkor_EnableSyncPath(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                     const char* inCollection, const char* inLocalPath,
                                     const char* inRelativePath, bool inEnable);
/* Pelkor_PutFile for each item (Pelkor_DeleteFile with isDelete). Every item's result is
   written; Pelkor_Status_InvalidArrayLength for a length below 1, Pelkor_Status_SomeItemsFailed
   when an item failed (the others are marked). */
PELKOR_API int Pelkor_MarkForUpload(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                    const char* inCollectionName, bool isDelete,
                                    Pelkor_FileItem* items, int inFileArrayLength);
/* Forgets each item's file, whatever its state (Pelkor_Status_DBNoRow for one not known).
   Results as Pelkor_MarkForUpload. */
PELKOR_API int Pelkor_UnMarkForUpload(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                      const char* inCollectionName, Pelkor_FileItem* items,
                                      int inFileArrayLength);

/* Starts a synchronisation of the store in a Pelkor_SyncDirection on a thread of its own and
   returns at once; its end comes through the completion and error callbacks, by which time the
   next run may start (also from the callback). One at a time per manager:
   Pelkor_Status_SyncRunning (also through the error callback, on this thread). */
PELKOR_API int Pelkor_StartSync(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                int direction);
/* Stops the store's running synchronisation and waits for its end (from a callback on the sync
   thread it only asks it to stop); the run reports its stop through the error callback. With
   inSignOut also signs the user out of the sync service's job; the result is then the stop's
   failure, else the sign-out's status. */
PELKOR_API int Pelkor_StopSync(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                               bool inSignOut);
/* Writes a Pelkor_SyncState. */
PELKOR_API int Pelkor_GetSyncState(Pelkor_ManagerHandle manager, int* outSyncState);
/* Sets the Pelkor_ConflictPolicy (the default is Pelkor_ConflictPolicy_AskHost). */
PELKOR_API int Pelkor_SetConflictChoice(Pelkor_ManagerHandle manager, int inConflictPolicy);
/* Stores the flag; nothing else reads it. */
PELKOR_API int Pelkor_SetAutoSync(Pelkor_ManagerHandle manager, bool inAutoSync);
/* Runs a whole synchronisation pass on the calling thread that changes no file and answers
   whether a conflict would arise. True also while a synchronisation runs, on invalid input and
   on any failure (a failed pass also calls the error callback, on this thread). */
PELKOR_API bool Pelkor_HasConflicts(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                    int direction);
/* Only (0, 0) is handled: asks the application manager to switch file sync on and waits up to
   15 s for its answer. Any other pair gives Pelkor_Status_Exception. */
PELKOR_API int Pelkor_SetState(Pelkor_ManagerHandle manager, int inSyncParam, int inSyncState);
/* Whether remote changes wait for the store. False also on invalid input and on any failure. */
PELKOR_API bool IsRemoteChanged(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store);

#ifdef __cplusplus
}
#endif

/* ---- Layout checks, at compile time */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define PELKOR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PELKOR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* Before C11 and C++11: an array type of negative size stops the compile. */
#define PELKOR_STATIC_ASSERT_JOIN2(a, b) a##b
#define PELKOR_STATIC_ASSERT_JOIN(a, b) PELKOR_STATIC_ASSERT_JOIN2(a, b)
#define PELKOR_STATIC_ASSERT(cond, msg) \
  typedef char PELKOR_STATIC_ASSERT_JOIN(pelkor_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

PELKOR_STATIC_ASSERT(sizeof(void*) == 8, "the interface is laid out for 64-bit hosts");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_CallbackTable) == 112, "seven 16-byte pairs");
PELKOR_STATIC_ASSERT(offsetof(Pelkor_CallbackTable, readyForMigration) == 96, "seventh pair");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_FileItem) == 32, "file item layout");
PELKOR_STATIC_ASSERT(offsetof(Pelkor_FileItem, result) == 24, "file item result");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_PathList) == 16, "path list layout");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_CompletionInfo) == 64, "four path lists");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_ConflictInfo) == 32, "four pointers");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_Status) == sizeof(int), "status codes travel as int");

#endif /* PELKOR_PELKOR_H */
