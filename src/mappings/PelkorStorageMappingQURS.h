// The web-design product: root\QSC4ClientProd\[year folder\]...; every version reads back into
// the newest year folder's collection.
#pragma once

#include "PelkorStorageMapping.h"

namespace varen_pelkor {

class Pelkor_StorageMappingQURS : public Pelkor_StorageMapping {
 public:
  explicit Pelkor_StorageMappingQURS(const std::string& root);

  int GetRemotePath(const Pelkor_StoreKey& key, const std::string& collectionName,
                    const std::string& relativePath, std::string& remotePath) const override;
  int CreateRemoteFileByRemotePath(const std::string& remotePath,
                                   Pelkor_SyncFile& file) const override;
  int GetFileInfo(const std::string& syncPath, Pelkor_FileInfo& info) const override;

 private:
  Pelkor_ReadBackFault ReadBack(Pelkor_MappingReadBack& readBack) const;
};

}  // namespace varen_pelkor
