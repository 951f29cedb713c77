/* Pelkor: the host-facing types of the settings-sync library, usable from C and C++. */
#ifndef PELKOR_PELKOR_H
#define PELKOR_PELKOR_H

#include <stddef.h>

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#if defined(__GNUC__)
#define PELKOR_API __attribute__((visibility("default")))
#else
#define PELKOR_API
#endif

/* Handles: a manager per connect, a store per opened settings store (owned by its manager). */
typedef void* Pelkor_ManagerHandle;
typedef void* Pelkor_StoreHandle;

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

/* One list of paths: a null array and a count of 0 when empty. Valid only during the call. */
typedef struct Pelkor_PathList {
  char** paths;
  int count;
} Pelkor_PathList;

typedef struct Pelkor_CompletionInfo {
  Pelkor_PathList addedOrUpdatedLocally;
  Pelkor_PathList removedLocally;
  Pelkor_PathList uploaded;
  Pelkor_PathList removedRemotely;
} Pelkor_CompletionInfo;

/* Sizes of the zero-filled buffers of Pelkor_ConflictInfo. */
enum { Pelkor_ConflictInfo_PathSize = 1025, Pelkor_ConflictInfo_DateSize = 33 };

/* Buffers of PathSize, PathSize and DateSize bytes; the fourth pointer is always null. */
typedef struct Pelkor_ConflictInfo {
  char* localPath;
  char* cloudPath;
  char* lastModifiedDate;
  void* reserved;
} Pelkor_ConflictInfo;

typedef void (*Pelkor_CompletionCallback)(Pelkor_StoreHandle store,
                                          const Pelkor_CompletionInfo* info, void* userData);
typedef void (*Pelkor_ErrorCallback)(Pelkor_StoreHandle store, int code, char** texts, int count,
                                     void* userData);
typedef void (*Pelkor_RemoteChangeCallback)(const char* appId, const char* appVersion,
                                            const char* storeName, void* userData);
typedef void (*Pelkor_ConflictCallback)(Pelkor_StoreHandle store, int phase, int isDeletion,
                                        const Pelkor_ConflictInfo* info, int* choice,
                                        void* userData);
typedef void (*Pelkor_ProgressCallback)(Pelkor_StoreHandle store, int phase, uint64_t total,
                                        uint64_t complete, void* userData);
typedef bool (*Pelkor_NeedSyncingCallback)(Pelkor_StoreHandle store, int phase, int isDeletion,
                                           const char* localPath, const char* relativePath,
                                           void* userData);
typedef void (*Pelkor_ReadyForMigrationCallback)(void* userData);

/* Seven pairs of a function and the user data passed back to it, in this order. */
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

/* Element of the batch mark and unmark calls; result is written by the library. */
typedef struct Pelkor_FileItem {
  const char* localPath;
  const char* relativePath; /* null counts as empty */
  void* reserved;
  int result;
} Pelkor_FileItem;

/* ---- The exported functions. Texts are NUL-terminated UTF-8; the library copies what it keeps.
   Every function returns 0 or a negative status unless said otherwise. */

/* Always 1. */
PELKOR_API int Pelkor_GetVersion(void);

/* Connects for the signed-in user; on success (0, or 1 for a new database) writes the manager
   handle. The account id is lower-cased. inReserved must not be null and is not used. */
PELKOR_API int Pelkor_Connect(const char* inAppId, const char* inAppVersion,
                              const char* inVarenId, const char* inPreferencePath,
                              void* inReserved, const Pelkor_CallbackTable* inCallbacks,
                              Pelkor_ManagerHandle* outManager, bool inDrumeWorkflow);
/* As Pelkor_Connect, with the user's GUID (empty: looked up) and an access token (empty:
   fetched when needed). */
PELKOR_API int Pelkor_Connect2(const char* inAppId, const char* inAppVersion,
                               const char* inVarenId, const char* inPreferencePath,
                               void* inReserved, const Pelkor_CallbackTable* inCallbacks,
                               const char* inUserGuid, const char* inAccessToken,
                               Pelkor_ManagerHandle* outManager, bool inDrumeWorkflow);
