// Folder enumeration with find-first / find-next semantics over opendir/readdir.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "OsInternal.h"
#include "pelkor_os/Os.h"

namespace varen_os {

namespace {

// Lists the entries of one folder whose names match the last part of a search path. FindFirst
// splits the converted path at its last slash, opens the folder and hands the stream to a DirFind,
// whose Next also yields the first result; FindNext calls the same Next, so the stream's position
// carries the progress between calls. Results come in readdir's order, and "." and ".." are not
// filtered out. Failures are errno values in err.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" matches everything; "abc*" a prefix; anything else the whole name. Letter case is
// ignored, as the target OS's searches do.
bool Matches(const std::string& pattern, const std::string& name) {
  if (pattern == "*") return true;
  // Only a final star is special. "AB*" gives len 2, so "abc" matches and "a" fails the size test,
  // while a star elsewhere, as in "a*b", is compared as an ordinary character.
  bool prefix = !pattern.empty() && pattern.back() == '*';
  size_t len = prefix ? pattern.size() - 1 : pattern.size();
  if (prefix ? name.size() < len : name.size() != len) return false;
  for (size_t i = 0; i < len; ++i) {
    if (LowerAscii(pattern[i]) != LowerAscii(name[i])) return false;
  }
  return true;
}

class DirFind : public FindHandle {
 public:
  DirFind(DIR* dir, std::string folder, std::string pattern, bool withTimes)
      : dir_(dir), folder_(std::move(folder)), pattern_(std::move(pattern)),
        withTimes_(withTimes) {}
  // The handle owns the stream from construction on, so nothing else may close it.
  ~DirFind() override { ::closedir(dir_); }

  // The next matching entry that can be represented; false with err 0 at the end.
  bool Next(FindData& out, int& err) {
    for (;;) {
      // readdir returns null both at the end and on an error, and leaves errno alone at the end;
      // without this reset an old errno would look like a failure.
      errno = 0;
      struct dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        err = errno;
        return false;
      }
      std::string name = entry->d_name;
      if (name.find('\\') != std::string::npos) {
        // The library's paths use "\" as the separator: such a name cannot be named.
        std::fprintf(stderr, "varen_os: skipping \"%s/%s\": the name holds a backslash\n",
                     folder_.c_str(), name.c_str());
        continue;
      }
      std::u16string wide;
      if (!Utf8ToUtf16(name, wide)) {
        std::fprintf(stderr, "varen_os: skipping an entry of \"%s\": the name is not UTF-8\n",
                     folder_.c_str());
        continue;
      }
      // Runs after the two name checks, so an unusable name is reported even when the pattern
      // would not have matched it.
      if (!Matches(pattern_, name)) continue;
      bool isDirectory = entry->d_type == DT_DIR;
      bool isLink = entry->d_type == DT_LNK;
      bool isRegular = entry->d_type == DT_REG;
      bool hasTime = false;
      std::time_t lastWriteTime = 0;
      if (entry->d_type == DT_UNKNOWN || withTimes_) {
        // Relative to the open folder: the path is not looked up again.
        struct stat st;
        const bool known = ::fstatat(::dirfd(dir_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        // If the stat fails, a type readdir did know is kept; an unknown one leaves all three
        // flags false, and the entry is still returned.
        if (known || entry->d_type == DT_UNKNOWN) {
          isDirectory = known && S_ISDIR(st.st_mode);
          isLink = known && S_ISLNK(st.st_mode);
          isRegular = known && S_ISREG(st.st_mode);
        }
        hasTime = known && withTimes_;
        lastWriteTime = hasTime ? st.st_mtime : 0;
      }
      // out is written only from here on, so a failed call leaves the caller's previous entry
      // intact.
      out.name.swap(wide);
      out.isDirectory = isDirectory;
      out.isLink = isLink;
      out.isRegular = isRegular;
      out.hasTime = hasTime;
      out.lastWriteTime = lastWriteTime;
      err = 0;
      return true;
    }
  }

 private:
  DIR* dir_;
  std::string folder_;
  std::string pattern_;
  bool withTimes_;
};

}  // namespace

std::unique_ptr<FindHandle> FindFirst(const std::u16string& searchPath, FindData& out, int& err,
                                      bool withTimes) {
  err = 0;
  if (TakeFault(Fault::FindFirst, err)) return nullptr;
  std::string native = ToNative(searchPath);
  if (native.empty()) {
    err = ENOENT;
    return nullptr;
  }
  size_t slash = native.rfind('/');
  std::string folder = slash == std::string::npos ? "." : native.substr(0, slash);
  std::string pattern = slash == std::string::npos ? native : native.substr(slash + 1);
  // "/abc*" has its only slash at 0, which leaves the folder empty: it means the root.
  if (folder.empty()) folder = "/";
  if (pattern.empty()) {
    err = ENOENT;
    return nullptr;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    err = errno;
    return nullptr;
  }
  std::unique_ptr<DirFind> handle(new DirFind(dir, folder, pattern, withTimes));
  if (!handle->Next(out, err)) {
    if (err == 0) err = ENOENT;  // nothing matched
    return nullptr;
  }
  return handle;
}

bool FindNext(FindHandle& handle, FindData& out, int& err) {
  err = 0;
  if (TakeFault(Fault::FindNext, err)) return false;
  // The cast is unchecked: the handle must be one that FindFirst returned.
  return static_cast<DirFind&>(handle).Next(out, err);
}

}  // namespace varen_os
