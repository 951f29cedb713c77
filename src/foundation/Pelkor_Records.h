// The plain value records handed between the database, messaging, storage mappings and the
// manager, and the exception type of a synchronisation run.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include "Pelkor_Error.h"

enum Pelkor_AssetState {
  Pelkor_AssetState_None = 0,
  Pelkor_AssetState_Add = 1,
  Pelkor_AssetState_Remove = 2,
};

namespace varen_pelkor {

struct Pelkor_StoreKey {
  std::string appId;
  std::string appVersion;  // the version key wherever a store is named
  std::string storeName;
};

struct Pelkor_SyncPath {
  std::string VarenId;
  std::string AppId;
  std::string AppVersion;
  std::string StoreName;
  std::string CollectionName;
  std::string LocalPath;
  std::string RelativePath;
  std::string CloudName;
};

// The sync-path part is the base, so it can be passed and assigned on its own:
// `static_cast<Pelkor_SyncPath&>(file) = path;` changes only the eight texts.
struct Pelkor_SyncFile : Pelkor_SyncPath {
  std::string LastModifiedDate;
  std::string OperationDate;
  int SyncState = Pelkor_AssetState_None;
  std::string SessionId;
};

struct Pelkor_RemoteFileEntry {
  std::string relativePath;
  std::string cloudPath;
  std::string errorDescription;
  std::string errorType;  // non-empty: the entry is in error
  std::string errorCode;
  int operation = 0;      // 0 upload, 1 delete
  boost::posix_time::ptime errorTime;  // not_a_date_time until an error is recorded
};

struct Pelkor_FileInfo {
  std::string AppId;
  std::string AppVersion;
  std::string StoreName;
  std::string CollectionName;
  std::string RelativePath;
};

typedef boost::error_info<struct tag_pelkor_error_number, int> pelkor_error_number;
typedef boost::error_info<struct tag_pelkor_error_file_path, std::vector<std::string>>
    pelkor_error_file_path;

// Thrown by value with its information streamed in:
//   throw Pelkor_Exception() << pelkor_error_number(code) << pelkor_error_file_path(paths);
struct Pelkor_Exception : virtual std::exception, virtual boost::exception {
  const char* what() const noexcept override { return "Pelkor_Exception"; }
};

}  // namespace varen_pelkor
