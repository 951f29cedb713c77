// A host of the library for whole-system tests: it keeps a folder of settings files in step
// through the exported functions only, and records what the callbacks reported. And the
// fixture of two simulated machines that such hosts sync between.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pelkor/Pelkor.h>

#include "Pelkor_Timing.h"
#include "SimMachine.h"

namespace e2e_test {

struct RunResult {
  bool ended = false;
  int errorCode = 0;
  std::vector<std::string> errorTexts;
  std::vector<std::string> addedLocally, removedLocally, uploaded, removedRemotely;
};

struct Conflict {
  int phase = -1;
  int isDeletion = -1;
  std::string localPath, cloudPath;
};

// What the need-syncing callback was asked about.
struct Question {
  int phase = -1;
  std::string localPath, relativePath;
};

// A file as a host marks it: its path and its path in the collection (null: derived).
struct Item {
  std::string localPath;
  const char* relativePath = nullptr;
};

class Host {
 public:
  static constexpr const char* kApp = "CVTX";
  static constexpr const char* kVersion = "19.0";
  static constexpr const char* kStore = "Presets";
  static constexpr const char* kCollection = "Presets";

  // The folder of settings files lies in the machine's home; its place in the collection is
  // "Presets".
  explicit Host(const pelkor_test::SimMachine& machine)
      : machine_(machine), folder_(machine.Home() + "/settings/Presets") {
    boost::filesystem::create_directories(folder_);
  }
  ~Host() {
    if (manager_ != nullptr) Disconnect();
  }

  const std::string& Folder() const { return folder_; }
  // A file's path in the host's form, which is also the form every callback hands back.
  std::string FilePath(const std::string& name) const { return folder_ + "/" + name; }

  void Connect(bool drumeWorkflow = false) {
    Pelkor_CallbackTable table = {};
    table.completion = &Host::OnCompletion;
    table.completionUserData = this;
    table.error = &Host::OnError;
    table.errorUserData = this;
    table.remoteChange = &Host::OnRemoteChange;
    table.remoteChangeUserData = this;
    table.conflict = &Host::OnConflict;
    table.conflictUserData = this;
    table.needSyncing = &Host::OnNeedSyncing;
    table.needSyncingUserData = this;
    ASSERT_LE(0, Pelkor_Connect(kApp, kVersion, machine_.options().account.c_str(),
                                machine_.Prefs().c_str(), &reserved_, &table, &manager_, drumeWorkflow));
    ASSERT_NE(nullptr, manager_);
    ASSERT_EQ(0, Pelkor_OpenStore(manager_, kApp, kVersion, kStore, false, &store_));
    ASSERT_EQ(0, Pelkor_EnableSyncPath(manager_, store_, kCollection, folder_.c_str(), "Presets",
                                       true));
    // The store's cloud-folder path is known once the plug-in has announced itself; only the
    // first sync of a process waits for that, so a host that syncs again soon after a connect
    // waits here.
    ASSERT_TRUE(pelkor_test::WaitUntil(
        [&] {
          char path[1025] = {};
          return Pelkor_GetStoreLocalPath(manager_, kApp, kVersion, kStore, path, sizeof path) == 0;
        },
        10000))
        << "the plug-in did not come online";
  }

  void Disconnect() {
    EXPECT_EQ(0, Pelkor_Disconnect(manager_));
    manager_ = nullptr;
    store_ = nullptr;
  }

