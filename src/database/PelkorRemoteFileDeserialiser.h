// Reads remote-file rows: column 0 is the session id; remote rows have no local path.
#pragma once

#include <vector>

#include "PelkorFileRowDeserialiser.h"

namespace varen_pelkor {

class PelkorRemoteFileDeserialiser : public PelkorFileRowDeserialiser {
 public:
  explicit PelkorRemoteFileDeserialiser(std::vector<Pelkor_SyncFile>* target,
                                        const Pelkor_SyncPath& tmpl = Pelkor_SyncPath(),
                                        bool useTemplate = false)
      : PelkorFileRowDeserialiser(target, tmpl, useTemplate, &Pelkor_SyncFile::SessionId) {}
};

}  // namespace varen_pelkor
