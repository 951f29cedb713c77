// bench_sync: the whole system end to end, as a heavy user would meet it. Two simulated
// machines share a cloud directory (as scripts/demo lays them out: the simulated file-sync
// service as a process on each, tools/pelkor_host as the host program). Machine A gets N
// settings files of 4 KB in 100 folders; it marks and uploads them, machine B downloads them,
// then B runs a sync with nothing changed. `cp -r` and `find` of the same tree, timed in the
// same run, are the yardsticks.
//
// Per phase it prints the seconds the host waited for the library, the fixed protocol waits
// that are left out of them (the idle wait after an upload and the task wait before a
// download, both of the plug-in workflow), the ratio to the yardstick and the host's peak
// resident set. At the end the bytes on B are compared with A's and both databases get an
// integrity check.
//
//   bench_sync --files 10000 [--workflow drume|fenwo|both] [--repeat 3] [--keep DIR]
//              [--wrap 'perf record -g -o /tmp/host-{run}.data --']
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "SimMachine.h"
#include "TestSupport.h"

namespace {

namespace fs = boost::filesystem;

const int kFolders = 100;
const size_t kFileBytes = 4096;
// The fixed waits of the plug-in workflow, as the library logs them.
const char kTaskWaitLine[] = "Remote tasks response are still not received, waiting...";
const double kTaskWaitSeconds = 1.0;
const char kIdleWaitLine[] = "Idle state wait failed after upload waitlist exhaustion";
const double kIdleWaitSeconds = 45.0;

struct Options {
  int files = 1000;
  std::vector<std::string> workflows{"drume", "fenwo"};
  int repeat = 3;
  std::string keep;
  // A command put in front of every host run (a profiler, strace); "{run}" stands for the
  // run's number.
  std::string wrap;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A program run to its end: exit status, output, peak resident set, wall time.
struct Run {
  int exitCode = -1;
  std::string output;
  long peakRssKb = 0;
  double seconds = 0;
  pid_t pid = 0;
};

Run Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& outputFile) {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('='))) == 0) envText.push_back(entry);
  }
  for (const auto& v : env) envText.push_back(v.first + "=" + v.second);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argText = args;
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Run run;
  const double start = Now();
  const int rc = posix_spawnp(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + strerror(rc));
  int status = 0;
  struct rusage usage = {};
  while (wait4(run.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = Now() - start;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakRssKb = usage.ru_maxrss;
  run.output = pelkor_test::ReadFile(outputFile);
  return run;
}

// The value printed after "prefix" on a line of the output, or -1.
double Printed(const std::string& output, const std::string& prefix) {
  const size_t at = output.find(prefix);
  if (at == std::string::npos) return -1;
  return atof(output.c_str() + at + prefix.size());
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The regular files below a folder, "/"-joined relative paths.
void FilesBelow(const std::string& dir, const std::string& prefix,
                std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) FilesBelow(dir + "/" + name, prefix + name + "/", out);
    if (S_ISREG(st.st_mode)) out->push_back(prefix + name);
  }
  closedir(d);
}

size_t CountFiles(const std::string& dir) {
  std::vector<std::string> files;
  FilesBelow(dir, "", &files);
  return files.size();
}

void Generate(const std::string& folder, int files) {
  std::string bytes(kFileBytes, '\0');
  unsigned state = 12345;
  for (int i = 0; i < files; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/d%03d/preset-%06d.txt", i % kFolders, i);
    for (char& c : bytes) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>('a' + (state >> 16) % 26);
    }
    pelkor_test::WriteFile(folder + name, bytes);
  }
}

std::string IntegrityCheck(const std::string& dbFile) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!result.empty()) result += "; ";
        result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
      sqlite3_finalize(stmt);
    }
  }
  sqlite3_close(db);
  return result;
}

struct Phase {
  std::string name;
  double seconds = 0;      // waited for by the host, fixed waits left out
  double fixedWaits = 0;   // left out
  double yardstick = 0;
  const char* yardstickName = "";
  long peakRssKb = 0;
};

