#include "PelkorStorageMappingQURS.h"

#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {
const char kProductFolder[] = "QSC4ClientProd";
// Every version's files read back into the newest year folder's collection.
const char kNewestYearFolder[] = "Varen Quorstan XQ 2019";

// The year folders and their version keys, in the order they are tested when reading back.
// Version key 16 has the 2015 folder; 13 keeps its files in the product folder itself.
struct YearFolder {
  const char* versionKey;
  const char* folder;
};
const YearFolder kYearFolders[] = {{"19", "Varen Quorstan XQ 2019"},
                                   {"18", "Varen Quorstan XQ 2018"},
                                   {"17", "Varen Quorstan XQ 2017"},
                                   {"16", "Varen Quorstan XQ 2015"},
                                   {"14", "Varen Quorstan XQ 2014"}};
const char kProductFolderVersion[] = "13";
}  // namespace

Pelkor_StorageMappingQURS::Pelkor_StorageMappingQURS(const std::string& root)
    : Pelkor_StorageMapping(root) {}

int Pelkor_StorageMappingQURS::GetRemotePath(const Pelkor_StoreKey& key, const std::string&,
                                             const std::string& relativePath,
                                             std::string& remotePath) const {
  std::string path = m_root + "\\" + kProductFolder;
  if (!relativePath.empty()) {
    path += "\\" + relativePath;
  } else {
    for (const YearFolder& known : kYearFolders) {
      if (key.appVersion == known.versionKey) {
        path += "\\" + std::string(known.folder);
        break;
      }
    }
  }
  remotePath = path;
  PELKOR_LOG_INFO("Result local sync path is \"%s\"", remotePath.c_str());
  return 0;
}

int Pelkor_StorageMappingQURS::CreateRemoteFileByRemotePath(const std::string& remotePath,
                                                            Pelkor_SyncFile& file) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, remotePath, file);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

int Pelkor_StorageMappingQURS::GetFileInfo(const std::string& syncPath,
                                           Pelkor_FileInfo& info) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, syncPath, info);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

Pelkor_ReadBackFault Pelkor_StorageMappingQURS::ReadBack(Pelkor_MappingReadBack& readBack) const {
  std::string rest;
  Pelkor_ReadBackFault fault = readBack.TakeRest(rest);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  const std::string product = std::string(kProductFolder) + "\\";
  std::string version;
  for (const YearFolder& known : kYearFolders) {
    const std::string folders = product + known.folder + "\\";
    if (mapping_text::BeginsWithIgnoreCase(rest, folders)) {
      version = known.versionKey;
      rest = rest.substr(folders.size());
      break;
    }
  }
  if (version.empty()) {
    if (!mapping_text::BeginsWithIgnoreCase(rest, product)) {
      return Pelkor_ReadBackFault::Invalid;
    }
    version = kProductFolderVersion;
    rest = rest.substr(product.size());
  }
  std::string relative = std::string(kNewestYearFolder) + "\\" + rest;
  fault = CheckReadBackRelativePath(relative, false);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  readBack.appId = "QURS";
  readBack.appVersion = version;
  readBack.storeName = "Default";
  readBack.collectionName = kNewestYearFolder;
  readBack.relativePath = relative;
  return Pelkor_ReadBackFault::None;
}

}  // namespace varen_pelkor