  // Marks files of the folder by name, with their paths in the collection.
  void Mark(const std::vector<std::string>& names, bool isDelete) {
    std::vector<std::string> relatives;
    for (const std::string& n : names) relatives.push_back(std::string("Presets/") + n);
    std::vector<Item> items;
    for (size_t i = 0; i < names.size(); ++i) {
      items.push_back({FilePath(names[i]), relatives[i].c_str()});
    }
    ASSERT_EQ(std::vector<int>(names.size(), 0), MarkItems(items, isDelete));
  }
  // The items' results.
  std::vector<int> MarkItems(const std::vector<Item>& given, bool isDelete) {
    std::vector<Pelkor_FileItem> items;
    for (const Item& item : given) {
      items.push_back({item.localPath.c_str(), item.relativePath, nullptr, -1});
    }
    const int rc = Pelkor_MarkForUpload(manager_, store_, kCollection, isDelete, items.data(),
                                        static_cast<int>(items.size()));
    std::vector<int> results;
    for (const Pelkor_FileItem& item : items) results.push_back(item.result);
    const bool allMarked =
        std::all_of(results.begin(), results.end(), [](int result) { return result == 0; });
    EXPECT_EQ(allMarked ? 0 : Pelkor_Status_SomeItemsFailed, rc);
    return results;
  }

  // Called on the sync thread for every file a leg is about to take (phase 0 download, 1
  // upload), before the host answers that it is to be synchronised.
  void OnEachFile(std::function<void(int phase, const std::string& localPath)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    eachFile_ = std::move(hook);
  }

  void SetConflictPolicy(int policy) { ASSERT_EQ(0, Pelkor_SetConflictChoice(manager_, policy)); }
  void AnswerConflictsWith(int choice) { conflictAnswer_ = choice; }

  // One synchronisation, waited for until its completion or error callback.
  RunResult Sync(int direction, int timeoutMillis = 30000) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = RunResult();
    }
    EXPECT_EQ(0, Pelkor_StartSync(manager_, store_, direction));
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::milliseconds(timeoutMillis),
                                  [&] { return result_.ended; }))
        << "the sync did not end";
    return result_;
  }

  std::vector<Conflict> Conflicts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return conflicts_;
  }
  int RemoteChanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return remoteChanges_;
  }
  std::vector<Question> Questions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return questions_;
  }
  Pelkor_ManagerHandle Manager() const { return manager_; }
  Pelkor_StoreHandle Store() const { return store_; }

 private:
  static std::vector<std::string> Copy(const Pelkor_PathList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count; ++i) out.push_back(list.paths[i]);
    return out;
  }
  static void OnCompletion(Pelkor_StoreHandle, const Pelkor_CompletionInfo* info, void* user) {
    Host* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->result_.addedLocally = Copy(info->addedOrUpdatedLocally);
    h->result_.removedLocally = Copy(info->removedLocally);
    h->result_.uploaded = Copy(info->uploaded);
    h->result_.removedRemotely = Copy(info->removedRemotely);
    h->result_.ended = true;
    h->changed_.notify_all();
  }
  static void OnError(Pelkor_StoreHandle, int code, char** texts, int count, void* user) {
    Host* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->result_.errorCode = code;
    for (int i = 0; i < count; ++i) h->result_.errorTexts.push_back(texts[i]);
    h->result_.ended = true;
    h->changed_.notify_all();
  }
  static void OnRemoteChange(const char*, const char*, const char*, void* user) {
    Host* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(h->mutex_);
    ++h->remoteChanges_;
  }
  static void OnConflict(Pelkor_StoreHandle, int phase, int isDeletion,
                         const Pelkor_ConflictInfo* info, int* choice, void* user) {
    Host* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->conflicts_.push_back({phase, isDeletion, info->localPath, info->cloudPath});
    *choice = h->conflictAnswer_;
  }
  static bool OnNeedSyncing(Pelkor_StoreHandle, int phase, int, const char* localPath,
                            const char* relativePath, void* user) {
    Host* h = static_cast<Host*>(user);
    std::function<void(int, const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(h->mutex_);
      h->questions_.push_back({phase, localPath, relativePath});
      hook = h->eachFile_;
    }
    if (hook) hook(phase, localPath != nullptr ? localPath : "");
    return true;
  }

  const pelkor_test::SimMachine& machine_;
  std::string folder_;
  int reserved_ = 0;
  Pelkor_ManagerHandle manager_ = nullptr;
  Pelkor_StoreHandle store_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  RunResult result_;
  std::vector<Conflict> conflicts_;
  std::vector<Question> questions_;
  int conflictAnswer_ = Pelkor_ConflictPolicy_KeepLatest;
  int remoteChanges_ = 0;
  std::function<void(int, const std::string&)> eachFile_;
};

