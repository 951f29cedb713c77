// A manager with a real database, a cloud folder and a store with one enabled sync path, and a
// small host that records every callback. Step lengths are shortened; counts stay as they are.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <glog/logging.h>

#include "PelkorFileUtils.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "TestSupport.h"
#include "pelkor_os/Os.h"

namespace pelkor_test {

// Records what the library tells the host, on whichever thread it calls.
class RecordingHost {
 public:
  struct Completion {
    void* store = nullptr;
    std::vector<std::string> added, removed, uploaded, remoteRemoved;
  };
  struct Error {
    void* store = nullptr;
    int code = 0;
    std::vector<std::string> texts;
  };
  struct Progress {
    int phase;
    uint64_t total;
    uint64_t complete;
  };
  struct Question {
    int phase;
    int isDeletion;
    std::string localPath;
  };

  // Answers given to the conflict question in turn; 2 (the preset) once they run out.
  std::vector<int> answers;
  std::function<bool(int phase, int isDeletion, const std::string& local)> needSyncing =
      [](int, int, const std::string&) { return true; };
  std::function<void(const Completion&)> onCompletion;
  std::function<void(const Error&)> onError;
  std::function<void(int phase, uint64_t complete)> onProgress;

  Pelkor_CallbackTable Table() {
    Pelkor_CallbackTable t = {};
    t.completion = &RecordingHost::CompletionCb;
    t.completionUserData = this;
    t.error = &RecordingHost::ErrorCb;
    t.errorUserData = this;
    t.remoteChange = &RecordingHost::RemoteChangeCb;
    t.remoteChangeUserData = this;
    t.conflict = &RecordingHost::ConflictCb;
    t.conflictUserData = this;
    t.progress = &RecordingHost::ProgressCb;
    t.progressUserData = this;
    t.needSyncing = &RecordingHost::NeedSyncingCb;
    t.needSyncingUserData = this;
    return t;
  }

  // Waits until count run ends were reported (a completion or an error callback each).
  bool WaitForEnds(size_t count, int seconds = 5) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds),
                        [&] { return completions_.size() + errors_.size() >= count; });
  }
  std::vector<Completion> Completions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }
  std::vector<Error> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<Progress> ProgressReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  std::vector<Question> Questions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return questions_;
  }
  std::vector<std::string> RemoteChanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return remoteChanges_;
  }

 private:
  static std::vector<std::string> List(const Pelkor_PathList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count; ++i) out.push_back(list.paths[i]);
    return out;
  }
  static void CompletionCb(Pelkor_StoreHandle store, const Pelkor_CompletionInfo* info, void* u) {
    auto* self = static_cast<RecordingHost*>(u);
    Completion c;
    c.store = store;
    c.added = List(info->addedOrUpdatedLocally);
    c.removed = List(info->removedLocally);
    c.uploaded = List(info->uploaded);
    c.remoteRemoved = List(info->removedRemotely);
    if (self->onCompletion) self->onCompletion(c);
    // Recorded and announced under the lock, and last: a test that sees the end may destroy
    // this host at once, so nothing of it may be touched afterwards.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->completions_.push_back(c);
    self->cv_.notify_all();
  }
  static void ErrorCb(Pelkor_StoreHandle store, int code, char** texts, int count, void* u) {
    auto* self = static_cast<RecordingHost*>(u);
    Error e;
    e.store = store;
    e.code = code;
    for (int i = 0; i < count; ++i) e.texts.push_back(texts[i]);
    if (self->onError) self->onError(e);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->errors_.push_back(e);
    self->cv_.notify_all();
  }
  static void RemoteChangeCb(const char* app, const char* version, const char* store, void* u) {
    auto* self = static_cast<RecordingHost*>(u);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->remoteChanges_.push_back(std::string(app) + "/" + version + "/" + store);
  }
  static void ConflictCb(Pelkor_StoreHandle, int phase, int isDeletion,
                         const Pelkor_ConflictInfo* info, int* choice, void* u) {
    auto* self = static_cast<RecordingHost*>(u);
    std::lock_guard<std::mutex> lock(self->mutex_);
    size_t n = self->questions_.size();
    self->questions_.push_back({phase, isDeletion, info->localPath});
    if (n < self->answers.size()) *choice = self->answers[n];
  }
  static void ProgressCb(Pelkor_StoreHandle, int phase, uint64_t total, uint64_t complete,
                         void* u) {
    auto* self = static_cast<RecordingHost*>(u);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->progress_.push_back({phase, total, complete});
    }
    if (self->onProgress) self->onProgress(phase, complete);
  }
  static bool NeedSyncingCb(Pelkor_StoreHandle, int phase, int isDeletion, const char* local,
                            const char*, void* u) {
    return static_cast<RecordingHost*>(u)->needSyncing(phase, isDeletion, local);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Completion> completions_;
  std::vector<Error> errors_;
  std::vector<Progress> progress_;
  std::vector<Question> questions_;
  std::vector<std::string> remoteChanges_;
};

