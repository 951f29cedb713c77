// What the benchmarks share: one simulated machine (its own home, registry, preferences folder
// with a real database, job and cloud folder, and a store with one enabled sync path), its
// settings files on disk, and the process's peak resident set.
#pragma once

#include <sqlite3.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>

#include "PelkorFileUtils.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Manager.h"
#include "TestSupport.h"

namespace pelkor_bench {

// The settings-library sizes: a handful of presets up to a large user's collection.
inline void FileCounts(benchmark::internal::Benchmark* b) {
  for (int n : {10, 100, 1000, 5000}) b->Arg(n);
}

// The same sizes for work that waits for the disk: wall time (the waits are not CPU time),
// in milliseconds.
inline void DiskWork(benchmark::internal::Benchmark* b) {
  FileCounts(b);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The sizes of DiskWork, each run without (0) and with (1) a lever.
inline void WithAndWithout(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10, 100, 1000, 5000}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);
}

// ---- resident set -----------------------------------------------------------------------

// Starts a new peak: the kernel's high-water mark of this process goes back to the present
// resident set, so the peak read after a benchmark is that benchmark's own.
inline void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

inline int64_t PeakRssKb() {
  struct rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline int64_t CurrentRssKb() {
  long pages = 0;
  long resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Peak resident set during one benchmark run, and how far it rose above the resident set the
// run started with (what the measured work held at its largest).
class PeakRss {
 public:
  PeakRss() {
    ResetPeakRss();
    start_ = CurrentRssKb();
  }
  void Report(benchmark::State& state) const {
    int64_t peak = PeakRssKb();
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
    state.counters["rss_rise_kb"] = static_cast<double>(peak > start_ ? peak - start_ : 0);
  }

 private:
  int64_t start_ = 0;
};

// ---- one machine --------------------------------------------------------------------------

inline std::string Native(std::string path) {
  if (path.compare(0, 4, "\\\\?\\") == 0) path.erase(0, 4);
  boost::algorithm::replace_all(path, "\\", "/");
  return path;
}

// A manager without peers on a fresh database, with the store "Presets" of product "CVTX" 19
// open and its collection "Brushes" synced between localRoot and "brushes". The sync-engine
// workflow by default; the plug-in workflow (drume false) with the plug-in shown as ready.
class Machine {
 public:
  pelkor_test::TempDir root;
  pelkor_test::ScopedEnv home{"USERPROFILE", root / "home"};
  pelkor_test::ScopedEnv registry{"PELKOR_REGISTRY_ROOT", root / "registry"};
  pelkor_test::ScopedEnv tmp{"TMPDIR", root.path()};
  const std::string prefs = root / "prefs";
  const std::string job = root / "job";
  const std::string cloud = root / "job" + "\\AppSettings";
  const std::string localRoot = root / "local/brushes";
  const varen_pelkor::Pelkor_StoreKey key{"CVTX", "19", "Presets"};
  const std::string collection = "Brushes";
  const std::string account = "user@example";
  varen_pelkor::Pelkor_Manager manager;
  varen_pelkor::Pelkor_Store* store = nullptr;

  explicit Machine(bool drume = true) {
    if (manager.InitStandalone("CVTX", "19.0", "User@Example", prefs, drume) < 0) {
      throw std::runtime_error("the database did not open");
    }
    manager.SetDrumeFolder(job);
    manager.SetCloudFolderPath(cloud);
    manager.SetUserGuid("guid-1");
    // A host that wants every file synced; no other callback is set.
    Pelkor_CallbackTable table = {};
    table.needSyncing = [](Pelkor_StoreHandle, int, int, const char*, const char*, void*) {
      return true;
    };
    manager.SetCallbacks(table, false);
    if (!drume) {
      // The plug-in is online with file sync on and serves this account.
      manager.SetKestvaneRunning(true, true);
      manager.SetKestvaneVarenId(account);
    }
    if (manager.OpenStore("CVTX", "19.0", "Presets", false, &store) != 0 || store == nullptr) {
      throw std::runtime_error("the store did not open");
    }
    if (manager.EnableSyncPath(key, collection, localRoot, "brushes", true) != 0) {
      throw std::runtime_error("the sync path was refused");
    }
    boost::filesystem::create_directories(Native(StoreFolder()));
  }

  varen_pelkor::Pelkor_DBManager* db() { return manager.GetDBManager(); }

  // File i's name below the collection: presets spread over folders of 100.
  static std::string Name(int i) {
    char name[64];
    snprintf(name, sizeof name, "set%02d\\preset%05d.prf", i / 100, i);
    return name;
  }
  std::string StoreFolder() const { return cloud + "\\CVTX\\19\\Presets"; }
  std::string Relative(int i) const { return "brushes\\" + Name(i); }
  std::string LocalFile(int i) const { return localRoot + "\\" + Name(i); }
  std::string CloudFile(int i) const { return StoreFolder() + "\\Brushes\\brushes\\" + Name(i); }

  // A settings file of a few hundred bytes.
  static void Write(const std::string& path, int i) {
    pelkor_test::WriteFile(Native(path), "<preset id=\"" + std::to_string(i) + "\">" +
                                             std::string(200, 'p') + "</preset>\n");
  }
  void WriteLocalFiles(int count) {
    for (int i = 0; i < count; ++i) Write(LocalFile(i), i);
  }
  void WriteCloudFiles(int count) {
    for (int i = 0; i < count; ++i) Write(CloudFile(i), i);
  }

  // The record of file i as the library keys it.
  varen_pelkor::Pelkor_SyncFile Record(int i, int state = Pelkor_AssetState_None) const {
    varen_pelkor::Pelkor_SyncFile r;
    r.VarenId = account;
    r.AppId = key.appId;
    r.AppVersion = key.appVersion;
    r.StoreName = key.storeName;
    r.CollectionName = collection;
    r.RelativePath = Relative(i);
    r.LocalPath = LocalFile(i);
    r.CloudName = varen_pelkor::kDefaultCloudName;
    r.SyncState = state;
    return r;
  }

  // Files 0..count-1 marked for upload, as a host marks them; each file an item of group when
  // one is given.
  void MarkAll(int count, varen_pelkor::Pelkor_DBManager::Group* group = nullptr) {
    for (int i = 0; i < count; ++i) {
      if (manager.PutFile(key, collection, LocalFile(i), Relative(i)) != 0) {
        throw std::runtime_error("PutFile failed for " + LocalFile(i));
      }
      if (group != nullptr) group->ItemDone(static_cast<size_t>(i));
    }
  }

  // Files 0..count-1 on both sides with one date and a synced local row: the state after a
  // run that brought everything down.
  void SyncAll(int count) {
    WriteCloudFiles(count);
    WriteLocalFiles(count);
    for (int i = 0; i < count; ++i) {
      boost::filesystem::last_write_time(Native(LocalFile(i)),
                                         boost::filesystem::last_write_time(Native(CloudFile(i))));
      varen_pelkor::Pelkor_SyncFile row = Record(i);
      varen_pelkor::Pelkor_FileUtility::GetLastModifiedDate(CloudFile(i), row.LastModifiedDate);
      row.OperationDate = varen_pelkor::Pelkor_FileUtility::GetCurrentDate();
      if (db()->AddLocalFile(row) != 0) throw std::runtime_error("AddLocalFile failed");
    }
  }

  // Empties the remote-file table through a second connection, as if no scan had run.
  void ForgetRemoteRows() {
    sqlite3* conn = nullptr;
    std::string file = Native(manager.GetDBFilePath());
    if (sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(conn, "DELETE FROM RemoteFileTable", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      sqlite3_close(conn);
      throw std::runtime_error("the remote-file table could not be emptied");
    }
    sqlite3_close(conn);
  }
};

// One machine kept for the runs of one benchmark at one size: Google Benchmark calls a
// benchmark function more than once (an estimate, then the measured run), and laying out
// thousands of files with their rows is far slower than what is measured. One machine at a
// time, so the environment always names the live one.
inline Machine& Cached(const std::string& name, int count,
                       const std::function<void(Machine&, int)>& prepare, bool drume = true) {
  static std::unique_ptr<Machine> machine;
  static std::string kept;
  std::string wanted = name + "/" + std::to_string(count);
  if (!machine || kept != wanted) {
    machine.reset();
    machine.reset(new Machine(drume));
    prepare(*machine, count);
    kept = wanted;
  }
  return *machine;
}

}  // namespace pelkor_bench