class Bench {
 public:
  Bench(const Options& options, const std::string& workflow)
      : options_(options), workflow_(workflow) {}

  int RunAll();

 private:
  pelkor_test::SimMachine::Options MachineOptions(const std::string& name) const {
    pelkor_test::SimMachine::Options o;
    o.name = name;
    o.kevoRoles = workflow_ == "drume" ? "engine" : "plugin";
    o.pollMs = 50;
    // The benchmark reads no message log of the simulators.
    o.kevoSettings["log"] = "";
    o.kevoSettings["sent_log"] = "";
    return o;
  }

  std::map<std::string, std::string> HostEnvironment(const pelkor_test::SimMachine& m) const {
    auto env = m.Environment();
    env["TMPDIR"] = m.Root() + "/tmp";
    return env;
  }

  std::string Folder(const pelkor_test::SimMachine& m) const {
    return m.Root() + "/settings/Presets";
  }

  // One pelkor_host run on a machine; the fixed waits it made are read from the library's log.
  Run Host(const pelkor_test::SimMachine& m, const std::vector<std::string>& extra,
           double* fixedWaits) {
    std::vector<std::string> args{PELKOR_HOST_PROGRAM, "--workflow", workflow_, "--account",
                                  m.options().account, "--prefs", m.Prefs(), "--folder",
                                  Folder(m), "--timeout", "3600", "--quiet", "--timing"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string number = std::to_string(++runs_);
    if (!options_.wrap.empty()) {
      std::vector<std::string> wrapped;
      std::istringstream words(options_.wrap);
      for (std::string word; words >> word;) {
        const size_t at = word.find("{run}");
        if (at != std::string::npos) word.replace(at, 5, number);
        wrapped.push_back(word);
      }
      args.insert(args.begin(), wrapped.begin(), wrapped.end());
    }
    Run run = Spawn(args, HostEnvironment(m), m.Root() + "/host-" + number + ".out");
    if (fixedWaits != nullptr) *fixedWaits = FixedWaits(m, run.pid);
    return run;
  }

  double FixedWaits(const pelkor_test::SimMachine& m, pid_t pid) const {
    const std::string logDir = m.Root() + "/tmp/Pelkor";
    const std::string suffix = "." + std::to_string(pid);
    double seconds = 0;
    boost::system::error_code ec;
    for (fs::directory_iterator it(logDir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() < suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      const std::string text = pelkor_test::ReadFile(it->path().string());
      seconds += kTaskWaitSeconds * CountOf(text, kTaskWaitLine);
      seconds += kIdleWaitSeconds * CountOf(text, kIdleWaitLine);
    }
    return seconds;
  }

  void Require(const Run& run, const std::string& what, const std::string& expected = "") {
    if (run.exitCode != 0 ||
        (!expected.empty() && run.output.find(expected) == std::string::npos)) {
      throw std::runtime_error(what + " failed (exit " + std::to_string(run.exitCode) +
                               "):\n" + run.output);
    }
  }

  void Yardsticks(const std::string& tree) {
    std::vector<double> copies, finds;
    const std::string scratch = tree + "-copy";
    for (int i = 0; i < options_.repeat; ++i) {
      fs::remove_all(scratch);
      Run cp = Spawn({"/bin/cp", "-r", tree, scratch}, {}, tree + "-cp.out");
      if (cp.exitCode != 0) throw std::runtime_error("cp -r failed: " + cp.output);
      copies.push_back(cp.seconds);
      Run find = Spawn({"/usr/bin/find", tree}, {}, "/dev/null");
      if (find.exitCode != 0) throw std::runtime_error("find failed");
      finds.push_back(find.seconds);
    }
    fs::remove_all(scratch);
    copySeconds_ = Median(copies);
    findSeconds_ = Median(finds);
  }

  void Add(const std::string& name, const Run& run, const std::string& timingLine, double fixed,
           bool byCopy) {
    Phase p;
    p.name = name;
    p.seconds = Printed(run.output, timingLine) - fixed;
    p.fixedWaits = fixed;
    p.yardstick = byCopy ? copySeconds_ : findSeconds_;
    p.yardstickName = byCopy ? "cp -r" : "find";
    p.peakRssKb = run.peakRssKb;
    phases_.push_back(p);
  }

  void Print(const std::string& integrityA, const std::string& integrityB, double carried) const;

  Options options_;
  std::string workflow_;
  int runs_ = 0;
  double copySeconds_ = 0;
  double findSeconds_ = 0;
  std::vector<Phase> phases_;
};

int Bench::RunAll() {
  pelkor_test::TempDir cloud;
  pelkor_test::SimMachine a(cloud.path(), MachineOptions("a"));
  pelkor_test::SimMachine b(cloud.path(), MachineOptions("b"));
  for (const pelkor_test::SimMachine* m : {&a, &b}) {
    // Warnings too: the library logs each fixed wait it makes as one.
    std::ofstream(m->Registry() + "/Software/Varen/Pelkor/1.reg", std::ios::app)
        << "LogLevel=sz:3\n";
    fs::create_directories(m->Root() + "/tmp");
    fs::create_directories(Folder(*m));
  }
  a.StartKevo();
  b.StartKevo();

  const std::string n = std::to_string(options_.files);
  Generate(Folder(a), options_.files);
  Yardsticks(Folder(a));

  if (workflow_ == "drume") {
    // B's sync engine mirrors what A uploads once B's library has set up its job.
    Require(Host(b, {"--direction", "to-local"}, nullptr), "setting up B's job");
  }

  double fixed = 0;
  Run upload = Host(a, {"--direction", "to-remote", "--upload-tree"}, &fixed);
  Require(upload, "A's upload", "uploaded: " + n + "\n");
  Add("mark", upload, "timing: mark ", 0, true);
  Add("upload", upload, "timing: sync ", fixed, true);

  // The service carries the files to B's cloud folder; not the library's time.
  const std::string arrived =
      (workflow_ == "drume" ? b.JobFolder() + "/AppSettings" : b.PluginCloudFolder()) +
      "/CVTX/19/Presets/Presets/Presets";
  const double carryStart = Now();
  if (!pelkor_test::WaitUntil(
          [&] { return CountFiles(arrived) >= static_cast<size_t>(options_.files); },
          3600 * 1000)) {
    throw std::runtime_error("the files did not arrive on B");
  }
  const double carried = Now() - carryStart;

  Run download = Host(b, {"--direction", "to-local"}, &fixed);
  Require(download, "B's download", "added or updated locally: " + n + "\n");
  Add("download", download, "timing: sync ", fixed, true);

  // The phase is short, so a busy machine sways it most: it runs as often as the yardsticks
  // and the run of median time counts.
  std::vector<std::pair<double, Run>> unchanged;
  for (int i = 0; i < options_.repeat; ++i) {
    Run run = Host(b, {"--direction", "remote-then-local"}, &fixed);
    Require(run, "B's sync with nothing changed", "added or updated locally: 0\n");
    unchanged.emplace_back(Printed(run.output, "timing: sync ") - fixed, run);
  }
  std::sort(unchanged.begin(), unchanged.end(),
            [](const auto& l, const auto& r) { return l.first < r.first; });
  const Run& middle = unchanged[unchanged.size() / 2].second;
  Add("no-change sync", middle, "timing: sync ", FixedWaits(b, middle.pid), false);

  std::vector<std::string> files;
  FilesBelow(Folder(a), "", &files);
  for (const std::string& f : files) {
    if (pelkor_test::ReadFile(Folder(a) + "/" + f) != pelkor_test::ReadFile(Folder(b) + "/" + f)) {
      throw std::runtime_error("B's copy differs: " + f);
    }
  }
  const std::string dbFile = "/PelkorDB/PelkorLibrary.db";
  Print(IntegrityCheck(a.Prefs() + dbFile), IntegrityCheck(b.Prefs() + dbFile), carried);

  if (!options_.keep.empty()) {
    const std::string target = options_.keep + "/" + workflow_ + "-" + n;
    fs::create_directories(target);
    for (const pelkor_test::SimMachine* m : {&a, &b}) {
      const std::string command = "cp -a '" + m->Root() + "' '" + target + "/'";
      if (system(command.c_str()) != 0) fprintf(stderr, "could not keep %s\n", m->Root().c_str());
    }
  }
  return 0;
}

void Bench::Print(const std::string& integrityA, const std::string& integrityB,
                  double carried) const {
  printf("\n%s workflow: %d files of %zu bytes in %d folders\n",
         workflow_ == "drume" ? "sync-engine" : "plug-in", options_.files, kFileBytes, kFolders);
  printf("yardsticks (median of %d): cp -r %.3f s, find %.3f s\n", options_.repeat, copySeconds_,
         findSeconds_);
  printf("%-16s %10s %12s %18s %14s\n", "phase", "seconds", "fixed waits", "ratio",
         "host peak RSS");
  double markUpload = 0;
  long markUploadRss = 0;
  for (const Phase& p : phases_) {
    char ratio[64];
    snprintf(ratio, sizeof ratio, "%.1fx %s", p.seconds / p.yardstick, p.yardstickName);
    printf("%-16s %10.3f %11.0fs %18s %11.1f MB\n", p.name.c_str(), p.seconds, p.fixedWaits,
           ratio, p.peakRssKb / 1024.0);
    if (p.name == "mark" || p.name == "upload") {
      markUpload += p.seconds;
      markUploadRss = std::max(markUploadRss, p.peakRssKb);
    }
  }
  char ratio[64];
  snprintf(ratio, sizeof ratio, "%.1fx cp -r", markUpload / copySeconds_);
  printf("%-16s %10.3f %12s %18s %11.1f MB\n", "mark + upload", markUpload, "", ratio,
         markUploadRss / 1024.0);
  printf("service carrying the files to B: %.3f s\n", carried);
  printf("integrity check: A %s, B %s\n", integrityA.c_str(), integrityB.c_str());
  fflush(stdout);
}

void Usage(FILE* out) {
  fprintf(out,
          "usage: bench_sync [--files N] [--workflow drume|fenwo|both] [--repeat N] "
          "[--keep DIR]\n"
          "  --files N      settings files of 4 KB in 100 folders (1000)\n"
          "  --workflow W   drume (the sync engine), fenwo (the plug-in) or both (both)\n"
          "  --repeat N     runs of each yardstick and of the no-change sync, the median counts (3)\n"
          "  --keep DIR     copy both machines (logs, databases, folders) into DIR\n"
          "  --wrap CMD     put CMD in front of every host run; {run} stands for its number\n"
          "                 (the resident set and the fixed waits are then the wrapper's)\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage(stderr);
        exit(2);
      }
      return argv[++i];
    };
    if (arg == "--files") {
      o.files = atoi(value().c_str());
    } else if (arg == "--workflow") {
      const std::string w = value();
      if (w == "both") {
        o.workflows = {"drume", "fenwo"};
      } else if (w == "drume" || w == "fenwo") {
        o.workflows = {w};
      } else {
        Usage(stderr);
        return 2;
      }
    } else if (arg == "--repeat") {
      o.repeat = std::max(1, atoi(value().c_str()));
    } else if (arg == "--keep") {
      o.keep = value();
    } else if (arg == "--wrap") {
      o.wrap = value();
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (o.files <= 0) {
    Usage(stderr);
    return 2;
  }
  try {
    for (const std::string& w : o.workflows) {
      Bench bench(o, w);
      bench.RunAll();
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "bench_sync: %s\n", e.what());
    return 1;
  }
  return 0;
}