// A path as the library writes it ("\" separators, perhaps the long-path prefix), in POSIX form:
// what the file system takes and what the host's callbacks receive.
inline std::string Native(std::string path) {
  if (path.compare(0, 4, "\\\\?\\") == 0) path.erase(0, 4);
  boost::algorithm::replace_all(path, "\\", "/");
  return path;
}

inline bool FileExists(const std::string& path) {
  return boost::filesystem::exists(Native(path));
}

// Moves a file's modification time by whole seconds (dates compare to the second).
inline void ShiftTime(const std::string& path, int seconds) {
  boost::filesystem::path p(Native(path));
  boost::filesystem::last_write_time(p, boost::filesystem::last_write_time(p) + seconds);
}

inline void SetTime(const std::string& path, const std::string& from) {
  boost::filesystem::last_write_time(Native(path),
                                     boost::filesystem::last_write_time(Native(from)));
}

class SyncFixture : public ::testing::Test {
 protected:
  TempDir root_;
  ScopedEnv home_{"USERPROFILE", root_ / "home"};
  ScopedEnv registry_{"PELKOR_REGISTRY_ROOT", root_ / "registry"};
  ScopedEnv tmp_{"TMPDIR", root_.path()};
  std::string prefs_ = root_ / "prefs";
  std::string job_ = root_ / "job";
  std::string cloud_ = root_ / "job" + "\\AppSettings";
  std::string localRoot_ = root_ / "local/brushes";
  std::unique_ptr<varen_pelkor::Pelkor_Manager> manager_;
  RecordingHost host_;
  varen_pelkor::Pelkor_Store* store_ = nullptr;
  const varen_pelkor::Pelkor_StoreKey key_{"CVTX", "19", "Presets"};
  const std::string account_ = "user@example";

  // The Drume workflow by default: no plug-in handshake before the download leg.
  virtual bool Drume() const { return true; }
  virtual int StepMs() const { return 2; }

  void SetUp() override {
    varen_os::ClearFaults();
    if (getenv("PELKOR_TEST_LOG") != nullptr) {
      // Debugging aid: every line at information level on standard error.
      WriteFile(root_ / "registry/Software/Varen/Pelkor/1.reg", "LogLevel=sz:4\n");
      varen_pelkor::Pelkor_Logger::CreateInstance("CVTX", "19.0");
      FLAGS_logtostderr = true;
    }
    manager_.reset(new varen_pelkor::Pelkor_Manager());
    varen_pelkor::Pelkor_Timing timing;
    timing.secondStepMs = StepMs();
    timing.shortStepMs = 1;
    manager_->SetTiming(timing);
    ASSERT_LE(0, manager_->InitStandalone("CVTX", "19.0", "User@Example", prefs_, Drume()));
    manager_->SetDrumeFolder(job_);
    manager_->SetCloudFolderPath(cloud_);
    manager_->SetUserGuid("guid-1");
    manager_->SetCallbacks(host_.Table(), false);
    store_ = Open("Presets");
    ASSERT_EQ(0, manager_->EnableSyncPath(key_, "Brushes", localRoot_, "brushes", true));
    boost::filesystem::create_directories(Native(StoreFolder()));
  }

  void TearDown() override {
    if (manager_) manager_->StopSync();
    // The manager joins its sync thread, which may still be inside a callback of the host:
    // it goes before the host does.
    manager_.reset();
    varen_os::ClearFaults();
    if (getenv("PELKOR_TEST_LOG") != nullptr) {
      varen_pelkor::Pelkor_Logger::DestroyInstance();
    }
  }