// Two simulated machines, "a" and "b", that share one cloud directory. The library in this
// process takes short steps for its waits (the counts stay). The machines run the sync engine's
// job unless a suite's Options say otherwise; no simulator is started here.
class TwoMachinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    varen_pelkor::Pelkor_Timing::Default().secondStepMs = 100;
    varen_pelkor::Pelkor_Timing::Default().shortStepMs = 10;
    a_.reset(new pelkor_test::SimMachine(cloud_.path(), Options("a")));
    b_.reset(new pelkor_test::SimMachine(cloud_.path(), Options("b")));
  }

  virtual pelkor_test::SimMachine::Options Options(const std::string& name) const {
    pelkor_test::SimMachine::Options o;
    o.name = name;
    o.kevoRoles = "engine";
    return o;
  }

  static bool PluginWorkflow(const pelkor_test::SimMachine& machine) {
    return machine.options().kevoRoles == "plugin";
  }

  // A file of the store (its path below the collection) as the service has put it into a
  // machine's job folder, or into the plug-in's cloud folder.
  static std::string ArrivedOn(const pelkor_test::SimMachine& machine, const std::string& below) {
    const std::string cloudFolder = PluginWorkflow(machine)
                                        ? machine.PluginCloudFolder()
                                        : machine.JobFolder() + "/AppSettings";
    return cloudFolder + "/CVTX/19/Presets/Presets/Presets/" + below;
  }

  // Runs a host on a machine: connect, the body, disconnect. One machine at a time acts on
  // this process.
  template <typename Body>
  void OnMachine(pelkor_test::SimMachine& machine, Body body) {
    auto scope = machine.Enter();
    Host host(machine);
    host.Connect(!PluginWorkflow(machine));
    if (::testing::Test::HasFatalFailure()) return;
    body(host);
    host.Disconnect();
  }

  pelkor_test::TempDir cloud_;
  std::unique_ptr<pelkor_test::SimMachine> a_, b_;
};

// A collection folder of a cloud folder holding, beside one regular file, links that point
// outside the cloud folder: to a file, to a folder, and to nothing.
inline void PlaceLinksBeside(const std::string& collectionFolder, const std::string& outside) {
  pelkor_test::WriteFile(outside + "/secret.txt", "secret\n");
  pelkor_test::WriteFile(outside + "/inner/secret.txt", "secret\n");
  pelkor_test::WriteFile(collectionFolder + "/real.txt", "real\n");
  const std::pair<std::string, std::string> links[] = {
      {"secret.txt", outside + "/secret.txt"},
      {"folder", outside + "/inner"},
      {"dangling.txt", outside + "/gone.txt"},
  };
  for (const auto& l : links) {
    ASSERT_EQ(0, symlink(l.second.c_str(), (collectionFolder + "/" + l.first).c_str())) << l.first;
  }
}

// After a download from such a folder: the regular file alone arrived, nothing from outside.
inline void ExpectOnlyTheRegularFileArrived(const Host& host, const RunResult& run) {
  EXPECT_EQ(0, run.errorCode);
  EXPECT_EQ(std::vector<std::string>{host.FilePath("real.txt")}, run.addedLocally);
  std::vector<std::string> arrived;
  for (boost::filesystem::recursive_directory_iterator it(host.Folder()), end; it != end; ++it) {
    arrived.push_back(it->path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{"real.txt"}, arrived);
  EXPECT_EQ("real\n", pelkor_test::ReadFile(host.FilePath("real.txt")));
}

}  // namespace e2e_test
