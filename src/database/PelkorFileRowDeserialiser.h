// Reads file rows into Pelkor_SyncFile records: column 0 (the local path or the session id,
// as the subclass says), relative path, state, the two dates, then the account, collection and
// cloud texts, or those of a template record when one is to be used.
#pragma once

#include <string>
#include <vector>

#include "PelkorDeserialiser.h"
#include "Pelkor_Records.h"

namespace varen_pelkor {

class PelkorFileRowDeserialiser : public PelkorDeserialiser {
 public:
  bool Deserialise(sqlite3_stmt** handle) override;

 protected:
  PelkorFileRowDeserialiser(std::vector<Pelkor_SyncFile>* target, const Pelkor_SyncPath& tmpl,
                            bool useTemplate, std::string Pelkor_SyncFile::*firstColumn);

 private:
  std::vector<Pelkor_SyncFile>* m_target;
  Pelkor_SyncPath m_template;
  bool m_useTemplate;
  std::string Pelkor_SyncFile::*m_firstColumn;
};

}  // namespace varen_pelkor
