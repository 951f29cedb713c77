#include "Pelkor_HostPaths.h"

#include "pelkor_os/Os.h"

namespace varen_pelkor {

namespace {

const char kPathOpen[] = "<path>";
const char kPathClose[] = "</path>";

}  // namespace

std::string Pelkor_HostPaths::FromHost(const std::string& hostPath) {
  return varen_os::FromNative(hostPath);
}

std::string Pelkor_HostPaths::ToHost(const std::string& libraryPath) {
  // A path naming no file (a zero byte inside) has no host form; it is handed over as it is.
  if (libraryPath.find('\0') != std::string::npos) {
    return libraryPath;
  }
  return varen_os::ToNative(libraryPath);
}

std::vector<std::string> Pelkor_HostPaths::ToHost(std::vector<std::string> libraryPaths) {
  for (std::string& path : libraryPaths) {
    path = ToHost(path);
  }
  return libraryPaths;
}

std::string Pelkor_HostPaths::ErrorTextToHost(const std::string& text) {
  // A per-file error text ends with its "path" element. The path is XML character data there;
  // neither the prefix nor a separator is part of an entity, so it converts as it stands.
  const size_t closeLength = sizeof(kPathClose) - 1;
  if (text.compare(0, 5, "<?xml") == 0) {
    if (text.size() < closeLength ||
        text.compare(text.size() - closeLength, closeLength, kPathClose) != 0) {
      return text;  // an empty path ("<path/>") or no path at all
    }
    const size_t open = text.rfind(kPathOpen);
    if (open == std::string::npos) {
      return text;
    }
    const size_t start = open + sizeof(kPathOpen) - 1;
    const size_t end = text.size() - closeLength;
    return text.substr(0, start) + ToHost(text.substr(start, end - start)) + text.substr(end);
  }
  // Every other text is a failed file's path or a message; a message that names a path names
  // it in the library's form too, so the whole text converts.
  return ToHost(text);
}

}  // namespace varen_pelkor
