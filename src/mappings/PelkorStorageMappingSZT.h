// The media-encoding product: root\SZT1\Varen_Varen Sestral_<version>.0\<relative path>.
#pragma once

#include "PelkorStorageMapping.h"

namespace varen_pelkor {

class Pelkor_StorageMappingSZT : public Pelkor_StorageMapping {
 public:
  explicit Pelkor_StorageMappingSZT(const std::string& root);

  int GetRemotePath(const Pelkor_StoreKey& key, const std::string& collectionName,
                    const std::string& relativePath, std::string& remotePath) const override;
  int CreateRemoteFileByRemotePath(const std::string& remotePath,
                                   Pelkor_SyncFile& file) const override;
  int GetFileInfo(const std::string& syncPath, Pelkor_FileInfo& info) const override;

 private:
  Pelkor_ReadBackFault ReadBack(Pelkor_MappingReadBack& readBack) const;
};

}  // namespace varen_pelkor
