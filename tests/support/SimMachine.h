// A simulated machine for end-to-end tests: its own home folder, preferences folder, registry
// root, rendezvous folder with the application table, the simulated file-sync service and
// application manager installed where the library looks for them, and the identity library
// next to them. Two machines given the same cloud directory sync through it.
//
//   pelkor_test::TempDir cloud;
//   pelkor_test::SimMachine a(cloud.path()), b(cloud.path());
//   auto scope = a.Enter();         // this process now acts on machine a
//   a.StartKevo();                  // or let the library launch it through the table
//   ... a.KevoReceived() ...        // every message the simulator received
//
// Built programs are found through compile definitions (KEVO_SIM_PROGRAM, RUVO_SIM_PROGRAM,
// ZIDLIB_MODULE_FILE) or under $PELKOR_TEST_BIN_DIR, which ctest sets to the build folder.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "TestSupport.h"

extern char** environ;

namespace pelkor_test {

// ---- Built programs

inline std::string BuiltFile(const char* compiledPath, const std::string& underBinDir) {
  if (compiledPath != nullptr && *compiledPath != '\0') return compiledPath;
  const char* bin = getenv("PELKOR_TEST_BIN_DIR");
  if (bin == nullptr || *bin == '\0') {
    throw std::runtime_error("PELKOR_TEST_BIN_DIR is not set; cannot find " + underBinDir);
  }
  return std::string(bin) + "/" + underBinDir;
}

inline std::string KevoSimProgram() {
#ifdef KEVO_SIM_PROGRAM
  return BuiltFile(KEVO_SIM_PROGRAM, "");
#else
  return BuiltFile(nullptr, "tools/kevo_sim/kevo_sim");
#endif
}

inline std::string RuvoSimProgram() {
#ifdef RUVO_SIM_PROGRAM
  return BuiltFile(RUVO_SIM_PROGRAM, "");
#else
  return BuiltFile(nullptr, "tools/ruvo_sim/ruvo_sim");
#endif
}

inline std::string ZidlibModule() {
#ifdef ZIDLIB_MODULE_FILE
  return BuiltFile(ZIDLIB_MODULE_FILE, "");
#else
  return BuiltFile(nullptr, "platform/zidlib/ZIDLib.dll");
#endif
}

// ---- Message logs of the simulators (one JSON object per line)

struct LoggedMessage {
  std::string type;        // without the suite prefix
  std::string payload;     // credential texts written empty
  std::string sourceApp;   // empty when the sender did not prove its endpoint
  Json::Value record;      // the whole record (seq, time_ms, prefixed, suite, secrets, ...)
};

inline std::vector<LoggedMessage> ReadMessageLog(const std::string& path) {
  std::vector<LoggedMessage> out;
  std::ifstream in(path);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    std::istringstream is(line);
    if (!Json::parseFromStream(builder, is, &v, &errors) || !v.isObject()) continue;
    LoggedMessage m;
    m.type = v["type"].asString();
    m.payload = v["payload"].asString();
    m.sourceApp = v["source_app"].asString();
    m.record = v;
    out.push_back(m);
  }
  return out;
}

// Waits until the log holds at least `count` messages of the type; the last of them is handed
// back.
inline bool WaitForLogged(const std::string& path, const std::string& type, int timeoutMillis,
                          LoggedMessage* found = nullptr, size_t count = 1) {
  return WaitUntil(
      [&] {
        size_t n = 0;
        for (const LoggedMessage& m : ReadMessageLog(path)) {
          if (m.type != type) continue;
          if (++n == count) {
            if (found != nullptr) *found = m;
            return true;
          }
        }
        return false;
      },
      timeoutMillis);
}

