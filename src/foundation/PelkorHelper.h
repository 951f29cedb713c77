// Small shared helpers: registry settings, the version key, Base64, and the one validator
// that every path built from outside input goes through.
#pragma once

#include <string>

namespace varen_pelkor {

extern const char kPathSeparator[];           // "\"
extern const char16_t kPathSeparatorW[];      // u"\"
extern const char kZIDLibRelativePath[];
extern const char kRegistryKey[];             // "Software\Varen\Pelkor\1"

// 0, or -9 when the key or value cannot be read. value is written only for a non-empty text.
int ReadRegistryInt(const std::string& subkey, const std::string& name, int& value);
// "ZIDEnvironment" when 0..3, else 0.
int GetZIDEnvironment();
std::string Base64Encode(const std::string& bytes);

class PelkorHelper {
 public:
  static bool GetAppversionComponents(const std::string& version, std::string& major,
                                      std::string& minor);
  static std::string NormalizeAppVersion(const std::string& version);

  // Path validation for texts that come from outside (peers, the cloud folder, the host).
  // A relative path: no empty, "." or ".." component, no drive ("C:"), UNC or "\\?\" form,
  // no leading separator; "/" counts as a separator. An empty path is refused unless allowed.
  static bool IsSafeRelativePath(const std::string& path, bool allowEmpty = false);
  // One path component: non-empty, not "." or "..", no separator, no drive colon.
  static bool IsSafeComponent(const std::string& name);
  // True when path lies strictly below root (case-insensitive, "\\?\" ignored on both, "/" and
  // "\" alike), after folding no ".." (callers validate the relative part first).
  static bool IsUnderRoot(const std::string& root, const std::string& path);
};

}  // namespace varen_pelkor
