/*
 * Keeps the directory of running nodes in a private folder, where a node is one entry file under
 * "e" and one socket path under "s", both named by its endpoint id. The id starts with the owner's
 * pid, so whether a node is still alive can be judged from a file name alone. OpenRendezvous has
 * to succeed first, since the other functions take its folder as given and create no folders.
 * WriteEntry then publishes a node, and ScanEntries lists the live ones and deletes what ended
 * processes left behind. The rest is logging, sending and settings; only the log threshold is kept
 * between calls.
 */
#include "MorvixBase.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

namespace varen {
namespace morvix {
namespace detail {

namespace {

int LogThreshold() {
  // Read once, at the first log call; later changes of the variable have no effect. Text that is
  // not a number counts as 0 through atoi.
  static const int threshold = [] {
    const char* v = getenv("MORVIX_LOG_LEVEL");
    if (v == nullptr || *v == '\0') return static_cast<int>(kLogWarning);
    return atoi(v);
  }();
  return threshold;
}

// Creates the folder when missing (0700), then insists it is ours, private and real.
bool CheckedFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder must still be exactly 0700.
    chmod(path.c_str(), 0700);
  } else if (errno != EEXIST) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and the check below could not see it.
  if (lstat(path.c_str(), &st) != 0) {
    *error = "cannot inspect " + path + ": " + strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = path + " is a symbolic link";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  if (st.st_uid != getuid()) {
    *error = path + " is not owned by this user";
    return false;
  }
  // The mask includes the set-id and sticky bits, so 01700 is refused just as 0750 is.
  if ((st.st_mode & 07777) != 0700) {
    *error = path + " has modes other than 0700";
    return false;
  }
  return true;
}

bool ReadSmallFile(const std::string& path, std::string* out) {
  // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO; the regular-file
  // check then turns it away.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 8192) {
    close(fd);
    return false;
  }
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
    // The size is checked again while reading because files under /proc report a size of 0 and a
    // file can grow after fstat.
    if (out->size() > 8192) break;
  }
  close(fd);
  return out->size() <= 8192;
}

// A final newline adds no empty line, but empty lines in between are kept. "v1\na\n\n12\n" gives
// four lines with the third empty, which is how ReadEntry sees an empty version.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void Log(int level, const char* where, const char* format, ...) {
  if (level > LogThreshold()) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  const char* name = level == kLogError ? "error" : level == kLogWarning ? "warning" : "info";
  // One write per line keeps lines of different threads apart.
  char line[1200];
  // snprintf returns the length the full line would have had, so the write is capped at what the
  // buffer really holds.
  int n = snprintf(line, sizeof line, "morvix[%d] %s %s: %s\n", static_cast<int>(getpid()), name,
                   where, text);
  if (n > 0) {
    ssize_t ignored = write(2, line, std::min(static_cast<size_t>(n), sizeof line - 1));
    (void)ignored;
  }
}

bool OpenRendezvous(std::string* dir, std::string* error) {
  const char* env = getenv("MORVIX_DIR");
  std::string d;
  if (env != nullptr && *env != '\0') {
    d = env;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
  } else {
    d = "/tmp/morvix-" + std::to_string(static_cast<unsigned long>(getuid()));
  }
  if (d.empty() || d[0] != '/') {
    *error = "rendezvous folder must be an absolute path: " + d;
    return false;
  }
  // "/s/" + "<pid>-<16 hex>" must fit a socket address with its NUL.
  const size_t longestId = 10 + 1 + 16;
  // The id takes up to 27 characters, so with Linux's 108-byte sun_path the folder may have at
  // most 108 - 3 - 27 - 1 = 77.
  if (d.size() + 3 + longestId + 1 > sizeof(sockaddr_un{}.sun_path)) {
    *error = "rendezvous folder path too long for socket addresses: " + d;
    return false;
  }
  // The parent is checked before anything is created inside it; dir is set only when all three
  // folders pass.
  if (!CheckedFolder(d, error) || !CheckedFolder(d + "/s", error) ||
      !CheckedFolder(d + "/e", error)) {
    return false;
  }
  *dir = d;
  return true;
}

// Only digits, one dash and lower-case hex get through, so an accepted id holds no "/" or "." and
// can be joined into a path without leaving its folder.
bool IsValidEndpointId(const std::string& id) {
  size_t dash = id.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 10) return false;
  if (id.size() - dash - 1 < 1 || id.size() - dash - 1 > 32) return false;
  for (size_t i = 0; i < dash; ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  for (size_t i = dash + 1; i < id.size(); ++i) {
    char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return PidOfEndpointId(id) > 0;
}

// Gives 0 when there is no usable pid. Ten digits at most cannot overflow the 64-bit sum, and the
// range check then drops what pid_t cannot hold: "1234-ab" gives 1234, "2147483648-ab" gives 0.
pid_t PidOfEndpointId(const std::string& id) {
  size_t dash = id.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 10) return 0;
  unsigned long long v = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (id[i] < '0' || id[i] > '9') return 0;
    v = v * 10 + static_cast<unsigned>(id[i] - '0');
  }
  if (v == 0 || v > 0x7fffffffULL) return 0;
  return static_cast<pid_t>(v);
}

