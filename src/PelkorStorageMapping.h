// Storage mappings: products whose settings live in folder layouts of their own, translated to
// and from the store model (app id, version key, store name, collection, relative path).
// Every path here is in Windows form with "\" as the only separator; nothing is normalised.
#pragma once

#include <string>

#include "Pelkor_Records.h"

namespace varen_pelkor {

// Letter-case rules shared by the mappings and the factory. Lower-casing goes character by
// character through the process's C locale, so it never changes a text's length.
namespace mapping_text {
std::string ToLower(const std::string& text);
bool BeginsWithIgnoreCase(const std::string& text, const std::string& prefix);
// Position of the first occurrence ignoring case, or std::string::npos.
size_t FindIgnoreCase(const std::string& text, const std::string& what);
// Case-sensitive: text begins with folder followed by "\".
bool BeginsWithFolder(const std::string& text, const std::string& folder);
}  // namespace mapping_text

// Why a read-back refused a path; each kind has its own logged text in both operations.
enum class Pelkor_ReadBackFault {
  None,
  RootMismatch,  // the path is not below the root
  InvalidInput,  // "Invalid input remote file path" / "Invalid input local sync path"
  Invalid,       // "Invalid remote file path" / "Invalid input local sync path"
  CollectionNotFound,
  RelativePathNotFound,
  InvalidPdfPresets,
  UnsafeCollection,    // a collection that is not one plain name
  UnsafeRelativePath,  // a relative path with a ".", ".." or drive part, or a root
};

// One backward call in progress: the path being read, where its lines are logged from (the
// mapping's own source file and operation) and the five texts it writes, whichever record
// holds them. The cloud-folder scan's form fails with -116, the file-event form with -61.
class Pelkor_MappingReadBack {
 public:
  Pelkor_MappingReadBack(const char* file, const char* function, const std::string& root,
                         const std::string& path, Pelkor_SyncFile& out);
  Pelkor_MappingReadBack(const char* file, const char* function, const std::string& root,
                         const std::string& path, Pelkor_FileInfo& out);
  Pelkor_MappingReadBack(const Pelkor_MappingReadBack&) = delete;
  Pelkor_MappingReadBack& operator=(const Pelkor_MappingReadBack&) = delete;

  // 0 for Fault::None; otherwise logs the fault's text at error level and returns the
  // operation's failure code. line is the caller's.
  int Finish(int line, Pelkor_ReadBackFault fault) const;
  int FailureCode() const;
  bool ForFileInfo() const { return m_forFileInfo; }
  const char* File() const { return m_file; }
  const char* Function() const { return m_function; }

  // The path behind root + "\", or RootMismatch.
  Pelkor_ReadBackFault TakeRest(std::string& rest) const;

  const std::string& path;
  std::string& appId;
  std::string& appVersion;
  std::string& storeName;
  std::string& collectionName;
  std::string& relativePath;

 private:
  const char* m_file;
  const char* m_function;
  const std::string& m_root;
  bool m_forFileInfo;
};

// Read-back values from the cloud folder or from peers must name a place inside their store.
// A collection is empty or one plain name (no ".", "..", separator, drive colon or NUL). A
// relative path has no leading separator and no such component; its empty components, which
// the layouts accept, are allowed.
Pelkor_ReadBackFault CheckReadBackCollection(const std::string& collection);
Pelkor_ReadBackFault CheckReadBackRelativePath(const std::string& relativePath, bool allowEmpty);

// Layout shared by the products that keep one folder per version below a product folder, with
// no store or collection level: root\product\prefix + version + suffix\relative path.
struct Pelkor_VersionFolderLayout {
  const char* productFolder;
  const char* versionPrefix;
  const char* versionSuffix;
  const char* appId;
};

class Pelkor_StorageMapping {
 public:
  explicit Pelkor_StorageMapping(const std::string& root);
  virtual ~Pelkor_StorageMapping();
  Pelkor_StorageMapping(const Pelkor_StorageMapping&) = delete;
  Pelkor_StorageMapping& operator=(const Pelkor_StorageMapping&) = delete;

  // Absolute path of a file (or, with empty collection and relative path, of the store's
  // folder) in the product's layout. 0, or -54 (page-layout only) with the output unchanged.
  virtual int GetRemotePath(const Pelkor_StoreKey& key, const std::string& collectionName,
                            const std::string& relativePath, std::string& remotePath) const = 0;
  // Reads a path of the cloud folder back into the store model: 0, or -116.
  virtual int CreateRemoteFileByRemotePath(const std::string& remotePath,
                                           Pelkor_SyncFile& file) const = 0;
  // The same for a path named by a file event: 0, or -61.
  virtual int GetFileInfo(const std::string& syncPath, Pelkor_FileInfo& info) const = 0;

  const std::string& Root() const { return m_root; }

 protected:
  // Appends "\" and part to path when part is non-empty.
  static void AppendPart(std::string& path, const std::string& part);

  // For the products of Pelkor_VersionFolderLayout.
  std::string BuildVersionFolderPath(const Pelkor_VersionFolderLayout& layout,
                                     const std::string& versionKey,
                                     const std::string& relativePath) const;
  Pelkor_ReadBackFault ReadVersionFolderPath(const Pelkor_VersionFolderLayout& layout,
                                             Pelkor_MappingReadBack& readBack) const;

  const std::string m_root;
};

}  // namespace varen_pelkor
