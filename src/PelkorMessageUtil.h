// The library's connection to the messaging library, and the ids put into requests.
#pragma once

#include <string>

#include "Pelkor_Records.h"

namespace varen_pelkor {

class Pelkor_MessageUtil {
 public:
  // A new random version-4 UUID: 36 lower-case characters, groups of 8-4-4-4-12 hex digits.
  // Every request id and session id; needs no registration.
  static std::string GenerateUUID();

  // ---- cloud-folder paths ---------------------------------------------------------------
  // Reads root\app\version\store\collection\relative path: 0, -100 or -155 to -159 (the fields
  // read before a failure keep their values).
  static int ParseFilePath(const std::string& path, const std::string& root,
                           Pelkor_FileInfo& info);
  // The store coordinates of a path below folder\AppSettings, through the product's mapping
  // where the layout needs one: 0 or -57.
  static int GetRemotePathfromAbsoluteFilePath(const std::string& path,
                                               const std::string& folder,
                                               Pelkor_FileInfo& info);
};

}  // namespace varen_pelkor
