// The atomic replace: copies written aside into a locked temporary file, flushed, timed and
// renamed over their target; moves; and the removal of temporaries that killed writers left.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "OsInternal.h"
#include "pelkor_os/Os.h"

namespace varen_os {

namespace {

using detail::IsNotFound;
using detail::WithoutTrailingSlash;

// A dot-name no settings file is given, random enough that two writers never pick the same one
// (O_EXCL settles the rest): ".pelkor-tmp-" and 16 lower-case hexadecimal digits.
const char kTemporaryPrefix[] = ".pelkor-tmp-";
const size_t kPrefixLength = sizeof kTemporaryPrefix - 1;
const size_t kRandomDigits = 16;
const int kNameAttempts = 100;
const size_t kChunk = 64 * 1024;

template <typename Text>
bool MatchesTemporaryName(const Text& name) {
  if (name.size() != kPrefixLength + kRandomDigits) return false;
  for (size_t i = 0; i < kPrefixLength; ++i) {
    if (name[i] != kTemporaryPrefix[i]) return false;
  }
  for (size_t i = kPrefixLength; i < name.size(); ++i) {
    const auto c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string RandomName() {
  static thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    return std::mt19937_64((static_cast<uint64_t>(device()) << 32) ^ device());
  }();
  static const char kHex[] = "0123456789abcdef";
  uint64_t bits = engine();
  std::string name = kTemporaryPrefix;
  for (size_t i = 0; i < kRandomDigits; ++i) {
    name += kHex[bits & 0xF];
    bits >>= 4;
  }
  return name;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FolderOf(const std::string& native) {
  const size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : native.substr(0, slash);
}

std::string NameOf(const std::string& native) {
  const size_t slash = native.rfind('/');
  return slash == std::string::npos ? native : native.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Makes a rename in the folder durable. A file system that cannot flush a folder only keeps the
// risk it always had, so a failure here is no failure of the replace.
void FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Opens a regular file for reading; EISDIR for a folder, EINVAL for any other kind.
int OpenSource(const std::string& native, int& fd, struct stat& st) {
  // Non-blocking so that a FIFO given as the source cannot hang the open.
  fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (err != 0) {
    ::close(fd);
    fd = -1;
    return err;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return 0;
}

int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    int err = 0;
    if (TakeFault(Fault::Write, err)) return err;
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int CopyContents(int in, int out) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    const int delay = detail::WriteDelayMicroseconds();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    const int err = WriteAll(out, buffer.data(), static_cast<size_t>(n));
    if (err != 0) return err;
  }
}

// A writer holds its temporary's lock for as long as it lives, so a lock that can be taken at
// once belongs to nobody: the file is a leftover and goes.
int RemoveIfUnlocked(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (IsNotFound(errno)) return 0;
    return errno == ELOOP ? EINVAL : errno;
  }
  struct stat mine;
  int err = 0;
  if (::fstat(fd, &mine) != 0) {
    err = errno;
  } else if (!S_ISREG(mine.st_mode)) {
    err = EINVAL;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno == EWOULDBLOCK ? EBUSY : errno;
  } else {
    // Only the file that was locked: the name may name another one by now.
    struct stat there;
    if (::lstat(native.c_str(), &there) == 0 && SameFile(mine, there) &&
        ::unlink(native.c_str()) != 0 && errno != ENOENT) {
      err = errno;
    }
  }
  ::close(fd);
  return err;
}

void RemoveLeftoversIn(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    if (IsTemporaryName(std::string(entry->d_name))) names.push_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : names) RemoveIfUnlocked(Join(folder, name));
}

// Creates a new temporary in the folder and takes its lock.
int CreateTemporary(const std::string& folder, mode_t mode, int& fd, std::string& native) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    native = Join(folder, RandomName());
    fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      const int err = errno;
      ::unlink(native.c_str());
      ::close(fd);
      fd = -1;
      return err;
    }
    // Between the creation and the lock another process may have taken the file for a leftover
    // and removed it: then this one is written under another name.
    struct stat mine, there;
    if (::fstat(fd, &mine) == 0 && ::lstat(native.c_str(), &there) == 0 && SameFile(mine, there)) {
      return 0;
    }
    ::close(fd);
  }
  fd = -1;
  return EEXIST;
}

