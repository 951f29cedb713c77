#include "PelkorHelper.h"


#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <locale>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>

#include "Pelkor_Error.h"
#include "Pelkor_Logger.h"
#include "pelkor_os/Os.h"

namespace varen_pelkor {

const char kPathSeparator[] = "\\";
const char16_t kPathSeparatorW[] = u"\\";
const char kZIDLibRelativePath[] =
    "\\..\\..\\..\\Common Files\\Varen\\Urma\\Kolix\\P7\\x64\\ZIDLib.dll";
const char kRegistryKey[] = "Software\\Varen\\Pelkor\\1";

namespace {

// The standard decimal text-to-integer reading (blanks, sign, digits up to the first other
// character, 0 without digits), clamped to int instead of overflowing.
int ParseLeadingInt(const std::string& text) {
  const char* begin = text.c_str();
  errno = 0;
  long value = std::strtol(begin, nullptr, 10);
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string FoldForPrefixTest(const std::string& path) {
  std::string p = path;
  if (p.size() >= 4 && (p.compare(0, 4, "\\\\?\\") == 0 || p.compare(0, 4, "//?/") == 0)) {
    p.erase(0, 4);
  }
  for (char& c : p) {
    if (c == '/') {
      c = '\\';
    }
  }
  // Lower case through the global locale, the facet looked up once instead of per character.
  if (!p.empty()) {
    std::use_facet<std::ctype<char>>(std::locale()).tolower(&p[0], &p[0] + p.size());
  }
  return p;
}

}  // namespace

int ReadRegistryInt(const std::string& subkey, const std::string& name, int& value) {
  varen_os::RegKey key;
  if (varen_os::RegOpenKeyRead(subkey, key) != 0) {
    return FileUtilsError_Registry;
  }
  try {
    varen_os::RegValue data;
    if (!key.Query(name, data)) {
      return FileUtilsError_Registry;
    }
    if (data.type == varen_os::RegType::Sz && !data.data.empty()) {
      // The text up to its first zero byte.
      value = ParseLeadingInt(std::string(data.data.c_str()));
    }
  } catch (...) {
  }
  return 0;
}

int GetZIDEnvironment() {
  int value = 0;
  ReadRegistryInt(kRegistryKey, "ZIDEnvironment", value);
  return (value >= 0 && value <= 3) ? value : 0;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

bool PelkorHelper::GetAppversionComponents(const std::string& version, std::string& major,
                                           std::string& minor) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : version) {
    if (c == '-') {
      if (!current.empty()) {
        parts.push_back(current);
      }
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    parts.push_back(current);
  }
  if (parts.size() == 2) {
    major = parts[0];
    minor = parts[1];
    return true;
  }
  if (parts.size() != 1) {
    PELKOR_LOG_ERROR("Error: App Version format is incorrect");
  }
  // A version with no part at all ("", "-") has an empty major part.
  major = parts.empty() ? std::string() : parts[0];
  return false;
}

std::string PelkorHelper::NormalizeAppVersion(const std::string& version) {
  std::string major;
  std::string minor;
  bool ok = GetAppversionComponents(version, major, minor);
  std::string token;
  size_t i = 0;
  auto isDelimiter = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 128 && (std::ispunct(u) || std::isspace(u));
  };
  while (i < major.size() && isDelimiter(major[i])) {
    ++i;
  }
  while (i < major.size() && !isDelimiter(major[i])) {
    token += major[i++];
  }
  return ok ? token + "-" + minor : token;
}

bool PelkorHelper::IsSafeComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (char c : name) {
    if (IsSeparator(c) || c == ':' || c == '\0') {
      return false;
    }
  }
  return true;
}

bool PelkorHelper::IsSafeRelativePath(const std::string& path, bool allowEmpty) {
  if (path.empty()) {
    return allowEmpty;
  }
  // A leading separator covers rooted, UNC and "\\?\" forms; every component must be a
  // plain name, which also refuses drives ("C:") and empty components.
  if (IsSeparator(path[0])) {
    return false;
  }
  // Each component in place, as IsSafeComponent judges it.
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) {
      ++end;
    }
    const size_t length = end - start;
    if (length == 0 || (length == 1 && path[start] == '.') ||
        (length == 2 && path[start] == '.' && path[start + 1] == '.')) {
      return false;
    }
    for (size_t i = start; i < end; ++i) {
      if (path[i] == ':' || path[i] == '\0') {
        return false;
      }
    }
    if (end == path.size()) {
      return true;
    }
    start = end + 1;
  }
}

bool PelkorHelper::IsUnderRoot(const std::string& root, const std::string& path) {
  std::string r = FoldForPrefixTest(root);
  std::string p = FoldForPrefixTest(path);
  while (!r.empty() && r.back() == '\\') {
    r.pop_back();
  }
  r += '\\';
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0;
}

}  // namespace varen_pelkor
