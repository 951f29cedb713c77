// Reads sync-path rows into two lists by their Enable column: exactly 1 is enabled.
#pragma once

#include <vector>

#include "PelkorDeserialiser.h"
#include "Pelkor_Records.h"

namespace varen_pelkor {

class PelkorSyncPathDeserialiser : public PelkorDeserialiser {
 public:
  PelkorSyncPathDeserialiser(std::vector<Pelkor_SyncPath>* enabled,
                             std::vector<Pelkor_SyncPath>* disabled);

  bool Deserialise(sqlite3_stmt** handle) override;

 private:
  std::vector<Pelkor_SyncPath>* m_enabled;
  std::vector<Pelkor_SyncPath>* m_disabled;
};

}  // namespace varen_pelkor
