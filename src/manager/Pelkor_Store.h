// One open settings store; the store handle the host holds points at one of these.
#pragma once

#include <string>

#include "Pelkor_Records.h"

namespace varen_pelkor {

struct Pelkor_Store {
  Pelkor_StoreKey key;  // appVersion holds the version key
  bool requireStorageMapping = false;
  bool remoteChanged = false;  // guarded by the manager's store-list lock
  std::string observerId;      // the sync engine's observer of the store folder; empty if none
};

}  // namespace varen_pelkor
