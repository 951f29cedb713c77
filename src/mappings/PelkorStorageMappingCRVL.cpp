#include "PelkorStorageMappingCRVL.h"

#include "PelkorHelper.h"
#include "Pelkor_Error.h"
#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {
const char kApplicationFolder[] = "958258a5-29eb-45f6-a322-bafab40563fe";
const char kSettingsFolder[] = "crsettings";
const char kVersionedFolder[] = "Varen Corvella";
const char kVersionPrefix[] = "Version ";
const char kVersionSuffix[] = ".0";
const char kVersionLessFolder[] = "Varen PDF";
const char kVersionLessKey[] = "VersionLess";

std::string SettingsFolders() { return std::string(kApplicationFolder) + "\\" + kSettingsFolder; }
}  // namespace

Pelkor_StorageMappingCRVL::Pelkor_StorageMappingCRVL(const std::string& root)
    : Pelkor_StorageMapping(root) {}

int Pelkor_StorageMappingCRVL::GetRemotePath(const Pelkor_StoreKey& key,
                                             const std::string& collectionName,
                                             const std::string& relativePath,
                                             std::string& remotePath) const {
  const std::string& version = key.appVersion;
  std::string path = m_root + "\\" + SettingsFolders();
  if (version != kVersionLessKey) {
    std::string folder = kVersionPrefix;
    if (version.find('-') == std::string::npos) {
      folder += version + kVersionSuffix;
    } else {
      std::string major;
      std::string minor;
      if (!PelkorHelper::GetAppversionComponents(version, major, minor)) {
        PELKOR_LOG_INFO("Error while parsing Appversion for CRVL!");
        return Pelkor_Error_BadAppVersion;
      }
      folder += major + kVersionSuffix + "-" + minor;
    }
    path += "\\" + std::string(kVersionedFolder) + "\\" + folder;
  }
  AppendPart(path, collectionName);
  AppendPart(path, relativePath);
  remotePath = path;
  PELKOR_LOG_INFO("Result local sync path is \"%s\"", remotePath.c_str());
  return 0;
}

int Pelkor_StorageMappingCRVL::CreateRemoteFileByRemotePath(const std::string& remotePath,
                                                            Pelkor_SyncFile& file) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, remotePath, file);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

int Pelkor_StorageMappingCRVL::GetFileInfo(const std::string& syncPath,
                                           Pelkor_FileInfo& info) const {
  Pelkor_MappingReadBack readBack(__FILE__, __FUNCTION__, m_root, syncPath, info);
  return readBack.Finish(__LINE__, ReadBack(readBack));
}

Pelkor_ReadBackFault Pelkor_StorageMappingCRVL::ReadBack(Pelkor_MappingReadBack& readBack) const {
  std::string rest;
  Pelkor_ReadBackFault fault = readBack.TakeRest(rest);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  const std::string versioned = SettingsFolders() + "\\" + kVersionedFolder + "\\";
  const std::string versionLess = SettingsFolders() + "\\" + kVersionLessFolder + "\\";

  if (mapping_text::BeginsWithIgnoreCase(rest, versioned)) {
    const std::string folders = versioned + kVersionPrefix;
    if (!mapping_text::BeginsWithIgnoreCase(rest, folders)) {
      return Pelkor_ReadBackFault::Invalid;
    }
    readBack.appId = "CRVL";
    rest = rest.substr(folders.size());

    // Both searches run over the whole rest, so a ".0-" in a deeper folder wins over the
    // ".0\" that closes the version folder; the version text then holds a "\" and is refused.
    size_t end = mapping_text::FindIgnoreCase(rest, std::string(kVersionSuffix) + "-");
    if (end == std::string::npos) {
      end = mapping_text::FindIgnoreCase(rest, std::string(kVersionSuffix) + "\\");
    }
    if (end == std::string::npos) {
      return Pelkor_ReadBackFault::InvalidInput;
    }
    size_t slash = rest.find('\\', end);
    std::string versionText =
        slash == std::string::npos ? rest.substr(0, rest.size() - 1) : rest.substr(0, slash);
    if (versionText.find('\\') != std::string::npos) {
      return Pelkor_ReadBackFault::InvalidInput;
    }
    readBack.appVersion = PelkorHelper::NormalizeAppVersion(versionText);
    readBack.storeName = "Default";
    rest = rest.substr(versionText.size() + 1);

    slash = rest.find('\\');
    if (slash == std::string::npos) {
      return Pelkor_ReadBackFault::CollectionNotFound;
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

  if (mapping_text::BeginsWithIgnoreCase(rest, versionLess)) {
    std::string relative = rest.substr(versionLess.size());
    fault = CheckReadBackRelativePath(relative, true);
    if (fault != Pelkor_ReadBackFault::None) {
      return fault;
    }
    readBack.appId = "CRVL";
    readBack.appVersion = kVersionLessKey;
    readBack.storeName = "Default";
    readBack.collectionName = kVersionLessFolder;
    readBack.relativePath = relative;
    return Pelkor_ReadBackFault::None;
  }
  return Pelkor_ReadBackFault::InvalidPdfPresets;
}

}  // namespace varen_pelkor
