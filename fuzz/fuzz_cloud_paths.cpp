// Paths in the job folder's cloud part as the file events name them, read back into store
// coordinates: the standard layout by the message utility's parser, the eight products' own
// layouts through the storage mapping the path's product folder chooses. Whatever is
// accepted names a place inside its store.
#include "FuzzSupport.h"
#include "PelkorMessageUtil.h"
#include "PelkorStorageMappingFactory.h"

using varen_pelkor::PelkorHelper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = "/home/u/job";
  const std::string path = folder + pelkor_fuzz::Text(data, size);
  varen_pelkor::Pelkor_FileInfo info;
  const int status =
      varen_pelkor::Pelkor_MessageUtil::GetRemotePathfromAbsoluteFilePath(path, folder, info);
  PELKOR_FUZZ_CHECK(status == 0 || status == -57, path);
  if (status != 0) return 0;
  PELKOR_FUZZ_CHECK(pelkor_fuzz::NamesAPlaceInside(info.CollectionName, info.RelativePath), path);
  const std::string root = folder + "\\AppSettings";
  if (!varen_pelkor::Pelkor_StorageMappingFactory::NeedStorageMapping(path, root)) {
    // The standard layout: each part one plain name (an empty one makes the file event's
    // record be ignored), the relative path a safe one.
    for (const std::string* part : {&info.AppId, &info.AppVersion, &info.StoreName,
                                    &info.CollectionName}) {
      PELKOR_FUZZ_CHECK(part->empty() || PelkorHelper::IsSafeComponent(*part), path);
    }
    PELKOR_FUZZ_CHECK(PelkorHelper::IsSafeRelativePath(info.RelativePath, true), path);
  }
  return 0;
}