  varen_pelkor::Pelkor_Store* Open(const std::string& name) {
    varen_pelkor::Pelkor_Store* handle = nullptr;
    EXPECT_EQ(0, manager_->OpenStore("CVTX", "19.0", name, false, &handle));
    return handle;
  }

  // The plug-in is online, file sync is on and it serves this account.
  void PluginReady() {
    manager_->SetKestvaneRunning(true, true);
    manager_->SetKestvaneVarenId(account_);
  }

  std::string StoreFolder() const { return cloud_ + "\\CVTX\\19\\Presets"; }
  std::string CloudFile(const std::string& name) const {
    return StoreFolder() + "\\Brushes\\brushes\\" + name;
  }
  // Below a host's folder the host joins with "\\", as the library does.
  std::string LocalFile(const std::string& name) const { return localRoot_ + "\\" + name; }

  varen_pelkor::Pelkor_SyncFile Record(const std::string& name, int state = 0) const {
    varen_pelkor::Pelkor_SyncFile r;
    r.VarenId = account_;
    r.AppId = "CVTX";
    r.AppVersion = "19";
    r.StoreName = "Presets";
    r.CollectionName = "Brushes";
    r.RelativePath = "brushes\\" + name;
    r.CloudName = varen_pelkor::kDefaultCloudName;
    r.SyncState = state;
    return r;
  }

  // A local file marked for upload.
  std::string Mark(const std::string& name, const std::string& content = "local") {
    WriteFile(Native(LocalFile(name)), content);
    EXPECT_EQ(0, manager_->PutFile(key_, "Brushes", LocalFile(name), "brushes\\" + name));
    return LocalFile(name);
  }

  // A file both sides have, recorded as synced (the state after a download).
  void Synced(const std::string& name, const std::string& content = "same") {
    WriteFile(Native(CloudFile(name)), content);
    WriteFile(Native(LocalFile(name)), content);
    SetTime(LocalFile(name), CloudFile(name));
    varen_pelkor::Pelkor_SyncFile row = Record(name);
    row.LocalPath = LocalFile(name);
    ASSERT_EQ(0, varen_pelkor::Pelkor_FileUtility::GetLastModifiedDate(CloudFile(name),
                                                                         row.LastModifiedDate));
    row.OperationDate = varen_pelkor::Pelkor_FileUtility::GetCurrentDate();
    ASSERT_EQ(0, db()->AddLocalFile(row));
  }

  // A pending remote-file row, as the scan or the plug-in would leave it.
  void RemoteRow(const std::string& name, int state) {
    varen_pelkor::Pelkor_SyncFile row = Record(name, state);
    row.SessionId = "session-" + name;
    row.OperationDate = varen_pelkor::Pelkor_FileUtility::GetCurrentDate();
    if (FileExists(CloudFile(name))) {
      varen_pelkor::Pelkor_FileUtility::GetLastModifiedDate(CloudFile(name), row.LastModifiedDate);
    }
    ASSERT_EQ(0, db()->AddRemoteFile(row));
  }

  varen_pelkor::Pelkor_DBManager* db() { return manager_->GetDBManager(); }

  std::vector<varen_pelkor::Pelkor_SyncFile> RemoteRows() {
    std::vector<varen_pelkor::Pelkor_SyncFile> rows;
    db()->GetRemoteFileList(account_, varen_pelkor::kDefaultCloudName, key_, rows);
    return rows;
  }

  // The local row of a file: its state, or -1 when there is none.
  int LocalState(const std::string& name) {
    varen_pelkor::Pelkor_SyncFile row;
    if (db()->GetLocalFileByRemotePath(Record(name), row) != 0) return -1;
    return row.SyncState;
  }

  // Polls until the condition holds, as long as a loaded machine may take: 30 seconds at most.
  static bool WaitLong(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Polls until the condition holds, at most two seconds.
  static bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
  }
};

// The Fenwo workflow: the plug-in does the transfers and confirms them.
class FenwoSyncFixture : public SyncFixture {
 protected:
  bool Drume() const override { return false; }
};

}  // namespace pelkor_test
