// Environment variables and the well-known folders.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "pelkor_os/Os.h"

namespace varen_os {

bool GetEnv(const std::string& name, std::string& out) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return false;
  out = value;
  return true;
}

int SetEnv(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : errno;
}

int UnsetEnv(const std::string& name) { return ::unsetenv(name.c_str()) == 0 ? 0 : errno; }

std::string TempFolder() {
  std::string dir;
  if (!GetEnv("TMPDIR", dir) || dir.empty()) return "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string ProfileFolderFromSystem() {
  std::string home;
  if (GetEnv("HOME", home) && !home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::string();
  }
  return found->pw_dir;
}

}  // namespace varen_os
