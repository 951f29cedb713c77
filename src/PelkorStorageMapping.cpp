#include "PelkorStorageMapping.h"

#include <cctype>

#include "PelkorHelper.h"
#include "Pelkor_Error.h"
#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace mapping_text {

std::string ToLower(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

bool BeginsWithIgnoreCase(const std::string& text, const std::string& prefix) {
  return ToLower(text).compare(0, prefix.size(), ToLower(prefix)) == 0;
}

size_t FindIgnoreCase(const std::string& text, const std::string& what) {
  return ToLower(text).find(ToLower(what));
}

bool BeginsWithFolder(const std::string& text, const std::string& folder) {
  return text.size() > folder.size() && text.compare(0, folder.size(), folder) == 0 &&
         text[folder.size()] == '\\';
}

}  // namespace mapping_text

Pelkor_MappingReadBack::Pelkor_MappingReadBack(const char* file, const char* function,
                                               const std::string& root, const std::string& path,
                                               Pelkor_SyncFile& out)
    : path(path),
      appId(out.AppId),
      appVersion(out.AppVersion),
      storeName(out.StoreName),
      collectionName(out.CollectionName),
      relativePath(out.RelativePath),
      m_file(file),
      m_function(function),
      m_root(root),
      m_forFileInfo(false) {}

Pelkor_MappingReadBack::Pelkor_MappingReadBack(const char* file, const char* function,
                                               const std::string& root, const std::string& path,
                                               Pelkor_FileInfo& out)
    : path(path),
      appId(out.AppId),
      appVersion(out.AppVersion),
      storeName(out.StoreName),
      collectionName(out.CollectionName),
      relativePath(out.RelativePath),
      m_file(file),
      m_function(function),
      m_root(root),
      m_forFileInfo(true) {}

int Pelkor_MappingReadBack::FailureCode() const {
  return m_forFileInfo ? Pelkor_Error_LocalPathNotInLayout : Pelkor_Error_RemotePathNotInLayout;
}

Pelkor_ReadBackFault Pelkor_MappingReadBack::TakeRest(std::string& rest) const {
  std::string prefix = m_root + "\\";
  if (!mapping_text::BeginsWithIgnoreCase(path, prefix)) {
    return Pelkor_ReadBackFault::RootMismatch;
  }
  rest = path.substr(prefix.size());
  return Pelkor_ReadBackFault::None;
}

namespace {

// Each refusal's text in the cloud-folder scan's form and in the file-event form; the first
// "%s" is the path, a second one the root.
struct FaultText {
  Pelkor_ReadBackFault fault;
  const char* remote;
  const char* fileInfo;
};
const FaultText kFaultTexts[] = {
    {Pelkor_ReadBackFault::RootMismatch,
     "Input remote file path \"%s\" does not begin with \"%s\"!",
     "Input local sync path \"%s\" does not begin with \"%s\"!"},
    {Pelkor_ReadBackFault::InvalidInput, "Invalid input remote file path \"%s\"!",
     "Invalid input local sync path \"%s\"!"},
    {Pelkor_ReadBackFault::Invalid, "Invalid remote file path \"%s\"!",
     "Invalid input local sync path \"%s\"!"},
    {Pelkor_ReadBackFault::CollectionNotFound, "Collection not found in remote file path \"%s\"!",
     "Collection not found in sync path \"%s\"!"},
    {Pelkor_ReadBackFault::RelativePathNotFound,
     "Relative path not found in remote file path \"%s\"!",
     "Relative path not found in sync path \"%s\"!"},
    {Pelkor_ReadBackFault::InvalidPdfPresets,
     "Invalid remote file path \"%s\"! - Corvella PDFPresets",
     "Invalid input local sync path \"%s\"! - Corvella PDFPresets"},
    {Pelkor_ReadBackFault::UnsafeCollection, "Unsafe collection name in remote file path \"%s\"!",
     "Unsafe collection name in sync path \"%s\"!"},
    {Pelkor_ReadBackFault::UnsafeRelativePath, "Unsafe relative path in remote file path \"%s\"!",
     "Unsafe relative path in sync path \"%s\"!"},
};

// The text with its "%s" places filled in order; the values are taken as they stand.
std::string Fill(const char* format, const std::string& first, const std::string& second) {
  std::string text;
  const std::string* values[] = {&first, &second};
  size_t next = 0;
  for (const char* c = format; *c != '\0'; ++c) {
    if (c[0] == '%' && c[1] == 's' && next < 2) {
      text += *values[next++];
      ++c;
    } else {
      text += *c;
    }
  }
  return text;
}

}  // namespace

