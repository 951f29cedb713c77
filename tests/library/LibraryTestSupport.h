// For the suites that use the shared library as a host does: a machine of its own (temp
// folder, registry root with the log level, rendezvous folder, home, preferences), and a child
// process started with that machine's environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "TestSupport.h"

extern char** environ;

namespace library_test {

class HostMachine {
 public:
  HostMachine() {
    // Socket addresses below the rendezvous folder must stay short: directly under /tmp.
    char tmpl[] = "/tmp/pl-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const std::string& d : {Temp(), Home(), Prefs(), HostLogs()}) {
      boost::filesystem::create_directories(d);
    }
    if (mkdir(Rendezvous().c_str(), 0700) != 0) throw std::runtime_error("mkdir failed");
    pelkor_test::WriteFile(Registry() + "/Software/Varen/Pelkor/1.reg", "LogLevel=sz:4\n");
  }
  ~HostMachine() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(root_, ec);
  }
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  const std::string& Root() const { return root_; }
  std::string Temp() const { return root_ + "/t"; }
  std::string Registry() const { return root_ + "/r"; }
  std::string Rendezvous() const { return root_ + "/d"; }
  std::string Home() const { return root_ + "/home"; }
  std::string Prefs() const { return root_ + "/prefs"; }
  std::string HostLogs() const { return root_ + "/hostlogs"; }
  // Where the library writes its log files on this machine.
  std::string LibraryLogs() const { return Temp() + "/Pelkor"; }

  std::map<std::string, std::string> Environment() const {
    return {{"TMPDIR", Temp()},
            {"PELKOR_REGISTRY_ROOT", Registry()},
            {"MORVIX_DIR", Rendezvous()},
            {"HOME", Home()},
            {"USERPROFILE", Home()}};
  }

 private:
  std::string root_;
};

struct ChildRun {
  pid_t pid = 0;
  bool ended = false;
  int exitCode = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Runs a program with the machine's environment; its standard output and error are kept apart.
inline ChildRun RunChild(const HostMachine& machine, const std::string& program,
                         const std::vector<std::string>& args) {
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const std::map<std::string, std::string> vars = machine.Environment();
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (vars.count(entry.substr(0, entry.find('='))) == 0) envText.push_back(entry);
  }
  for (const auto& v : vars) envText.push_back(v.first + "=" + v.second);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  const std::string outFile = machine.Root() + "/stdout";
  const std::string errFile = machine.Root() + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + strerror(rc));

  ChildRun run;
  run.pid = pid;
  int status = 0;
  // A generous deadline: the child only connects and disconnects, but the machine may be busy.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(run.ended = waitpid(pid, &status, WNOHANG) == pid) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.exitCode = 128 + WTERMSIG(status);
  run.out = pelkor_test::ReadFile(outFile);
  run.err = pelkor_test::ReadFile(errFile);
  return run;
}

// The files directly in a folder: name -> content.
inline std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!boost::filesystem::is_directory(folder)) return files;
  for (const auto& e : boost::filesystem::directory_iterator(folder)) {
    files[e.path().filename().string()] = boost::filesystem::is_regular_file(e.symlink_status())
                                              ? pelkor_test::ReadFile(e.path().string())
                                              : std::string("(not a file)");
  }
  return files;
}

}  // namespace library_test
