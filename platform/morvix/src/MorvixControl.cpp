#include "morvix/MorvixControl.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MorvixBase.h"

extern char** environ;

namespace varen {
namespace morvix {
namespace detail {

namespace {

struct ControlHub {
  std::mutex mu;
  // Set once and never freed, so GetConfig can hand out pointers for the process's life.
  const std::string* groupName = nullptr;
  const std::string* appId = nullptr;
  std::vector<api5::IMorvixController*> instances;
};

ControlHub& TheControlHub() {
  static ControlHub* hub = new ControlHub;
  return *hub;
}

struct AppRecord {
  std::string name;
  std::string appId;
  std::string path;
};

std::vector<std::string> SplitOn(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of(separators, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The application table: name<TAB>appId<TAB>/absolute/path per line.
bool FindApp(const std::string& dir, const std::string& name, AppRecord* found) {
  const std::string path = dir + "/apps.conf";
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    MORVIX_WARNING("no application table %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 1024 * 1024) break;
  }
  close(fd);
  int lineNo = 0;
  for (std::string line : SplitOn(text, "\n")) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = SplitOn(line, "\t");
    if (f.size() != 3 || f[0].empty() || f[1].empty() || f[2].empty() || f[2][0] != '/') {
      MORVIX_WARNING("%s line %d is not name<TAB>appId<TAB>/absolute/path; skipped",
                     path.c_str(), lineNo);
      continue;
    }
    if (f[0] == name) {
      found->name = f[0];
      found->appId = f[1];
      found->path = f[2];
      return true;
    }
  }
  return false;
}

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

void ReapWhenDone(pid_t pid) {
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

class Controller : public api5::IMorvixController {
 public:
  std::atomic<bool> released{false};

  bool LaunchApp(const char* appName, unsigned int launchFlags, const char* launchArgs) override {
    if (released) return false;
    const std::string name = Text(appName);
    if (launchFlags != 0) {
      MORVIX_ERROR("launching %s: unknown launch flags %u", name.c_str(), launchFlags);
      return false;
    }
    std::string dir;
    AppRecord app;
    if (!Lookup(name, &dir, &app)) return false;
    if (access(app.path.c_str(), X_OK) != 0) {
      MORVIX_ERROR("cannot launch %s: %s: %s", name.c_str(), app.path.c_str(), strerror(errno));
      return false;
    }
    // Arguments split on blanks, no shell: nothing in them is interpreted.
    std::vector<std::string> args{app.path};
    for (const std::string& a : SplitOn(Text(launchArgs), " \t")) {
      if (!a.empty()) args.push_back(a);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attr);
    // The child starts with no signal blocked and SIGPIPE at its default, whatever the host set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, app.path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      MORVIX_ERROR("cannot launch %s (%s): %s", name.c_str(), app.path.c_str(), strerror(rc));
      return false;
    }
    ReapWhenDone(pid);
    MORVIX_INFO("launched %s as pid %d", name.c_str(), static_cast<int>(pid));
    return true;
  }

  bool IsAppRunning(const char* appName) override {
    if (released) return false;
    std::string dir;
    AppRecord app;
    if (!Lookup(Text(appName), &dir, &app)) return false;
    std::vector<Entry> live = ScanEntries(dir);
    return std::any_of(live.begin(), live.end(),
                       [&](const Entry& e) { return e.appId == app.appId; });
  }

  bool GetAppPath(const char* appName, char* path, size_t pathSize) override {
    if (released || path == nullptr || pathSize == 0) return false;
    path[0] = '\0';
    std::string dir;
    AppRecord app;
    if (!Lookup(Text(appName), &dir, &app)) return false;
    std::string windows = app.path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    if (windows.size() + 1 > pathSize) {
      MORVIX_ERROR("path of %s does not fit %zu bytes", app.name.c_str(), pathSize);
      return false;
    }
    memcpy(path, windows.c_str(), windows.size() + 1);
    return true;
  }

 private:
  static bool Lookup(const std::string& name, std::string* dir, AppRecord* app) {
    std::string error;
    if (!OpenRendezvous(dir, &error)) {
      MORVIX_ERROR("rendezvous folder refused: %s", error.c_str());
      return false;
    }
    if (!FindApp(*dir, name, app)) {
      MORVIX_WARNING("application %s is not in the application table", name.c_str());
      return false;
    }
    return true;
  }
};

}  // namespace
}  // namespace detail

namespace api5 {

IMorvixController::IMorvixController() = default;
IMorvixController::~IMorvixController() = default;

MorvixControlErrorCode IMorvixController::GetConfig(const char** groupName, const char** appId) {
  detail::ControlHub& hub = detail::TheControlHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (hub.appId == nullptr) return MORVIX_CONTROL_NOT_CONFIGURED;
  if (groupName != nullptr) *groupName = hub.groupName->c_str();
  if (appId != nullptr) *appId = hub.appId->c_str();
  return MORVIX_CONTROL_SUCCESS;
}

MorvixControlErrorCode IMorvixController::SetConfig(const char* groupName, const char* appId) {
  std::string group = detail::Text(groupName);
  std::string id = detail::Text(appId);
  if (group.empty() || id.empty()) {
    MORVIX_ERROR("refused controller configuration: empty group name or application id");
    return MORVIX_CONTROL_INVALID_ARGUMENT;
  }
  detail::ControlHub& hub = detail::TheControlHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (hub.appId != nullptr) {
    if (*hub.groupName == group && *hub.appId == id) return MORVIX_CONTROL_ALREADY_DONE;
    MORVIX_ERROR("refused controller configuration (%s, %s): configured as (%s, %s)",
                 group.c_str(), id.c_str(), hub.groupName->c_str(), hub.appId->c_str());
    return MORVIX_CONTROL_CONFIG_MISMATCH;
  }
  hub.groupName = new std::string(group);
  hub.appId = new std::string(id);
  return MORVIX_CONTROL_SUCCESS;
}

MorvixControlErrorCode IMorvixController::GetInstance(IMorvixController** instance) {
  if (instance == nullptr) return MORVIX_CONTROL_INVALID_ARGUMENT;
  *instance = nullptr;
  detail::ControlHub& hub = detail::TheControlHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (hub.appId == nullptr) return MORVIX_CONTROL_NOT_CONFIGURED;
  std::string dir;
  std::string error;
  if (!detail::OpenRendezvous(&dir, &error)) {
    MORVIX_ERROR("rendezvous folder refused: %s", error.c_str());
    return MORVIX_CONTROL_TRANSPORT_ERROR;
  }
  IMorvixController* c = new detail::Controller;
  hub.instances.push_back(c);
  *instance = c;
  return MORVIX_CONTROL_SUCCESS;
}

MorvixControlErrorCode IMorvixController::ReleaseInstance(IMorvixController* instance) {
  detail::ControlHub& hub = detail::TheControlHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  auto it = std::find(hub.instances.begin(), hub.instances.end(), instance);
  if (instance == nullptr || it == hub.instances.end()) return MORVIX_CONTROL_INVALID_ARGUMENT;
  // Kept, not deleted: a thread that still holds the pointer gets false answers, not a crash.
  auto* c = static_cast<detail::Controller*>(*it);
  if (c->released.exchange(true)) return MORVIX_CONTROL_INSTANCE_RELEASED;
  return MORVIX_CONTROL_SUCCESS;
}

}  // namespace api5
}  // namespace morvix
}  // namespace varen
