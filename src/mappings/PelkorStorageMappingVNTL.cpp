#include "PelkorStorageMappingVNTL.h"

#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {
const char kProductFolder[] = "VarenVantiler1";
const char kVersionPrefix[] = "Varen Vantiler ";
const char kVersionSuffix[] = " Settings";
}  // namespace

Pelkor_StorageMappingVNTL::Pelkor_StorageMappingVNTL(const std::string& root)
    : Pelkor_StorageMapping(root) {}

int Pelkor_StorageMappingVNTL::GetRemotePath(const Pelkor_StoreKey& key,
                                             const std::string& collectionName,
                                             const std::string& relativePath,
                                             std::string& remotePath) const {
  std::string path =
      m_root + "\\" + kProductFolder + "\\" + kVersionPrefix + key.appVersion + kVersionSuffix;
  AppendPart(path, collectionName);
  AppendPart(path, relativePath);
  remotePath = path;
  PELKOR_LOG_INFO("Result local sync path is \"%s\"", remotePath.c_str());
  return 0;
}

int Pelkor_StorageMappingVNTL::CreateRemoteFileByRemotePath(const std::string& remotePath,
                                                            Pelkor_SyncFile& file) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, remotePath, file);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

int Pelkor_StorageMappingVNTL::GetFileInfo(const std::string& syncPath,
                                           Pelkor_FileInfo& info) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, syncPath, info);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

Pelkor_ReadBackFault Pelkor_StorageMappingVNTL::ReadBack(Pelkor_MappingReadBack& readBack) const {
  std::string rest;
  Pelkor_ReadBackFault fault = readBack.TakeRest(rest);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  const std::string folders = std::string(kProductFolder) + "\\" + kVersionPrefix;
  if (!mapping_text::BeginsWithIgnoreCase(rest, folders)) {
    return Pelkor_ReadBackFault::InvalidInput;
  }
  rest = rest.substr(folders.size());

  const std::string suffix = std::string(kVersionSuffix) + "\\";
  size_t end = mapping_text::FindIgnoreCase(rest, suffix);
  if (end == std::string::npos || rest.substr(0, end).find('\\') != std::string::npos) {
    return Pelkor_ReadBackFault::InvalidInput;
  }
  readBack.appId = "VNTL";
  readBack.appVersion = rest.substr(0, end);
  readBack.storeName = "Default";
  rest = rest.substr(end + suffix.size());

  size_t slash = rest.find('\\');
  if (slash == std::string::npos) {
    return Pelkor_ReadBackFault::InvalidInput;
  }
  std::string collection = rest.substr(0, slash);
  fault = CheckReadBackCollection(collection);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  readBack.collectionName = collection;
  if (slash + 1 == rest.size()) {
    return Pelkor_ReadBackFault::RelativePathNotFound;
  }
  std::string relative = rest.substr(slash + 1);
  fault = CheckReadBackRelativePath(relative, false);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  readBack.relativePath = relative;
  return Pelkor_ReadBackFault::None;
}

}  // namespace varen_pelkor
