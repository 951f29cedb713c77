// Shared by both libraries: the rendezvous folder, entry files, process liveness, logging.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace varen {
namespace morvix {
namespace detail {

enum LogLevel { kLogError = 1, kLogWarning = 2, kLogInfo = 3 };

// Writes "morvix[pid] <level> <where>: <text>" to standard error when the level is enabled by
// $MORVIX_LOG_LEVEL (0 silent, 1 errors, 2 warnings (default), 3 information).
void Log(int level, const char* where, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define MORVIX_ERROR(...) ::varen::morvix::detail::Log(::varen::morvix::detail::kLogError, __func__, __VA_ARGS__)
#define MORVIX_WARNING(...) ::varen::morvix::detail::Log(::varen::morvix::detail::kLogWarning, __func__, __VA_ARGS__)
#define MORVIX_INFO(...) ::varen::morvix::detail::Log(::varen::morvix::detail::kLogInfo, __func__, __VA_ARGS__)

// The folder $MORVIX_DIR, else /tmp/morvix-<uid>, with its "s" (sockets) and "e" (entries)
// subfolders; each is created 0700 when missing. Refused (false, reason in *error) when a
// folder is a symbolic link, not a folder, not owned by this user or has other mode bits, and
// when socket paths under it would not fit a socket address.
bool OpenRendezvous(std::string* dir, std::string* error);

// The entry a node publishes: D/e/<id>.ep with the lines "v1", app id, version, pid.
struct Entry {
  std::string id;
  std::string appId;
  std::string appVersion;
  pid_t pid = 0;
};

inline bool operator==(const Entry& a, const Entry& b) {
  return a.id == b.id && a.appId == b.appId && a.appVersion == b.appVersion && a.pid == b.pid;
}
inline bool operator!=(const Entry& a, const Entry& b) { return !(a == b); }

// An id has the form <pid>-<hex>; only such ids ever become file names.
bool IsValidEndpointId(const std::string& id);
// The pid part of a valid id, else 0.
pid_t PidOfEndpointId(const std::string& id);
// A new id for this process: <pid>-<16 random hex digits>.
std::string NewEndpointId();

std::string SocketPath(const std::string& dir, const std::string& id);
std::string EntryPath(const std::string& dir, const std::string& id);

// A text may go into an entry file: no line breaks, no NUL, at most 1024 bytes.
bool IsEntryText(const std::string& text);

// Written to a temporary name and renamed, so readers see all of it or nothing.
bool WriteEntry(const std::string& dir, const Entry& entry, std::string* error);
void RemoveEntry(const std::string& dir, const std::string& id);
// Reads D/e/<id>.ep; false when missing or malformed (the id's pid must match the pid line).
bool ReadEntry(const std::string& dir, const std::string& id, Entry* entry);

// A process that exists and is not a zombie.
bool IsProcessAlive(pid_t pid);

// Every valid entry whose process lives, sorted by id. Entries (and their sockets and
// leftover temporary files) of processes that died are deleted on the way.
std::vector<Entry> ScanEntries(const std::string& dir);

// Writes all bytes to a socket; MSG_NOSIGNAL, so a peer that died cannot raise SIGPIPE.
bool WriteAll(int fd, const std::string& bytes);

// Milliseconds from $name when it holds a number in [min, max], else fallback.
int EnvMillis(const char* name, int fallback, int min, int max);

}  // namespace detail
}  // namespace morvix
}  // namespace varen
