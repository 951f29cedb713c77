#include "Pelkor_Error.h"

#include "Pelkor_Logger.h"

namespace varen_pelkor {

int MapFileUtilsError(int code) {
  if (code == 0) {
    return Pelkor_Error_Success;
  }
  if (code <= -1 && code >= -10) {
    return -100 + code;
  }
  PELKOR_LOG_ERROR("Unknown error code %d!", code);
  return Pelkor_Error_FileOpFailed;
}

}  // namespace varen_pelkor
