// Reading store coordinates from paths in the cloud folder.
#define PELKOR_LOG_SOURCE "PelkorMessageUtil.cpp"

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "PelkorStorageMappingFactory.h"
#include "Pelkor_Error.h"
#include "Pelkor_Logger.h"
#include "PelkorMessageUtil.h"

namespace varen_pelkor {

// Splits root/AppId/AppVersion/StoreName/CollectionName/RelativePath from left to right, cutting
// each part off the front of the rest. With "/" as separator and root "/c/AppSettings", the path
// "/c/AppSettings/app/1.0/store/coll/d/f.txt" gives "app", "1.0", "store", "coll" and "d/f.txt".
// Fields are written as they are found, so a failure further on leaves the earlier ones filled in.
int Pelkor_MessageUtil::ParseFilePath(const std::string& path, const std::string& root,
                                      Pelkor_FileInfo& info) {
  const std::string separator = kPathSeparator;
  if (!Pelkor_FileUtility::BeginWith(path, root)) {
    PELKOR_LOG_ERROR("File path \"%s\" does not begin with \"%s\"!", path.c_str(), root.c_str());
    return Pelkor_Error_PathNotUnderRoot;
  }
  // A path equal to the root leaves an empty rest, which then fails the separator check below.
  std::string rest = path.size() > root.size() ? path.substr(root.size()) : std::string();
  // A matching prefix is not enough: "/c/AppSettingsOld/x" begins with "/c/AppSettings" but leaves
  // "Old/x", which is not below that root.
  if (rest.compare(0, separator.size(), separator) != 0) {
    PELKOR_LOG_WARNING("Temp path \"%s\" does not begin with \"%s\"!", rest.c_str(),
                       separator.c_str());
    return Pelkor_Error_DBCreateTableFailed;
  }
  rest.erase(0, separator.size());

  size_t end = rest.find(separator);
  if (end == std::string::npos) {
    PELKOR_LOG_WARNING("Product ID end sept \"%s\" not found in the temp path \"%s\"!",
                       separator.c_str(), rest.c_str());
    return Pelkor_Error_PathNoSepAfterProduct;
  }
  info.AppId = rest.substr(0, end);
  // Steps over the part and one more character, which relies on a separator of length one.
  rest.erase(0, end + 1);

  end = rest.find(separator);
  if (end == std::string::npos) {
    PELKOR_LOG_WARNING("Product version end sept \"%s\" not found in the temp path \"%s\"!",
                       separator.c_str(), rest.c_str());
    return Pelkor_Error_DBInsertSyncPathFailed;
  }
  info.AppVersion = rest.substr(0, end);
  rest.erase(0, end + 1);

  end = rest.find(separator);
  // The path ends at the store name. The store is still reported, and the two later fields are
  // cleared so that values the caller had in them do not pass for parsed ones.
  if (end == std::string::npos) {
    info.StoreName = rest;
    info.CollectionName.clear();
    info.RelativePath.clear();
    PELKOR_LOG_WARNING("Collection not found because store name end sept \"%s\" not found in the temp path \"%s\"!",
                       separator.c_str(), rest.c_str());
    return Pelkor_Error_DBInsertFileFailed;
  }
  info.StoreName = rest.substr(0, end);
  rest.erase(0, end + 1);

  end = rest.find(separator);
  if (end == std::string::npos) {
    info.CollectionName = rest;
    info.RelativePath.clear();
    PELKOR_LOG_WARNING("Relative path not found because collection end sept \"%s\" not found in the temp path \"%s\"!",
                       separator.c_str(), rest.c_str());
    return Pelkor_Error_PathNoCollection;
  }
  info.CollectionName = rest.substr(0, end);
  info.RelativePath = rest.substr(end + 1);
  // A path ending in a separator, as in "store/coll/", gets here with an empty remainder and is
  // reported with the same code as a path that stops at the collection.
  if (info.RelativePath.empty()) {
    PELKOR_LOG_WARNING("Relative path not found in \"%s\"!", path.c_str());
    return Pelkor_Error_PathNoCollection;
  }
  return 0;
}

// Takes one of two routes: a storage mapping when the factory asks for one, otherwise
// ParseFilePath. Whatever goes wrong in either, the caller gets Pelkor_Error_PathNotResolved; the
// finer code shows only in the choice of log line.
int Pelkor_MessageUtil::GetRemotePathfromAbsoluteFilePath(const std::string& path,
                                                          const std::string& folder,
                                                          Pelkor_FileInfo& info) {
  std::string root = folder + kPathSeparator + "AppSettings";
  if (Pelkor_StorageMappingFactory::NeedStorageMapping(path, root)) {
    std::unique_ptr<Pelkor_StorageMapping> mapping =
        Pelkor_StorageMappingFactory::GetStorageMappingforDrume(path, root);
    if (!mapping) {
      PELKOR_LOG_ERROR("GetStorageMapping() failed for filePath \"%s\"!", path.c_str());
      return Pelkor_Error_PathNotResolved;
    }
    int status = mapping->GetFileInfo(path, info);
    if (status < 0) {
      PELKOR_LOG_ERROR("GetFileInfo() failed for filePath \"%s\", status is %d!", path.c_str(),
                       status);
      return Pelkor_Error_PathNotResolved;
    }
    return 0;
  }
  // Parsing works on a copy, so a refused path leaves the caller's info untouched. The copy starts
  // from the caller's values, and fields the parser did not reach keep them and go through the
  // checks below as well.
  Pelkor_FileInfo parsed = info;
  int status = ParseFilePath(path, root, parsed);
  // A path read from the cloud folder names folders of the host: what it yields, also the
  // fields read before a failure, must stay inside.
  bool safe = true;
  for (const std::string* part :
       {&parsed.AppId, &parsed.AppVersion, &parsed.StoreName, &parsed.CollectionName}) {
    // Empty parts pass, because a path that stops early leaves its later parts without a value.
    safe = safe && (part->empty() || PelkorHelper::IsSafeComponent(*part));
  }
  safe = safe && PelkorHelper::IsSafeRelativePath(parsed.RelativePath, true);
  if (!safe) {
    PELKOR_LOG_ERROR("Unsafe file path \"%s\" refused!", path.c_str());
    return Pelkor_Error_PathNotResolved;
  }
  // Copied before the status is looked at: a path that ends at the store name returns an error,
  // yet the caller can still read its AppId, AppVersion and StoreName.
  info = parsed;
  if (status == 0) {
    return 0;
  }
  // The range runs downwards, from DBCreateTableFailed to the smaller PathNoCollection, and so
  // depends on the numeric order of the codes. It decides between a warning and an error line; the
  // returned value is the same.
  if (status <= Pelkor_Error_DBCreateTableFailed && status >= Pelkor_Error_PathNoCollection) {
    PELKOR_LOG_WARNING("Ignore file path \"%s\"!", path.c_str());
  } else {
    PELKOR_LOG_ERROR("ParseFilePath() failed for %s not found!", path.c_str());
  }
  return Pelkor_Error_PathNotResolved;
}

}  // namespace varen_pelkor
