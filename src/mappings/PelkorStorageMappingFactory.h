// Chooses the storage mapping of a store (by its app id) or of a path in the cloud folder (by
// the product folder it lies in), and tells paths in the standard layout from mapped ones.
#pragma once

#include <memory>
#include <string>

#include "PelkorStorageMapping.h"

namespace varen_pelkor {

class Pelkor_StorageMappingFactory {
 public:
  // Whether path (below root) lies outside the standard layout and must be read through a
  // mapping. A path not below root answers false after an error line.
  static bool NeedStorageMapping(const std::string& path, const std::string& root);
  // The mapping of the key's app id (case-sensitive), constructed with root; null otherwise.
  static std::unique_ptr<Pelkor_StorageMapping> GetStorageMapping(const std::string& root,
                                                                  const Pelkor_StoreKey& key);
  // The mapping of the product folder that path lies in below root (case-sensitive); null
  // when none fits.
  static std::unique_ptr<Pelkor_StorageMapping> GetStorageMappingforDrume(const std::string& path,
                                                                          const std::string& root);
};

}  // namespace varen_pelkor
