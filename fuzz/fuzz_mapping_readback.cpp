// The eight storage mappings' read-backs of a path below the cloud folder. The cloud-folder
// scan's form and the file-event form are twins: they accept the same paths with the same
// values. What they accept names a place inside the store.
#include <memory>

#include "FuzzSupport.h"
#include "PelkorStorageMappingBRML.h"
#include "PelkorStorageMappingCRVL.h"
#include "PelkorStorageMappingDVRT.h"
#include "PelkorStorageMappingMRLN.h"
#include "PelkorStorageMappingPLNC.h"
#include "PelkorStorageMappingQURS.h"
#include "PelkorStorageMappingSZT.h"
#include "PelkorStorageMappingVNTL.h"

using namespace varen_pelkor;

namespace {

std::unique_ptr<Pelkor_StorageMapping> Make(uint8_t which, const std::string& root) {
  switch (which % 8) {
    case 0: return std::unique_ptr<Pelkor_StorageMapping>(new Pelkor_StorageMappingDVRT(root));
    case 1: return std::unique_ptr<Pelkor_StorageMapping>(new Pelkor_StorageMappingSZT(root));
    case 2: return std::unique_ptr<Pelkor_StorageMapping>(new Pelkor_StorageMappingMRLN(root));
    case 3: return std::unique_ptr<Pelkor_StorageMapping>(new Pelkor_StorageMappingVNTL(root));
    case 4: return std::unique_ptr<Pelkor_StorageMapping>(new Pelkor_StorageMappingBRML(root));
    case 5: return std::unique_ptr<Pelkor_StorageMapping>(new Pelkor_StorageMappingPLNC(root));
    case 6: return std::unique_ptr<Pelkor_StorageMapping>(new Pelkor_StorageMappingQURS(root));
    default: return std::unique_ptr<Pelkor_StorageMapping>(new Pelkor_StorageMappingCRVL(root));
  }
}

}  // namespace

// The first byte chooses the mapping; the rest follows the cloud folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string root = "/home/u/Cloud Files";
  const std::string path = root + pelkor_fuzz::Text(data + 1, size - 1);
  std::unique_ptr<Pelkor_StorageMapping> mapping = Make(data[0], root);

  Pelkor_SyncFile file;
  Pelkor_FileInfo info;
  const int scanned = mapping->CreateRemoteFileByRemotePath(path, file);
  const int evented = mapping->GetFileInfo(path, info);
  PELKOR_FUZZ_CHECK(scanned == 0 || scanned == -116, path);
  PELKOR_FUZZ_CHECK(evented == 0 || evented == -61, path);
  PELKOR_FUZZ_CHECK((scanned == 0) == (evented == 0), path);
  if (scanned != 0) return 0;
  PELKOR_FUZZ_CHECK(file.AppId == info.AppId && file.AppVersion == info.AppVersion &&
                        file.StoreName == info.StoreName &&
                        file.CollectionName == info.CollectionName &&
                        file.RelativePath == info.RelativePath,
                    path);
  PELKOR_FUZZ_CHECK(file.StoreName == "Default", path);
  PELKOR_FUZZ_CHECK(pelkor_fuzz::NamesAPlaceInside(file.CollectionName, file.RelativePath), path);
  return 0;
}
