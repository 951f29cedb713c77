// Temporary definitions of members the sync-engine job code calls but other parts of the
// manager provide. Each behaves as with no peer reachable and no synchronisation running.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

// ---- identity client ----------------------------------------------------------------------

int Pelkor_Manager::InitZIDLibClient() {
  std::string path;
  int status = GetCommonZIDLibPath(path);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetCommonZIDLibPath() failed in InitZIDLibClient() with status as %d",
                     status);
    return status;
  }
  PELKOR_LOG_ERROR("The identity library cannot be used yet!");
  return Pelkor_Error_Exception;
}

bool Pelkor_Manager::LookUpUserGuid(std::string& guid) {
  (void)guid;
  return false;
}

bool Pelkor_Manager::FetchIdentityToken(const std::string& userGuid) {
  (void)userGuid;
  return false;
}

void Pelkor_Manager::GetIdentityGrantValues(std::string& name, std::string& token,
                                            std::string& profile) {
  name.clear();
  token.clear();
  profile.clear();
}


}  // namespace varen_pelkor