/* As Pelkor_Connect2; also takes the ready-for-migration callback. */
PELKOR_API int Pelkor_ConnectWithMigration(const char* inAppId, const char* inAppVersion,
                                           const char* inVarenId, const char* inPreferencePath,
                                           void* inReserved,
                                           const Pelkor_CallbackTable* inCallbacks,
                                           const char* inUserGuid, const char* inAccessToken,
                                           Pelkor_ManagerHandle* outManager,
                                           bool inDrumeWorkflow);
/* On 0 the manager and its store handles are gone; on a failure the handle stays valid. */
PELKOR_API int Pelkor_Disconnect(Pelkor_ManagerHandle manager);

PELKOR_API int Pelkor_OpenStore(Pelkor_ManagerHandle manager, const char* inAppId,
                                const char* inAppVersion, const char* inStoreName,
                                bool inRequireStorageMapping, Pelkor_StoreHandle* outStore);
PELKOR_API int Pelkor_CloseStore(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store);
/* The store's folder in the cloud folder: -352 while that is not known, -17 when the buffer
   cannot hold the path and its NUL. */
PELKOR_API int Pelkor_GetStoreLocalPath(Pelkor_ManagerHandle manager, const char* inAppId,
                                        const char* inAppVersion, const char* inStoreName,
                                        char* outBuffer, unsigned int inBufferLength);

PELKOR_API int Pelkor_PutFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                              const char* inCollectionName, const char* inLocalPath,
                              const char* inRelativePath);
/* Not implemented: returns 0 and writes nothing. */
PELKOR_API int Pelkor_GetFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                              const char* inCollectionName, const char* inRelativePath,
                              char** outLocalPath);
PELKOR_API int Pelkor_DeleteFile(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                 const char* inCollectionName, const char* inLocalPath,
                                 const char* inRelativePath);
/* With no relative path, every direct entry of the folder inLocalPath. */
PELKOR_API int Pelkor_EnableSyncPath(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                     const char* inCollection, const char* inLocalPath,
                                     const char* inRelativePath, bool inEnable);
/* Each item's result is written; -21 for a length below 1, -22 when an item failed. */
PELKOR_API int Pelkor_MarkForUpload(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                    const char* inCollectionName, bool isDelete,
                                    Pelkor_FileItem* items, int inFileArrayLength);
PELKOR_API int Pelkor_UnMarkForUpload(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                      const char* inCollectionName, Pelkor_FileItem* items,
                                      int inFileArrayLength);

/* Starts a synchronisation on a thread of its own (a Pelkor_SyncDirection). */
PELKOR_API int Pelkor_StartSync(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                int direction);
PELKOR_API int Pelkor_StopSync(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                               bool inSignOut);
/* Writes a Pelkor_SyncState. */
PELKOR_API int Pelkor_GetSyncState(Pelkor_ManagerHandle manager, int* outSyncState);
PELKOR_API int Pelkor_SetConflictChoice(Pelkor_ManagerHandle manager, int inConflictPolicy);
PELKOR_API int Pelkor_SetAutoSync(Pelkor_ManagerHandle manager, bool inAutoSync);
/* True also on invalid input and on any failure. */
PELKOR_API bool Pelkor_HasConflicts(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store,
                                    int direction);
/* Only (0, 0), switch file sync on, is handled. */
PELKOR_API int Pelkor_SetState(Pelkor_ManagerHandle manager, int inSyncParam, int inSyncState);
/* False also on invalid input and on any failure. */
PELKOR_API bool IsRemoteChanged(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define PELKOR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PELKOR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

PELKOR_STATIC_ASSERT(sizeof(void*) == 8, "the interface is laid out for 64-bit hosts");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_CallbackTable) == 112, "seven 16-byte pairs");
PELKOR_STATIC_ASSERT(offsetof(Pelkor_CallbackTable, readyForMigration) == 96, "seventh pair");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_FileItem) == 32, "file item layout");
PELKOR_STATIC_ASSERT(offsetof(Pelkor_FileItem, result) == 24, "file item result");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_PathList) == 16, "path list layout");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_CompletionInfo) == 64, "four path lists");
PELKOR_STATIC_ASSERT(sizeof(Pelkor_ConflictInfo) == 32, "four pointers");

#endif /* PELKOR_PELKOR_H */
