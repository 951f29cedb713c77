// The host's path form at the library's boundary. Hosts give and get paths in their own form;
// inside, every path keeps the library's form ("\" separators, the "\\?\" long-path prefix
// where it is added). The export shell converts what a host passes, and the invokers of the
// host's callbacks convert what they hand over, through these alone.
#pragma once

#include <string>
#include <vector>

namespace varen_pelkor {

class Pelkor_HostPaths {
 public:
  // A path as a host gives it ("/" and "\" both separate) in the library's form.
  static std::string FromHost(const std::string& hostPath);
  // A path of the library's in the host's form: no long-path prefix, the host's separators.
  static std::string ToHost(const std::string& libraryPath);
  static std::vector<std::string> ToHost(std::vector<std::string> libraryPaths);
  // A text of the error callback: a path, a message, or a per-file error text, whose "path"
  // element alone is converted (the engine's own texts in it stay as they are).
  static std::string ErrorTextToHost(const std::string& text);
};

}  // namespace varen_pelkor