// Sets a group of environment variables for the life of the object.
class EnvScope {
 public:
  explicit EnvScope(const std::map<std::string, std::string>& vars) {
    for (const auto& v : vars) scoped_.emplace_back(new ScopedEnv(v.first, v.second));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

class SimMachine {
 public:
  struct Options {
    std::string name = "m";
    std::string account = "ann@example.com";
    std::string userGuid = "G1";
    std::string kevoRoles = "engine,plugin";
    std::string syncState = "on";
    bool ruvoStartsKestvane = true;
    int pollMs = 20;
    // Further settings of the simulators (see tools/README.md), written to their files.
    std::map<std::string, std::string> kevoSettings;
    std::map<std::string, std::string> ruvoSettings;
  };

  static constexpr const char* kZeroCloudId = "00000000-0000-0000-0000-000000000000";

  explicit SimMachine(const std::string& cloudDir) : SimMachine(cloudDir, Options()) {}

  SimMachine(const std::string& cloudDir, Options options)
      : options_(std::move(options)), cloud_(cloudDir) {
    namespace fs = boost::filesystem;
    root_ = dir_.path() + "/" + options_.name;
    for (const std::string& d : {Home(), Prefs(), Registry(), KevoInstallDir(), RuvoInstallDir(),
                                 ZidlibDir(), KevoDir(), RuvoDir(), PluginCloudFolder()}) {
      fs::create_directories(d);
    }
    fs::create_directories(cloud_);
    InstallSettings(Registry());
    MakeRendezvous();
    // The table points at links in the machine's own install folders, so that the library
    // finds the identity library relative to the service's folder, as on a real machine.
    Link(KevoSimProgram(), KevoExecutable());
    Link(RuvoSimProgram(), RuvoExecutable());
    fs::copy_file(ZidlibModule(), ZidlibPath(), fs::copy_options::overwrite_existing);
    WriteFile(morvixDir_ + "/apps.conf", "kestvane\tKEVO\t" + KevoExecutable() +
                                             "\nlanvire\tRuvo\t" + RuvoExecutable() + "\n");
    WriteZidControl("");
    WriteKevoSettings();
    WriteRuvoSettings();
  }

  ~SimMachine() {
    StopAll();
    // For a look after the test: $PELKOR_SIM_KEEP names a folder that gets a copy of the
    // machine (logs, simulator output, folders).
    const char* keep = getenv("PELKOR_SIM_KEEP");
    if (keep != nullptr && *keep != '\0') {
      const std::string target = std::string(keep) + "/" + options_.name + "-" +
                                 std::to_string(getpid());
      const std::string command = "cp -a '" + root_ + "' '" + target + "'";
      if (system(command.c_str()) != 0) fprintf(stderr, "could not keep %s\n", root_.c_str());
    }
    if (ownMorvixDir_) {
      boost::system::error_code ec;
      boost::filesystem::remove_all(morvixDir_, ec);
    }
  }

  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  // ---- Layout
  const Options& options() const { return options_; }
  const std::string& Root() const { return root_; }
  const std::string& Cloud() const { return cloud_; }
  std::string Home() const { return root_ + "/home"; }
  std::string Prefs() const { return root_ + "/prefs"; }
  std::string Registry() const { return root_ + "/registry"; }
  const std::string& MorvixDir() const { return morvixDir_; }
  std::string KevoInstallDir() const { return root_ + "/Program Files/Varen/Kestvane/bin"; }
  std::string RuvoInstallDir() const { return root_ + "/Program Files/Varen/Lanvire/bin"; }
  std::string KevoExecutable() const { return KevoInstallDir() + "/kevo_sim"; }
  std::string RuvoExecutable() const { return RuvoInstallDir() + "/ruvo_sim"; }
  std::string ZidlibDir() const {
    return root_ + "/Program Files/Common Files/Varen/Urma/Kolix/P7/x64";
  }
  std::string ZidlibPath() const { return ZidlibDir() + "/ZIDLib.dll"; }
  std::string ZidControl() const { return root_ + "/zid.json"; }
  std::string ZidCallLog() const { return root_ + "/zid-calls.log"; }
  // The library's application-data folder and the sync-engine job folder of a user.
  std::string AppDataFolder() const { return Home() + "/AppData/Roaming/Varen/Pelkor"; }
  std::string JobFolder(const std::string& userGuid = "") const {
    return AppDataFolder() + "/" + (userGuid.empty() ? options_.userGuid : userGuid) + "/" +
           kZeroCloudId;
  }
  // The folder the plug-in announces as its cloud folder.
  std::string PluginCloudFolder() const { return root_ + "/cloudfolder"; }

  std::string KevoDir() const { return root_ + "/kevo"; }
  std::string KevoLog() const { return KevoDir() + "/received.log"; }
  std::string KevoSentLog() const { return KevoDir() + "/sent.log"; }
  std::string KevoScript() const { return KevoDir() + "/script.json"; }
  std::string KevoCommands() const { return KevoDir() + "/commands"; }
  std::string KevoState() const { return KevoDir() + "/state.json"; }
  std::string KevoStderr() const { return KevoDir() + "/stderr"; }
  std::string KevoReady() const { return KevoDir() + "/ready"; }
  std::string RuvoDir() const { return root_ + "/ruvo"; }
  std::string RuvoLog() const { return RuvoDir() + "/received.log"; }
  std::string RuvoSentLog() const { return RuvoDir() + "/sent.log"; }
  std::string RuvoScript() const { return RuvoDir() + "/script.json"; }
  std::string RuvoCommands() const { return RuvoDir() + "/commands"; }
  std::string RuvoStderr() const { return RuvoDir() + "/stderr"; }
  std::string RuvoReady() const { return RuvoDir() + "/ready"; }

  // The variables that make a process act on this machine.
  std::map<std::string, std::string> Environment() const {
    return {{"USERPROFILE", Home()},
            {"PELKOR_REGISTRY_ROOT", Registry()},
            {"MORVIX_DIR", morvixDir_},
            {"ZIDLIB_CONTROL", ZidControl()}};
  }
  // This process acts on the machine while the scope lives (the library under test, peer
  // nodes of the messaging test kit, and the simulators the library launches).
  std::unique_ptr<EnvScope> Enter() const { return std::unique_ptr<EnvScope>(new EnvScope(Environment())); }

  // ---- Control files
  void SetKevoSetting(const std::string& key, const std::string& value) {
    options_.kevoSettings[key] = value;
    WriteKevoSettings();
  }
  void SetRuvoSetting(const std::string& key, const std::string& value) {
    options_.ruvoSettings[key] = value;
    WriteRuvoSettings();
  }
  // Reply rules, read by the simulator at every message.
  void SetKevoScript(const std::string& json) { WriteWhole(KevoScript(), json); }
  void SetRuvoScript(const std::string& json) { WriteWhole(RuvoScript(), json); }
  void KevoCommand(const std::string& line) { AppendLine(KevoCommands(), line); }
  void RuvoCommand(const std::string& line) { AppendLine(RuvoCommands(), line); }
  // The identity library's control file; empty: the machine's account with a token answer.
  void WriteZidControl(const std::string& json) {
    if (!json.empty()) {
      WriteWhole(ZidControl(), json);
      return;
    }
    Json::Value v(Json::objectValue);
    v["answer"]["userId"] = options_.userGuid;
    v["answer"]["displayName"] = "Ann";
    v["answer"]["access_token"] = "token-" + options_.userGuid;
    v["answer"]["refresh_token"] = "refresh-" + options_.userGuid;
    v["accounts"][0]["email"] = options_.account;
    v["accounts"][0]["userId"] = options_.userGuid;
    v["call_log"] = ZidCallLog();
    Json::StreamWriterBuilder w;
    WriteWhole(ZidControl(), Json::writeString(w, v));
  }

  std::vector<LoggedMessage> KevoReceived() const { return ReadMessageLog(KevoLog()); }
  std::vector<LoggedMessage> KevoSent() const { return ReadMessageLog(KevoSentLog()); }
  std::vector<LoggedMessage> RuvoReceived() const { return ReadMessageLog(RuvoLog()); }

  // ---- Processes
  // Starts the simulator with the machine's environment; waits until it is registered and
  // listens.
  pid_t StartKevo(const std::vector<std::string>& args = {}) {
    if (kevoPid_ > 0) throw std::runtime_error("kevo_sim already started on " + options_.name);
    unlink(KevoReady().c_str());
    kevoPid_ = Spawn(KevoExecutable(), args, KevoStderr());
    if (!WaitForStart("KEVO", kevoPid_, KevoReady())) {
      throw std::runtime_error("kevo_sim did not start; see " + KevoStderr());
    }
    return kevoPid_;
  }
  pid_t StartRuvo(const std::vector<std::string>& args = {}) {
    if (ruvoPid_ > 0) throw std::runtime_error("ruvo_sim already started on " + options_.name);
    unlink(RuvoReady().c_str());
    ruvoPid_ = Spawn(RuvoExecutable(), args, RuvoStderr());
    if (!WaitForStart("Ruvo", ruvoPid_, RuvoReady())) {
      throw std::runtime_error("ruvo_sim did not start; see " + RuvoStderr());
    }
    return ruvoPid_;
  }
  // A clean stop (the simulator sends its shut-down messages); the exit status, or -1.
  int StopKevo() { return Stop(&kevoPid_, SIGTERM, KevoStderr()); }
  int StopRuvo() { return Stop(&ruvoPid_, SIGTERM, RuvoStderr()); }
  // An end without any message, as a crash.
  void KillKevo() { Stop(&kevoPid_, SIGKILL, KevoStderr()); }
  pid_t KevoPid() const { return kevoPid_; }

  // The pid of a registered simulator of this machine (also one the library launched), 0
  // when none is registered.
  pid_t RegisteredPid(const std::string& appId) const {
    for (const auto& e : Entries()) {
      if (e.first == appId && OnThisMachine(e.second)) return e.second;
    }
    return 0;
  }
  bool WaitForRegistered(const std::string& appId, int timeoutMillis) const {
    return WaitUntil([&] { return RegisteredPid(appId) != 0; }, timeoutMillis);
  }
  // A simulator is listed a little before it listens; this waits until it also listens (for
  // one the library launched: messages sent before that are lost).
  bool WaitForListening(const std::string& appId, int timeoutMillis) const {
    const std::string ready = appId == "KEVO" ? KevoReady() : RuvoReady();
    return WaitUntil(
        [&] { return RegisteredPid(appId) != 0 && access(ready.c_str(), F_OK) == 0; },
        timeoutMillis);
  }

  // Starts a program acting on this machine (its environment, with `extra` on top); standard
  // output and error are appended to outputFile. The caller reaps it.
  pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& outputFile,
                     const std::map<std::string, std::string>& extra = {}) const {
    return Spawn(program, args, outputFile, extra);
  }

  // Stops the simulators started here and any the library launched on this machine.
  void StopAll() {
    StopKevo();
    StopRuvo();
    for (int round = 0; round < 2; ++round) {
      for (const auto& e : Entries()) {
        if ((e.first != "KEVO" && e.first != "Ruvo") || !OnThisMachine(e.second)) continue;
        kill(e.second, round == 0 ? SIGTERM : SIGKILL);
        WaitUntil([&] { return !Alive(e.second); }, 5000);
      }
    }
  }

 private:
  static void Link(const std::string& target, const std::string& link) {
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0) {
      throw std::runtime_error("cannot link " + link + ": " + strerror(errno));
    }
  }

