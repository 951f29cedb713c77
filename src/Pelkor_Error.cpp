#include "Pelkor_Error.h"

#include "pelkor/Pelkor.h"

// Hosts read the codes by the public header's names: each must keep the library's value.
#define PELKOR_CODES_NAMED_ALIKE(X) \
    X(InvalidInput) X(NotFound) X(KeyExists) X(ServiceOffline) X(SyncRunning) X(Exception) \
    X(BufferTooSmall) X(SyncCancelled) X(LaunchRefused) X(NoLocalRow) X(InvalidArrayLength) \
    X(SomeItemsFailed) X(PathUnknown) X(TooManyUsers) X(AccountMismatch) X(BadAppVersion) \
    X(PathNotResolved) X(LocalPathNotInLayout) X(PathNotUnderRoot) X(FileOpFailed) X(FileMissing) \
    X(FileBadInput) X(HiddenAttrFailed) X(FolderExists) X(CloudPathNoSepAfterCloud) \
    X(CloudPathNoSepAfterProduct) X(CloudPathNoSepAfterVersion) X(CloudPathNoSepAfterStore) \
    X(CloudPathNoSepAfterCollection) X(RemotePathNotInLayout) X(DBPathIsFolder) X(DBOpenFailed) \
    X(DBCloseFailed) X(DBMetaFailed) X(DBCreateTableFailed) X(PathNoSepAfterProduct) \
    X(DBInsertSyncPathFailed) X(DBInsertFileFailed) X(PathNoCollection) X(DBUpdateStateFailed) \
    X(DBNoRow) X(DBQueryFailed) X(DBPragmaFailed) X(DBEnsureFailed) X(DBDeleteFileFailed) \
    X(DBInsertMapFailed) X(DBDeleteMapFailed) X(DBUpdateFailed) X(DBInsertUserFailed) \
    X(DBUpdateUserFailed) X(DBUnusable) X(DBInsertCollectionMapFailed) X(MessagingRegistration) \
    X(UnknownCategory) X(UnknownType) X(SendFailed) X(NoController) X(NoMessageVersion) \
    X(CloudFolderUnknown) X(FileSyncOff) X(SignInPending) X(ManagerNotOperational) X(BadProfile) \
    X(NoAccessToken) X(AuthFailed) X(JobConnectivity) X(JobRepeatedErrors) X(UnknownRestartAction) \
    X(AuxThreadFailed) X(Conflict)
#define PELKOR_SAME_CODE(name) \
  static_assert(int{Pelkor_Status_##name} == int{Pelkor_Error_##name}, #name);
PELKOR_CODES_NAMED_ALIKE(PELKOR_SAME_CODE)
static_assert(int{Pelkor_Status_Ok} == int{Pelkor_Error_Success}, "Ok");
#undef PELKOR_SAME_CODE
#undef PELKOR_CODES_NAMED_ALIKE
