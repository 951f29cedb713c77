#include "PelkorStorageMappingBRML.h"

#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {
const char kProductFolder[] = "BrimlowSync1";
const char kFolderPrefix[] = "Varen Brimlow ";
const char kFolderSuffix[] = " Preferences";

// The known editions and the version keys they read back as, in the order they are tested.
struct Edition {
  const char* versionKey;
  const char* edition;
};
const Edition kEditions[] = {{"14", "JT7"}, {"15", "15.0"}, {"16", "16.0"}};

std::string PreferencesFolders(const std::string& edition) {
  return std::string(kProductFolder) + "\\" + kFolderPrefix + edition + kFolderSuffix;
}
}  // namespace

Pelkor_StorageMappingBRML::Pelkor_StorageMappingBRML(const std::string& root)
    : Pelkor_StorageMapping(root) {}

int Pelkor_StorageMappingBRML::GetRemotePath(const Pelkor_StoreKey& key, const std::string&,
                                             const std::string& relativePath,
                                             std::string& remotePath) const {
  std::string edition;
  for (const Edition& known : kEditions) {
    if (key.appVersion == known.versionKey) {
      edition = known.edition;
      break;
    }
  }
  if (edition.empty()) {
    // An edition without a folder of its own: files go there, but no read-back accepts it.
    PELKOR_LOG_WARNING("BRML version is \"%s\", not XQ or XQ2014!", key.appVersion.c_str());
    edition = key.appVersion + ".0";
  }
  std::string path = m_root + "\\" + PreferencesFolders(edition);
  AppendPart(path, relativePath);
  remotePath = path;
  PELKOR_LOG_INFO("Result local sync path is \"%s\"", remotePath.c_str());
  return 0;
}

int Pelkor_StorageMappingBRML::CreateRemoteFileByRemotePath(const std::string& remotePath,
                                                            Pelkor_SyncFile& file) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, remotePath, file);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

int Pelkor_StorageMappingBRML::GetFileInfo(const std::string& syncPath,
                                           Pelkor_FileInfo& info) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, syncPath, info);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

Pelkor_ReadBackFault Pelkor_StorageMappingBRML::ReadBack(Pelkor_MappingReadBack& readBack) const {
  std::string rest;
  Pelkor_ReadBackFault fault = readBack.TakeRest(rest);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  for (const Edition& known : kEditions) {
    const std::string folders = PreferencesFolders(known.edition) + "\\";
    if (!mapping_text::BeginsWithIgnoreCase(rest, folders)) {
      continue;
    }
    std::string relative = rest.substr(folders.size());
    fault = CheckReadBackRelativePath(relative, true);
    if (fault != Pelkor_ReadBackFault::None) {
      return fault;
    }
    readBack.appId = "BRMX";
    readBack.appVersion = known.versionKey;
    readBack.storeName = "Default";
    readBack.collectionName = "Default";
    readBack.relativePath = relative;
    return Pelkor_ReadBackFault::None;
  }
  return Pelkor_ReadBackFault::Invalid;
}

}  // namespace varen_pelkor
