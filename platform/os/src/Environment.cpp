// Environment variables and the well-known folders.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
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

std::string PrivateTempFolder(const std::string& base) {
  const std::string dir = base + "/pelkor-" + std::to_string(CurrentUid());
  int err = 0;
  if (!TakeFault(Fault::CreateDirectory, err)) {
    err = ::mkdir(dir.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (err != 0 && err != EEXIST) return std::string();
  // The base is shared with every user: use only a real folder of ours. In a sticky base
  // (as /tmp is) nobody else can then move it away or replace it.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != CurrentUid()) {
    return std::string();
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::string();
  return dir;
}

std::string TempFolder() {
  std::string dir;
  if (!GetEnv("TMPDIR", dir) || dir.empty()) return PrivateTempFolder("/tmp");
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
