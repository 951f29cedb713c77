#include "PelkorStorageMappingSZT.h"

#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {
const Pelkor_VersionFolderLayout kLayout = {"SZT1", "Varen_Varen Sestral_", ".0", "SZT"};
}  // namespace

Pelkor_StorageMappingSZT::Pelkor_StorageMappingSZT(const std::string& root)
    : Pelkor_StorageMapping(root) {}

int Pelkor_StorageMappingSZT::GetRemotePath(const Pelkor_StoreKey& key, const std::string&,
                                            const std::string& relativePath,
                                            std::string& remotePath) const {
  remotePath = BuildVersionFolderPath(kLayout, key.appVersion, relativePath);
  PELKOR_LOG_INFO("Result local sync path is \"%s\"", remotePath.c_str());
  return 0;
}

int Pelkor_StorageMappingSZT::CreateRemoteFileByRemotePath(const std::string& remotePath,
                                                           Pelkor_SyncFile& file) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, remotePath, file);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

int Pelkor_StorageMappingSZT::GetFileInfo(const std::string& syncPath,
                                          Pelkor_FileInfo& info) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, syncPath, info);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

Pelkor_ReadBackFault Pelkor_StorageMappingSZT::ReadBack(Pelkor_MappingReadBack& readBack) const {
  return ReadVersionFolderPath(kLayout, readBack);
}

}  // namespace varen_pelkor