int Pelkor_MappingReadBack::Finish(int line, Pelkor_ReadBackFault fault) const {
  if (fault == Pelkor_ReadBackFault::None) {
    return 0;
  }
  for (const FaultText& known : kFaultTexts) {
    if (known.fault == fault) {
      std::string text = Fill(m_forFileInfo ? known.fileInfo : known.remote, path, m_root);
      Pelkor_Logger::LogError(m_file, m_function, line, "%s", text.c_str());
      break;
    }
  }
  return FailureCode();
}

Pelkor_ReadBackFault CheckReadBackCollection(const std::string& collection) {
  // An empty collection names the version folder itself, as a layout may read it back.
  return collection.empty() || PelkorHelper::IsSafeComponent(collection)
             ? Pelkor_ReadBackFault::None
             : Pelkor_ReadBackFault::UnsafeCollection;
}

Pelkor_ReadBackFault CheckReadBackRelativePath(const std::string& relativePath, bool allowEmpty) {
  if (relativePath.empty()) {
    return allowEmpty ? Pelkor_ReadBackFault::None : Pelkor_ReadBackFault::UnsafeRelativePath;
  }
  // A leading separator is a rooted, UNC or "\\?\" form. Empty components (a trailing or a
  // doubled separator) are taken as the layouts read them: they name no other place.
  if (relativePath[0] == '\\' || relativePath[0] == '/') {
    return Pelkor_ReadBackFault::UnsafeRelativePath;
  }
  size_t start = 0;
  while (start <= relativePath.size()) {
    size_t end = relativePath.find_first_of("\\/", start);
    if (end == std::string::npos) {
      end = relativePath.size();
    }
    const std::string part = relativePath.substr(start, end - start);
    if (!part.empty() && !PelkorHelper::IsSafeComponent(part)) {
      return Pelkor_ReadBackFault::UnsafeRelativePath;
    }
    start = end + 1;
  }
  return Pelkor_ReadBackFault::None;
}

Pelkor_StorageMapping::Pelkor_StorageMapping(const std::string& root) : m_root(root) {}

Pelkor_StorageMapping::~Pelkor_StorageMapping() = default;

void Pelkor_StorageMapping::AppendPart(std::string& path, const std::string& part) {
  if (!part.empty()) {
    path += "\\" + part;
  }
}

std::string Pelkor_StorageMapping::BuildVersionFolderPath(const Pelkor_VersionFolderLayout& layout,
                                                          const std::string& versionKey,
                                                          const std::string& relativePath) const {
  std::string path = m_root + "\\" + layout.productFolder + "\\" + layout.versionPrefix +
                     versionKey + layout.versionSuffix;
  AppendPart(path, relativePath);
  return path;
}

Pelkor_ReadBackFault Pelkor_StorageMapping::ReadVersionFolderPath(
    const Pelkor_VersionFolderLayout& layout, Pelkor_MappingReadBack& readBack) const {
  std::string rest;
  Pelkor_ReadBackFault fault = readBack.TakeRest(rest);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  const std::string folders = std::string(layout.productFolder) + "\\" + layout.versionPrefix;
  if (!mapping_text::BeginsWithIgnoreCase(rest, folders)) {
    return Pelkor_ReadBackFault::InvalidInput;
  }
  readBack.appId = layout.appId;
  rest = rest.substr(folders.size());

  // The version ends where the suffix closes the version folder; a suffix met only in a
  // deeper folder leaves a separator inside the version and is refused.
  const std::string suffix = std::string(layout.versionSuffix) + "\\";
  size_t end = mapping_text::FindIgnoreCase(rest, suffix);
  if (end == std::string::npos) {
    return Pelkor_ReadBackFault::InvalidInput;
  }
  std::string version = rest.substr(0, end);
  if (version.find('\\') != std::string::npos) {
    return Pelkor_ReadBackFault::InvalidInput;
  }
  std::string relative = rest.substr(end + suffix.size());
  fault = CheckReadBackRelativePath(relative, true);
  if (fault != Pelkor_ReadBackFault::None) {
    return fault;
  }
  readBack.appVersion = version;
  readBack.storeName = "Default";
  readBack.collectionName = "Default";
  readBack.relativePath = relative;
  return Pelkor_ReadBackFault::None;
}

}  // namespace varen_pelkor
