// Status codes of every operation: 0 success, every failure negative.
#pragma once

enum Pelkor_Error {
  Pelkor_Error_Success = 0,
  Pelkor_Error_InvalidInput = -11,
  Pelkor_Error_NotFound = -12,  // store not open; content key missing; path not covered
  Pelkor_Error_KeyExists = -13,
  Pelkor_Error_ServiceOffline = -14,
  Pelkor_Error_SyncRunning = -15,
  Pelkor_Error_Exception = -16,  // exception, time-out or generic failure
  Pelkor_Error_BufferTooSmall = -17,
  Pelkor_Error_SyncCancelled = -18,
  Pelkor_Error_LaunchRefused = -19,
  Pelkor_Error_NoLocalRow = -20,
  Pelkor_Error_InvalidArrayLength = -21,
  Pelkor_Error_SomeItemsFailed = -22,
  Pelkor_Error_PathUnknown = -23,
  Pelkor_Error_TooManyUsers = -24,
  Pelkor_Error_AccountMismatch = -53,
  Pelkor_Error_BadAppVersion = -54,
  Pelkor_Error_PathNotResolved = -57,
  Pelkor_Error_LocalPathNotInLayout = -61,
  Pelkor_Error_PathNotUnderRoot = -100,

  Pelkor_Error_FileOpFailed = -101,
  Pelkor_Error_FileMissing = -102,
  Pelkor_Error_FileBadInput = -103,
  Pelkor_Error_File4 = -104,
  Pelkor_Error_HiddenAttrFailed = -105,
  Pelkor_Error_File6 = -106,
  Pelkor_Error_FolderExists = -107,
  Pelkor_Error_File8 = -108,
  Pelkor_Error_RegistryUnreadable = -109,
  Pelkor_Error_File10 = -110,
  Pelkor_Error_CloudPathNoSepAfterCloud = -111,
  Pelkor_Error_CloudPathNoSepAfterProduct = -112,
  Pelkor_Error_CloudPathNoSepAfterVersion = -113,
  Pelkor_Error_CloudPathNoSepAfterStore = -114,
  Pelkor_Error_CloudPathNoSepAfterCollection = -115,
  Pelkor_Error_RemotePathNotInLayout = -116,

  Pelkor_Error_DBPathIsFolder = -151,
  Pelkor_Error_DBOpenFailed = -152,
  Pelkor_Error_DBCloseFailed = -153,
  Pelkor_Error_DBMetaFailed = -154,
  Pelkor_Error_DBCreateTableFailed = -155,  // also: cloud path without a separator after the root
  Pelkor_Error_PathNoSepAfterProduct = -156,
  Pelkor_Error_DBInsertSyncPathFailed = -157,  // also: no separator after the version
  Pelkor_Error_DBInsertFileFailed = -158,      // also: no separator after the store name
  Pelkor_Error_PathNoCollection = -159,
  Pelkor_Error_DBUpdateStateFailed = -160,
  Pelkor_Error_DBNoRow = -163,
  Pelkor_Error_DBQueryFailed = -164,
  Pelkor_Error_DBPragmaFailed = -165,
  Pelkor_Error_DBEnsureFailed = -166,
  Pelkor_Error_DBDeleteFileFailed = -168,
  Pelkor_Error_DBInsertMapFailed = -171,
  Pelkor_Error_DBDeleteMapFailed = -172,
  Pelkor_Error_DBUpdateFailed = -173,
  Pelkor_Error_DBInsertUserFailed = -174,
  Pelkor_Error_DBUpdateUserFailed = -175,
  Pelkor_Error_DBUnusable = -176,
  Pelkor_Error_DBInsertCollectionMapFailed = -177,

  Pelkor_Error_MessagingRegistration = -201,
  Pelkor_Error_UnknownCategory = -202,
  Pelkor_Error_UnknownType = -203,
  Pelkor_Error_SendFailed = -204,
  Pelkor_Error_NoController = -205,
  Pelkor_Error_NoMessageVersion = -251,

  Pelkor_Error_CloudFolderUnknown = -352,
  Pelkor_Error_FileSyncOff = -353,
  Pelkor_Error_SignInPending = -354,
  Pelkor_Error_ManagerNotOperational = -355,

  Pelkor_Error_BadProfile = -401,
  Pelkor_Error_NoAccessToken = -451,
  Pelkor_Error_AuthFailed = -452,

  Pelkor_Error_JobConnectivity = -501,  // first of the job error types (-501 .. -517)
  Pelkor_Error_JobRepeatedErrors = -517,
  Pelkor_Error_UnknownRestartAction = -518,

  Pelkor_Error_AuxThreadFailed = -601,
  Pelkor_Error_Conflict = -602,
};

// The file utilities' own small codes; they never reach the host unmapped.
enum FileUtilsError {
  FileUtilsError_Success = 0,
  FileUtilsError_Failed = -1,
  FileUtilsError_Missing = -2,
  FileUtilsError_BadInput = -3,
  FileUtilsError_Exists = -7,
  FileUtilsError_Registry = -9,
};