// The source's bytes in a new temporary of the folder, with the source's times, flushed to
// disk. On failure nothing is left behind.
int WriteAside(int in, const struct stat& source, const std::string& folder, int& fd,
               std::string& native) {
  RemoveLeftoversIn(folder);
  int err = CreateTemporary(folder, source.st_mode & 0777, fd, native);
  if (err != 0) return err;
  err = CopyContents(in, fd);
  if (err == 0) {
    // Sync decisions compare modification times: the copy carries the source's.
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(fd, times) != 0) err = errno;
  }
  if (err == 0 && !TakeFault(Fault::Flush, err) && ::fdatasync(fd) != 0) err = errno;
  if (err != 0) {
    ::unlink(native.c_str());
    ::close(fd);
    fd = -1;
  }
  return err;
}

// Puts a written temporary over the target with one rename; an existing target's permissions
// and owner carry over (the owner only where this process may give it away).
int PutInPlace(int fd, const std::string& temp, const std::string& target) {
  struct stat existing;
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    struct stat mine;
    if (::fstat(fd, &mine) == 0 &&
        (mine.st_uid != existing.st_uid || mine.st_gid != existing.st_gid)) {
      ::fchown(fd, existing.st_uid, existing.st_gid);
    }
    ::fchmod(fd, existing.st_mode & 0777);
  }
  int err = 0;
  if (!TakeFault(Fault::Rename, err) && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err == 0) FlushFolder(FolderOf(target));
  return err;
}

// The atomic replace of the target by a copy of the source, written aside in the target's own
// folder. followLink: a link at the target stands for the file it names.
int ReplaceWithCopy(const std::string& source, std::string target, bool followLink) {
  int err = 0;
  if (TakeFault(Fault::Copy, err)) return err;
  if (target.empty()) return ENOENT;
  int in = -1;
  struct stat st;
  err = OpenSource(source, in, st);
  if (err != 0) return err;
  struct stat existing;
  if (followLink && ::lstat(target.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      ::free(real);
    }
  }
  if (::lstat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      err = EISDIR;
    } else if (SameFile(existing, st)) {
      // The source itself, perhaps by another name: a copy over it gains nothing and would
      // split a hard link.
      err = EINVAL;
    }
  }
  int fd = -1;
  std::string temp;
  if (err == 0) err = WriteAside(in, st, FolderOf(target), fd, temp);
  ::close(in);
  if (err != 0) return err;
  err = PutInPlace(fd, temp, target);
  if (err != 0) ::unlink(temp.c_str());
  ::close(fd);
  return err;
}

}  // namespace

bool IsTemporaryName(const std::string& name) { return MatchesTemporaryName(name); }

bool IsTemporaryName(const std::u16string& name) { return MatchesTemporaryName(name); }

TemporaryCopy::TemporaryCopy(int fd, std::string native, std::u16string path)
    : fd_(fd), native_(std::move(native)), path_(std::move(path)) {}

TemporaryCopy::~TemporaryCopy() {
  // Removed while its lock is still held, so nobody else takes it meanwhile.
  if (!keep_) ::unlink(native_.c_str());
  ::close(fd_);
}

int WriteTemporaryCopy(const std::u16string& from, const std::u16string& folder,
                       std::unique_ptr<TemporaryCopy>& out) {
  out.reset();
  int err = 0;
  if (TakeFault(Fault::Copy, err)) return err;
  const std::string dir = WithoutTrailingSlash(ToNative(folder));
  if (dir.empty()) return ENOENT;
  int in = -1;
  struct stat st;
  err = OpenSource(ToNative(from), in, st);
  if (err != 0) return err;
  int fd = -1;
  std::string temp;
  err = WriteAside(in, st, dir, fd, temp);
  ::close(in);
  if (err != 0) return err;
  std::u16string path = folder;
  while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  std::u16string name;
  Utf8ToUtf16(NameOf(temp), name);
  out.reset(new TemporaryCopy(fd, temp, path + u"\\" + name));
  return 0;
}

int CopyFile(const std::u16string& from, const std::u16string& to) {
  return ReplaceWithCopy(ToNative(from), ToNative(to), true);
}

int MoveReplace(const std::u16string& from, const std::u16string& to) {
  const std::string src = ToNative(from);
  const std::string dst = ToNative(to);
  int err = 0;
  if (!TakeFault(Fault::Move, err)) err = ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
  if (err == 0) {
    FlushFolder(FolderOf(dst));
    return 0;
  }
  if (err != EXDEV) return err;

  // Different file systems: the same atomic replace a copy makes, then the source goes.
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EXDEV;
  err = ReplaceWithCopy(src, dst, false);
  if (err != 0) return err;
  return ::unlink(src.c_str()) == 0 ? 0 : errno;
}

int RemoveLeftoverTemporary(const std::u16string& path) {
  const std::string native = WithoutTrailingSlash(ToNative(path));
  if (!IsTemporaryName(NameOf(native))) return EINVAL;
  return RemoveIfUnlocked(native);
}

}  // namespace varen_os
