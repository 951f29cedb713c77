// Status, times and the calls that change files and folders (copies and moves: Replace.cpp).
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "OsInternal.h"
#include "pelkor_os/Os.h"

namespace varen_os {

namespace detail {

void ThrowFsError(const char* what, const std::string& nativePath, int err) {
  throw boost::filesystem::filesystem_error(
      what, boost::filesystem::path(nativePath),
      boost::system::error_code(err, boost::system::system_category()));
}

bool IsNotFound(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

std::string WithoutTrailingSlash(std::string native) {
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

}  // namespace detail

namespace {

using detail::IsNotFound;
using detail::WithoutTrailingSlash;

FileKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

FileKind StatKind(const std::u16string& path, bool followLinks, const char* what,
                  std::time_t* lastWriteTime = nullptr) {
  std::string native = followLinks ? ToNative(path) : WithoutTrailingSlash(ToNative(path));
  int err = 0;
  struct stat st;
  if (!TakeFault(Fault::Status, err)) {
    int rc = followLinks ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
    if (rc == 0) {
      if (lastWriteTime != nullptr) *lastWriteTime = st.st_mtime;
      return KindOf(st);
    }
    err = errno;
  }
  if (IsNotFound(err)) return FileKind::NotFound;
  detail::ThrowFsError(what, native, err);
}

}  // namespace

FileKind Status(const std::u16string& path, std::time_t* lastWriteTime) {
  return StatKind(path, true, "varen_os::Status", lastWriteTime);
}

FileKind LinkStatus(const std::u16string& path) {
  return StatKind(path, false, "varen_os::LinkStatus");
}

bool IsSymbolicLink(const std::u16string& path) {
  std::string native = WithoutTrailingSlash(ToNative(path));
  struct stat st;
  return !native.empty() && ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::time_t LastWriteTime(const std::u16string& path) {
  std::string native = ToNative(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) detail::ThrowFsError("varen_os::LastWriteTime", native, errno);
  return st.st_mtime;
}

std::uint64_t FileSize(const std::u16string& path) {
  std::string native = ToNative(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) detail::ThrowFsError("varen_os::FileSize", native, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

int SetLastWriteTime(const std::u16string& path, std::time_t when) {
  std::string native = ToNative(path);
  struct timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, native.c_str(), times, 0) == 0 ? 0 : errno;
}

std::time_t Now() { return std::time(nullptr); }

int Remove(const std::u16string& path) {
  int err = 0;
  if (TakeFault(Fault::Remove, err)) return err;
  std::string native = WithoutTrailingSlash(ToNative(path));
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return IsNotFound(errno) ? 0 : errno;
  int rc = S_ISDIR(st.st_mode) ? ::rmdir(native.c_str()) : ::unlink(native.c_str());
  if (rc == 0 || errno == ENOENT) return 0;
  return errno;
}

void CreateDirectories(const std::u16string& path, bool& created) {
  created = false;
  std::string native = ToNative(path);
  int err = 0;
  if (TakeFault(Fault::CreateDirectory, err))
    detail::ThrowFsError("varen_os::CreateDirectories", native, err);
  if (native.empty()) detail::ThrowFsError("varen_os::CreateDirectories", native, ENOENT);

  // Each prefix that ends before a separator, then the whole path.
  size_t pos = 0;
  while (pos < native.size()) {
    size_t next = native.find('/', pos);
    if (next == std::string::npos) next = native.size();
    if (next > pos) {
      std::string prefix = native.substr(0, next);
      struct stat st;
      if (::stat(prefix.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) detail::ThrowFsError("varen_os::CreateDirectories", prefix, EEXIST);
      } else if (errno != ENOENT) {
        detail::ThrowFsError("varen_os::CreateDirectories", prefix, errno);
      } else if (::mkdir(prefix.c_str(), 0777) == 0) {
        created = true;
      } else {
        err = errno;
        // Made by someone else meanwhile: fine when it is a folder.
        if (!(err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
          detail::ThrowFsError("varen_os::CreateDirectories", prefix, err);
      }
    }
    pos = next + 1;
  }
}

int CreateDirectory(const std::u16string& path, unsigned mode) {
  int err = 0;
  if (TakeFault(Fault::CreateDirectory, err)) return err;
  std::string native = ToNative(path);
  return ::mkdir(native.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int SetHidden(const std::u16string&) { return 0; }

std::string ErrorMessage(int err) {
  char buffer[256];
  // The GNU form returns a pointer that may or may not be the buffer.
  return std::string(::strerror_r(err, buffer, sizeof buffer));
}

OwnerInfo GetOwnerInfo(const std::u16string& path) {
  OwnerInfo info;
  std::string native = WithoutTrailingSlash(ToNative(path));
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return info;
  info.exists = true;
  info.isLink = S_ISLNK(st.st_mode);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.uid = st.st_uid;
  info.mode = st.st_mode & 0777;
  return info;
}

unsigned CurrentUid() { return ::getuid(); }

int ChangeMode(const std::u16string& path, unsigned mode) {
  std::string native = ToNative(path);
  return ::chmod(native.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

}  // namespace varen_os
