#include "PelkorStorageMappingPLNC.h"

#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {
const char kSettingsFolder[] = "PNC4Client1\\Varen Pellance XQ Settings";

// The known version folders and their version keys, in the order they are tested.
struct VersionFolder {
  const char* versionKey;
  const char* folder;
};
const VersionFolder kVersionFolders[] = {{"13", "13.1"}, {"14", "14.0"}, {"15", "15.0"}};
}  // namespace

Pelkor_StorageMappingPLNC::Pelkor_StorageMappingPLNC(const std::string& root)
    : Pelkor_StorageMapping(root) {}

int Pelkor_StorageMappingPLNC::GetRemotePath(const Pelkor_StoreKey& key, const std::string&,
                                             const std::string& relativePath,
                                             std::string& remotePath) const {
  // A record's relative path already begins with its version folder; the version key only
  // names the store's own folder.
  std::string path = m_root + "\\" + kSettingsFolder + "\\";
  if (!relativePath.empty()) {
    path += relativePath;
  } else {
    std::string folder;
    for (const VersionFolder& known : kVersionFolders) {
      if (key.appVersion == known.versionKey) {
        folder = known.folder;
        break;
      }
    }
    if (folder.empty()) {
      PELKOR_LOG_WARNING("PLNC version is \"%s\", not XQ or XQ2014 or XQ2015!",
                         key.appVersion.c_str());
      folder = key.appVersion + ".0";
    }
    path += folder;
  }
  remotePath = path;
  PELKOR_LOG_INFO("Result local sync path is \"%s\"", remotePath.c_str());
  return 0;
}

int Pelkor_StorageMappingPLNC::CreateRemoteFileByRemotePath(const std::string& remotePath,
                                                            Pelkor_SyncFile& file) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, remotePath, file);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

int Pelkor_StorageMappingPLNC::GetFileInfo(const std::string& syncPath,
                                           Pelkor_FileInfo& info) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, syncPath, info);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

Pelkor_ReadBackFault Pelkor_StorageMappingPLNC::ReadBack(Pelkor_MappingReadBack& readBack) const {
  std::string rest;
  Pelkor_ReadBackFault fault = readBack.TakeRest(rest);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  const std::string folders = std::string(kSettingsFolder) + "\\";
  if (!mapping_text::BeginsWithIgnoreCase(rest, folders)) {
    return Pelkor_ReadBackFault::InvalidInput;
  }
  readBack.appId = "PLNC";
  rest = rest.substr(folders.size());

  // The version folder with its "\", as it stands in the path.
  std::string versionFolder;
  for (const VersionFolder& known : kVersionFolders) {
    const std::string folder = std::string(known.folder) + "\\";
    if (mapping_text::BeginsWithIgnoreCase(rest, folder)) {
      versionFolder = rest.substr(0, folder.size());
      break;
    }
  }
  if (versionFolder.empty()) {
    if (readBack.ForFileInfo()) {
      Pelkor_Logger::LogWarning(readBack.File(), readBack.Function(), __LINE__,
                                "Input local sync path \"%s\" is not PLNC XQ or XQ2014 or XQ2015!",
                                readBack.path.c_str());
    } else {
      Pelkor_Logger::LogWarning(readBack.File(), readBack.Function(), __LINE__,
                                "Input remote file path \"%s\" is not PLNC XQ or XQ2014!",
                                readBack.path.c_str());
    }
    size_t slash = rest.find('\\');
    if (slash == std::string::npos) {
      return Pelkor_ReadBackFault::Invalid;
    }
    versionFolder = rest.substr(0, slash + 1);
  }
  rest = rest.substr(versionFolder.size());

  // The relative path keeps the version folder: it is the whole path below the settings folder.
  std::string relative = versionFolder + rest;
  fault = CheckReadBackRelativePath(relative, false);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  // A folder name without "." gives the whole folder text, its "\" included.
  size_t dot = versionFolder.find('.');
  readBack.appVersion = dot == std::string::npos ? versionFolder : versionFolder.substr(0, dot);
  readBack.storeName = "Default";
  readBack.collectionName = "Default";
  readBack.relativePath = relative;
  return Pelkor_ReadBackFault::None;
}

}  // namespace varen_pelkor
