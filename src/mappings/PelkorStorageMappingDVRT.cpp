#include "PelkorStorageMappingDVRT.h"

#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {
const Pelkor_VersionFolderLayout kLayout = {"Dovrent1", "Varen_Dovrent_", ".5", "DVRT"};
}  // namespace

Pelkor_StorageMappingDVRT::Pelkor_StorageMappingDVRT(const std::string& root)
    : Pelkor_StorageMapping(root) {}

int Pelkor_StorageMappingDVRT::GetRemotePath(const Pelkor_StoreKey& key, const std::string&,
                                             const std::string& relativePath,
                                             std::string& remotePath) const {
  remotePath = BuildVersionFolderPath(kLayout, key.appVersion, relativePath);
  PELKOR_LOG_INFO("Result local sync path is \"%s\"", remotePath.c_str());
  return 0;
}

int Pelkor_StorageMappingDVRT::CreateRemoteFileByRemotePath(const std::string& remotePath,
                                                            Pelkor_SyncFile& file) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, remotePath, file);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

int Pelkor_StorageMappingDVRT::GetFileInfo(const std::string& syncPath,
                                           Pelkor_FileInfo& info) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, syncPath, info);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

Pelkor_ReadBackFault Pelkor_StorageMappingDVRT::ReadBack(Pelkor_MappingReadBack& readBack) const {
  return ReadVersionFolderPath(kLayout, readBack);
}

}  // namespace varen_pelkor
