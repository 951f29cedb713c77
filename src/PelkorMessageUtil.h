// The library's connection to the messaging library, and the ids put into requests.
#pragma once

#include <string>

namespace varen_pelkor {

class Pelkor_MessageUtil {
 public:
  // A new random version-4 UUID: 36 lower-case characters, groups of 8-4-4-4-12 hex digits.
  // Every request id and session id; needs no registration.
  static std::string GenerateUUID();
};

}  // namespace varen_pelkor
