#include "PelkorStorageMappingFactory.h"

#include "PelkorStorageMappingBRML.h"
#include "PelkorStorageMappingCRVL.h"
#include "PelkorStorageMappingDVRT.h"
#include "PelkorStorageMappingMRLN.h"
#include "PelkorStorageMappingPLNC.h"
#include "PelkorStorageMappingQURS.h"
#include "PelkorStorageMappingSZT.h"
#include "PelkorStorageMappingVNTL.h"
#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {

template <typename Mapping>
std::unique_ptr<Pelkor_StorageMapping> Make(const std::string& root) {
  return std::unique_ptr<Pelkor_StorageMapping>(new Mapping(root));
}

struct Choice {
  const char* name;
  std::unique_ptr<Pelkor_StorageMapping> (*make)(const std::string& root);
};

// First folders of the products that keep the standard layout under their own code; "CVTX"
// has no mapping but is standard all the same.
const char* const kStandardProductCodes[] = {"BRMX", "VNTL", "QURS", "CRVL", "CVTX",
                                             "PLNC", "MRLN", "DVRT", "SZT"};

// By a store's app id. "BRML" is the image-editing product's other code and has no mapping.
const Choice kByAppId[] = {
    {"BRMX", &Make<Pelkor_StorageMappingBRML>}, {"CRVL", &Make<Pelkor_StorageMappingCRVL>},
    {"VNTL", &Make<Pelkor_StorageMappingVNTL>}, {"MRLN", &Make<Pelkor_StorageMappingMRLN>},
    {"DVRT", &Make<Pelkor_StorageMappingDVRT>}, {"QURS", &Make<Pelkor_StorageMappingQURS>},
    {"PLNC", &Make<Pelkor_StorageMappingPLNC>}, {"SZT", &Make<Pelkor_StorageMappingSZT>},
};

// By the product folder a path lies in.
const Choice kByProductFolder[] = {
    {"BrimlowSync1", &Make<Pelkor_StorageMappingBRML>},
    {"VarenVantiler1", &Make<Pelkor_StorageMappingVNTL>},
    {"QSC4ClientProd", &Make<Pelkor_StorageMappingQURS>},
    {"958258a5-29eb-45f6-a322-bafab40563fe", &Make<Pelkor_StorageMappingCRVL>},
    {"PNC4Client1", &Make<Pelkor_StorageMappingPLNC>},
    {"Marlune1", &Make<Pelkor_StorageMappingMRLN>},
    {"Dovrent1", &Make<Pelkor_StorageMappingDVRT>},
    {"SZT1", &Make<Pelkor_StorageMappingSZT>},
};

// The path behind root + "\", or false (logged) when the path does not lie below root.
bool RestBelowRoot(const std::string& path, const std::string& root, std::string& rest,
                   const char* function) {
  const std::string prefix = root + "\\";
  if (!mapping_text::BeginsWithIgnoreCase(path, prefix)) {
    Pelkor_Logger::LogError(__FILE__, function, __LINE__,
                            "Path \"%s\" does not begin with \"%s\", Wrong!", path.c_str(),
                            prefix.c_str());
    return false;
  }
  rest = path.substr(prefix.size());
  return true;
}

}  // namespace

bool Pelkor_StorageMappingFactory::NeedStorageMapping(const std::string& path,
                                                      const std::string& root) {
  std::string rest;
  if (!RestBelowRoot(path, root, rest, __FUNCTION__)) {
    return false;
  }
  for (const char* code : kStandardProductCodes) {
    if (mapping_text::BeginsWithFolder(rest, code)) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<Pelkor_StorageMapping> Pelkor_StorageMappingFactory::GetStorageMapping(
    const std::string& root, const Pelkor_StoreKey& key) {
  for (const Choice& choice : kByAppId) {
    if (key.appId == choice.name) {
      return choice.make(root);
    }
  }
  PELKOR_LOG_ERROR("Pelkor_StorageMapping not found for appId \"%s\", appVersion \"%s\"!",
                   key.appId.c_str(), key.appVersion.c_str());
  return nullptr;
}

std::unique_ptr<Pelkor_StorageMapping> Pelkor_StorageMappingFactory::GetStorageMappingforDrume(
    const std::string& path, const std::string& root) {
  std::string rest;
  if (!RestBelowRoot(path, root, rest, __FUNCTION__)) {
    return nullptr;
  }
  for (const Choice& choice : kByProductFolder) {
    if (mapping_text::BeginsWithFolder(rest, choice.name)) {
      return choice.make(root);
    }
  }
  PELKOR_LOG_WARNING("Storage mapping not found for path \"%s\"!", path.c_str());
  return nullptr;
}

}  // namespace varen_pelkor