  static void WriteWhole(const std::string& path, const std::string& text) {
    // Renamed into place, so that a simulator never reads half a file.
    const std::string temp = path + ".tmp";
    WriteFile(temp, text);
    if (rename(temp.c_str(), path.c_str()) != 0) {
      throw std::runtime_error("cannot replace " + path);
    }
  }

  static void AppendLine(const std::string& path, const std::string& line) {
    const std::string text = line + "\n";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot append to " + path);
    const ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) throw std::runtime_error("short write to " + path);
  }

  void MakeRendezvous() {
    // Socket paths below it must stay within the 108 bytes of a socket address.
    morvixDir_ = root_ + "/mvx";
    if (morvixDir_.size() > 60) {
      char tmpl[] = "/tmp/mvx-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
      morvixDir_ = tmpl;
      ownMorvixDir_ = true;
    } else if (mkdir(morvixDir_.c_str(), 0700) != 0) {
      throw std::runtime_error("cannot make " + morvixDir_);
    }
    chmod(morvixDir_.c_str(), 0700);
  }

  void WriteSettings(const std::string& path, const std::map<std::string, std::string>& base,
                     const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all = base;
    for (const auto& e : extra) all[e.first] = e.second;
    std::string text;
    for (const auto& e : all) text += e.first + "=" + e.second + "\n";
    WriteWhole(path, text);
  }

  void WriteKevoSettings() {
    WriteSettings(morvixDir_ + "/kevo_sim.conf",
                  {{"roles", options_.kevoRoles},
                   {"cloud", cloud_},
                   {"cloud_folder", PluginCloudFolder()},
                   {"account", options_.account},
                   {"sync_state", options_.syncState},
                   {"log", KevoLog()},
                   {"sent_log", KevoSentLog()},
                   {"script", KevoScript()},
                   {"commands", KevoCommands()},
                   {"state", KevoState()},
                   {"ready_file", KevoReady()},
                   {"poll_ms", std::to_string(options_.pollMs)},
                   {"ready_ms", "1000"}},
                  options_.kevoSettings);
  }

  void WriteRuvoSettings() {
    WriteSettings(morvixDir_ + "/ruvo_sim.conf",
                  {{"log", RuvoLog()},
                   {"sent_log", RuvoSentLog()},
                   {"script", RuvoScript()},
                   {"commands", RuvoCommands()},
                   {"ready_file", RuvoReady()},
                   {"start_kestvane", options_.ruvoStartsKestvane ? "true" : "false"},
                   {"poll_ms", std::to_string(options_.pollMs)},
                   {"ready_ms", "1000"}},
                  options_.ruvoSettings);
  }

  pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& errorFile,
              const std::map<std::string, std::string>& extra = {}) const {
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::map<std::string, std::string> vars = Environment();
    for (const auto& v : extra) vars[v.first] = v.second;
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (vars.count(name) == 0) envText.push_back(entry);
    }
    for (const auto& v : vars) envText.push_back(v.first + "=" + v.second);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + strerror(rc));
    return pid;
  }

  // The simulators' standard error is kept in the machine's folder, which goes with the test;
  // sanitizer reports in it are shown in the test's output.
  static void ShowSanitizerReports(const std::string& errorFile) {
    const std::string text = ReadFile(errorFile);
    if (text.find("Sanitizer") != std::string::npos ||
        text.find("runtime error") != std::string::npos) {
      fprintf(stderr, "---- %s\n%s---- end\n", errorFile.c_str(), text.c_str());
    }
  }

  int Stop(pid_t* pid, int signal, const std::string& errorFile) {
    if (*pid <= 0) return -1;
    kill(*pid, signal);
    int status = 0;
    pid_t done = 0;
    const bool ended = WaitUntil(
        [&] {
          done = waitpid(*pid, &status, WNOHANG);
          return done != 0;
        },
        5000);
    if (!ended) {
      kill(*pid, SIGKILL);
      waitpid(*pid, &status, 0);
    }
    *pid = 0;
    ShowSanitizerReports(errorFile);
    if (done > 0 && WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
  }

  // Registered endpoints of this machine's rendezvous folder: (application id, pid).
  std::vector<std::pair<std::string, pid_t>> Entries() const {
    std::vector<std::pair<std::string, pid_t>> out;
    const std::string dir = morvixDir_ + "/e";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() < 4 || name.compare(name.size() - 3, 3, ".ep") != 0) continue;
      std::ifstream in(dir + "/" + name);
      std::string version, appId, appVersion, pid;
      if (std::getline(in, version) && std::getline(in, appId) && std::getline(in, appVersion) &&
          std::getline(in, pid)) {
        out.emplace_back(appId, static_cast<pid_t>(atoi(pid.c_str())));
      }
    }
    closedir(d);
    return out;
  }

  bool WaitForStart(const std::string& appId, pid_t pid, const std::string& readyFile) {
    bool ended = false;
    WaitUntil(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            return true;
          }
          if (access(readyFile.c_str(), F_OK) != 0) return false;
          for (const auto& e : Entries()) {
            if (e.first == appId && e.second == pid) return true;
          }
          return false;
        },
        20000);
    if (ended) {
      if (appId == "KEVO") kevoPid_ = 0; else ruvoPid_ = 0;
      return false;
    }
    return access(readyFile.c_str(), F_OK) == 0;
  }

  static bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }

  // A process acts on this machine when its environment names this rendezvous folder, which
  // was made for this machine alone; never this test process itself.
  bool OnThisMachine(pid_t pid) const {
    if (pid <= 0 || pid == getpid() || !Alive(pid)) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string env = ss.str();
    const std::string want = "MORVIX_DIR=" + morvixDir_;
    size_t start = 0;
    while (start < env.size()) {
      size_t end = env.find('\0', start);
      if (end == std::string::npos) end = env.size();
      if (env.compare(start, end - start, want) == 0) return true;
      start = end + 1;
    }
    return false;
  }

  Options options_;
  std::string cloud_;
  TempDir dir_;
  std::string root_;
  std::string morvixDir_;
  bool ownMorvixDir_ = false;
  pid_t kevoPid_ = 0;
  pid_t ruvoPid_ = 0;
};

}  // namespace pelkor_test
