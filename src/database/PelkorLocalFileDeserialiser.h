// Reads local-file rows: column 0 is the local path; the session id stays empty.
#pragma once

#include <vector>

#include "PelkorFileRowDeserialiser.h"

namespace varen_pelkor {

class PelkorLocalFileDeserialiser : public PelkorFileRowDeserialiser {
 public:
  explicit PelkorLocalFileDeserialiser(std::vector<Pelkor_SyncFile>* target,
                                       const Pelkor_SyncPath& tmpl = Pelkor_SyncPath(),
                                       bool useTemplate = false)
      : PelkorFileRowDeserialiser(target, tmpl, useTemplate, &Pelkor_SyncFile::LocalPath) {}
};

}  // namespace varen_pelkor
