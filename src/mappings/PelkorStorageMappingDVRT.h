// The motion-graphics product: root\Dovrent1\Varen_Dovrent_<version>.5\<relative path>.
#pragma once

#include "PelkorStorageMapping.h"

namespace varen_pelkor {

class Pelkor_StorageMappingDVRT : public Pelkor_StorageMapping {
 public:
  explicit Pelkor_StorageMappingDVRT(const std::string& root);

  int GetRemotePath(const Pelkor_StoreKey& key, const std::string& collectionName,
                    const std::string& relativePath, std::string& remotePath) const override;
  int CreateRemoteFileByRemotePath(const std::string& remotePath,
                                   Pelkor_SyncFile& file) const override;
  int GetFileInfo(const std::string& syncPath, Pelkor_FileInfo& info) const override;

 private:
  Pelkor_ReadBackFault ReadBack(Pelkor_MappingReadBack& readBack) const;
};

}  // namespace varen_pelkor
