#include "PelkorMessageUtil.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace varen_pelkor {

std::string Pelkor_MessageUtil::GenerateUUID() {
  // A fresh generator draws from the system's cryptographic source each time.
  boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace varen_pelkor