std::string NewEndpointId() {
  unsigned char bytes[8];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's source the id only has to be unique per machine.
      for (; got < sizeof bytes; ++got) bytes[got] = static_cast<unsigned char>(rand());
      break;
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string id = std::to_string(static_cast<long>(getpid())) + "-";
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

std::string SocketPath(const std::string& dir, const std::string& id) { return dir + "/s/" + id; }

std::string EntryPath(const std::string& dir, const std::string& id) {
  return dir + "/e/" + id + ".ep";
}

bool IsEntryText(const std::string& text) {
  // The explicit length 3 puts the NUL into the searched set; a plain literal would end before it.
  // With both texts at 1024 bytes an entry is at most 3 + 1025 + 1025 + 11 = 2064 bytes, well
  // under the reader's 8192.
  return text.size() <= 1024 && text.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

// Writes to a temporary name and renames it, so a scan sees a whole entry or none. entry.pid must
// match the pid in entry.id and the application id must not be empty, or ReadEntry will refuse the
// result.
bool WriteEntry(const std::string& dir, const Entry& entry, std::string* error) {
  if (!IsValidEndpointId(entry.id) || !IsEntryText(entry.appId) ||
      !IsEntryText(entry.appVersion)) {
    *error = "entry texts not fit for an entry file";
    return false;
  }
  const std::string tmp = dir + "/e/." + entry.id + ".tmp";
  const std::string text = "v1\n" + entry.appId + "\n" + entry.appVersion + "\n" +
                           std::to_string(static_cast<long>(entry.pid)) + "\n";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "cannot create " + tmp + ": " + strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + tmp + ": " + strerror(errno);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (rename(tmp.c_str(), EntryPath(dir, entry.id).c_str()) != 0) {
    *error = "cannot publish entry " + entry.id + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

void RemoveEntry(const std::string& dir, const std::string& id) {
  if (!IsValidEndpointId(id)) return;
  unlink(EntryPath(dir, id).c_str());
}

// entry is filled only after every check has passed, so a failed call leaves it untouched.
bool ReadEntry(const std::string& dir, const std::string& id, Entry* entry) {
  if (!IsValidEndpointId(id)) return false;
  std::string text;
  if (!ReadSmallFile(EntryPath(dir, id), &text)) return false;
  std::vector<std::string> lines = SplitLines(text);
  if (lines.size() != 4 || lines[0] != "v1" || lines[1].empty()) return false;
  const std::string& pidText = lines[3];
  if (pidText.empty() || pidText.size() > 10 ||
      pidText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  long pid = atol(pidText.c_str());
  if (pid <= 0 || pid != static_cast<long>(PidOfEndpointId(id))) return false;
  entry->id = id;
  entry->appId = lines[1];
  entry->appVersion = lines[2];
  entry->pid = static_cast<pid_t>(pid);
  return true;
}

// When the state cannot be made out the process counts as alive, because ScanEntries deletes the
// files of dead ones. A zombie counts as ended.
bool IsProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  std::string stat;
  if (ReadSmallFile("/proc/" + std::to_string(static_cast<long>(pid)) + "/stat", &stat)) {
    // "pid (comm) S ...": the state follows the last ')', since comm may hold anything.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    // For "42 (a) b) Z 1" the last ")" is at index 8, so the state is the "Z" at index 10.
    char state = stat[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
  }
  if (kill(pid, 0) == 0) return true;
  // EPERM means the process exists but may not be signalled by this user.
  return errno == EPERM;
}

std::vector<Entry> ScanEntries(const std::string& dir) {
  std::vector<Entry> live;
  const std::string edir = dir + "/e";
  DIR* d = opendir(edir.c_str());
  if (d == nullptr) return live;
  // Names are collected before any file is deleted, so the folder does not change under readdir
  // through this loop's own unlinks.
  std::vector<std::string> names;
  while (struct dirent* de = readdir(d)) {
    names.emplace_back(de->d_name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string epSuffix = ".ep";
    if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      // A temporary file left by a writer that died before renaming it.
      std::string id = name.substr(1, name.size() - 5);
      // ".12-ab.tmp" gives the id "12-ab". While process 12 lives, the file may be an entry still
      // being written and stays.
      if (IsValidEndpointId(id) && !IsProcessAlive(PidOfEndpointId(id))) {
        unlink((edir + "/" + name).c_str());
      }
      continue;
    }
    if (name.size() <= epSuffix.size() ||
        name.compare(name.size() - epSuffix.size(), epSuffix.size(), epSuffix) != 0) {
      continue;
    }
    std::string id = name.substr(0, name.size() - epSuffix.size());
    if (!IsValidEndpointId(id)) continue;
    if (!IsProcessAlive(PidOfEndpointId(id))) {
      MORVIX_INFO("pruning endpoint %s of a process that ended", id.c_str());
      unlink(EntryPath(dir, id).c_str());
      unlink(SocketPath(dir, id).c_str());
      continue;
    }
    Entry e;
    // An unreadable entry of a live process is left out of the list but not deleted.
    if (ReadEntry(dir, id, &e)) live.push_back(e);
  }
  // The order is by text, not by pid: "10-a" comes before "9-a".
  std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  return live;
}

// fd must be a socket. MSG_NOSIGNAL makes a closed peer a false result instead of a SIGPIPE that
// would end the process. After false, part of the bytes may already have been sent.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int EnvMillis(const char* name, int fallback, int min, int max) {
  const char* v = getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  // The whole text must be a number within the range; otherwise fallback is used, not the nearest
  // limit. With min 10 and max 1000, both "250ms" and "5000" give fallback.
  if (end == v || *end != '\0' || n < min || n > max) return fallback;
  return static_cast<int>(n);
}

}  // namespace detail
}  // namespace morvix
}  // namespace varen
