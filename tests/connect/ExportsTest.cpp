// The exported functions' shells: pointer checks, the buffer and batch rules, closed store
// handles, and what each shell returns of its manager operation.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ConnectTestSupport.h"
#include "FaultVfs.h"
#include "Pelkor_DBManager.h"

namespace connect_test {
namespace {

using varen_pelkor::Pelkor_Manager;
using varen_pelkor::Pelkor_Store;

// A manager with its database and no peers, used through its handle.
class ExportsTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");
    ASSERT_LE(0, manager_.InitStandalone("CVTX", "19.0", "acct", Prefs(), false));
    ASSERT_EQ(0, Pelkor_OpenStore(handle(), "CVTX", "19.0", "Presets", false, &store_));
    ASSERT_NE(nullptr, store_);
  }

  Pelkor_ManagerHandle handle() { return &manager_; }

  std::string Local(const std::string& name) {
    const std::string path = scratch_ + "/local/" + name;
    pelkor_test::WriteFile(path, "x");
    return path;
  }

  Pelkor_Manager manager_;
  Pelkor_StoreHandle store_ = nullptr;
};

TEST_F(ExportsTest, EveryNullPointerGivesMinus11) {
  char buffer[64];
  int state = 0;
  char* out = nullptr;
  Pelkor_FileItem item = {"x", nullptr, nullptr, 0};
  Pelkor_StoreHandle newStore = nullptr;
  Pelkor_ManagerHandle m = handle();
  Pelkor_StoreHandle s = store_;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"Disconnect", [&] { return Pelkor_Disconnect(nullptr); }},
      {"OpenStore manager", [&] { return Pelkor_OpenStore(nullptr, "a", "1", "s", false, &newStore); }},
      {"OpenStore name", [&] { return Pelkor_OpenStore(m, "a", "1", nullptr, false, &newStore); }},
      {"OpenStore out", [&] { return Pelkor_OpenStore(m, "a", "1", "s", false, nullptr); }},
      {"CloseStore", [&] { return Pelkor_CloseStore(m, nullptr); }},
      {"GetStoreLocalPath buffer",
       [&] { return Pelkor_GetStoreLocalPath(m, "a", "1", "s", nullptr, 10); }},
      {"GetStoreLocalPath length 0",
       [&] { return Pelkor_GetStoreLocalPath(m, "a", "1", "s", buffer, 0); }},
      {"GetSyncState", [&] { return Pelkor_GetSyncState(m, nullptr); }},
      {"SetConflictChoice", [&] { return Pelkor_SetConflictChoice(nullptr, 1); }},
      {"SetAutoSync", [&] { return Pelkor_SetAutoSync(nullptr, true); }},
      {"StartSync", [&] { return Pelkor_StartSync(m, nullptr, 1); }},
      {"StopSync", [&] { return Pelkor_StopSync(nullptr, s, false); }},
      {"PutFile local path", [&] { return Pelkor_PutFile(m, s, "c", nullptr, "r"); }},
      {"PutFile collection", [&] { return Pelkor_PutFile(m, s, nullptr, "l", "r"); }},
      {"GetFile out", [&] { return Pelkor_GetFile(m, s, "c", "r", nullptr); }},
      {"GetFile relative path", [&] { return Pelkor_GetFile(m, s, "c", nullptr, &out); }},
      {"DeleteFile store", [&] { return Pelkor_DeleteFile(m, nullptr, "c", "l", "r"); }},
      {"EnableSyncPath local path", [&] { return Pelkor_EnableSyncPath(m, s, "c", nullptr, "r", true); }},
      {"SetState", [&] { return Pelkor_SetState(nullptr, 0, 0); }},
      {"MarkForUpload items", [&] { return Pelkor_MarkForUpload(m, s, "c", false, nullptr, 1); }},
      {"MarkForUpload collection", [&] { return Pelkor_MarkForUpload(m, s, nullptr, false, &item, 1); }},
      {"UnMarkForUpload store", [&] { return Pelkor_UnMarkForUpload(m, nullptr, "c", &item, 1); }},
  };
  for (const auto& call : calls) {
    EXPECT_EQ(-11, call.second()) << call.first;
  }
  EXPECT_EQ(0, state);
  EXPECT_EQ(nullptr, newStore);
  EXPECT_EQ(nullptr, out);
  EXPECT_TRUE(Pelkor_HasConflicts(m, nullptr, 1));
  EXPECT_FALSE(IsRemoteChanged(m, nullptr));
  EXPECT_EQ(1, Pelkor_GetVersion());
}

TEST_F(ExportsTest, EveryConnectWithANullPointerGivesMinus11AndLeavesTheHandle) {
  Pelkor_CallbackTable table = {};
  int reserved = 0;
  Pelkor_ManagerHandle out = &reserved;  // a sentinel the calls must not overwrite
  const std::string prefs = Prefs();
  const char* p = prefs.c_str();
  for (int missing = 0; missing < 7; ++missing) {
    const char* texts[4] = {"CVTX", "19.0", "acct", p};
    void* reservedArg = &reserved;
    const Pelkor_CallbackTable* callbacks = &table;
    Pelkor_ManagerHandle* outArg = &out;
    if (missing < 4) texts[missing] = nullptr;
    if (missing == 4) reservedArg = nullptr;
    if (missing == 5) callbacks = nullptr;
    if (missing == 6) outArg = nullptr;
    EXPECT_EQ(-11, Pelkor_Connect(texts[0], texts[1], texts[2], texts[3], reservedArg, callbacks,
                                  outArg, false))
        << missing;
    EXPECT_EQ(-11, Pelkor_Connect2(texts[0], texts[1], texts[2], texts[3], reservedArg, callbacks,
                                   "", "", outArg, false))
        << missing;
  }
  EXPECT_EQ(-11, Pelkor_Connect2("CVTX", "19.0", "acct", p, &reserved, &table, nullptr, "", &out,
                                 false));
  EXPECT_EQ(-11, Pelkor_ConnectWithMigration("CVTX", "19.0", "acct", p, &reserved, &table, "",
                                             nullptr, &out, false));
  EXPECT_EQ(&reserved, out);
}

TEST_F(ExportsTest, TheStorePathIsCopiedOnlyIntoABufferThatHoldsItAndItsNul) {
  char buffer[512];
  std::fill(buffer, buffer + sizeof(buffer), 'Z');
  EXPECT_EQ(-352, Pelkor_GetStoreLocalPath(handle(), "CVTX", "19.0", "Presets", buffer,
                                           sizeof(buffer)));
  // The line names the export, not the lambda it is written from.
  EXPECT_TRUE(Logged("PelkorAPI.cpp", "Pelkor_GetStoreLocalPath",
                     "Cloud folder path has not been received yet!"));
  // The cloud folder in the library's form, with the long-path prefix: the host gets its own.
  manager_.SetCloudFolderPath("\\\\?\\" + varen_os::FromNative(Cloud()));
  const std::string expected =
      Cloud() + "/CVTX/" + static_cast<Pelkor_Store*>(store_)->key.appVersion + "/Presets";
  const unsigned int exact = static_cast<unsigned int>(expected.size());
  EXPECT_EQ(-17, Pelkor_GetStoreLocalPath(handle(), "CVTX", "19.0", "Presets", buffer, exact));
  EXPECT_EQ('Z', buffer[0]) << "untouched";
  ASSERT_EQ(0, Pelkor_GetStoreLocalPath(handle(), "CVTX", "19.0", "Presets", buffer, exact + 1));
  EXPECT_EQ(expected, std::string(buffer));
  EXPECT_EQ('\0', buffer[exact]);
  EXPECT_EQ('Z', buffer[exact + 1]);
}

TEST_F(ExportsTest, BatchesWriteEveryItemAndReportAnyFailure) {
  Pelkor_FileItem none[1] = {};
  EXPECT_EQ(-21, Pelkor_MarkForUpload(handle(), store_, "Brushes", false, none, 0));
  EXPECT_EQ(-21, Pelkor_UnMarkForUpload(handle(), store_, "Brushes", none, -1));

  const std::string a = Local("a.txt");
  const std::string missing = scratch_ + "/local/missing.txt";
  const std::string c = Local("c.txt");
  Pelkor_FileItem items[4] = {{a.c_str(), "a.txt", nullptr, 99},
                              {missing.c_str(), "missing.txt", nullptr, 99},
                              {c.c_str(), "c.txt", nullptr, 99},
                              {nullptr, "d.txt", nullptr, 99}};
  EXPECT_EQ(-22, Pelkor_MarkForUpload(handle(), store_, "Brushes", false, items, 4));
  EXPECT_EQ(0, items[0].result);
  EXPECT_EQ(-103, items[1].result);
  EXPECT_EQ(0, items[2].result);
  EXPECT_EQ(-11, items[3].result);

  Pelkor_FileItem both[2] = {{a.c_str(), "a.txt", nullptr, 99}, {c.c_str(), "c.txt", nullptr, 99}};
  EXPECT_EQ(0, Pelkor_UnMarkForUpload(handle(), store_, "Brushes", both, 2));
  EXPECT_EQ(0, both[0].result);
  EXPECT_EQ(0, both[1].result);
  // Unmarked already: each fails on its own.
  EXPECT_EQ(-22, Pelkor_UnMarkForUpload(handle(), store_, "Brushes", both, 2));
  EXPECT_NE(0, both[0].result);
  EXPECT_NE(0, both[1].result);
}

// The items' writes are committed a few at a time: when the full disk refuses the commit,
// every item it took along reports its status, none reports success, and once there is space
// the same batch goes through.
class FullDiskExportsTest : public ExportsTest {
 protected:
  void SetUp() override {
    pelkor_test::ProcessDisk().Set(pelkor_test::FaultVfs::PassThrough);
    ExportsTest::SetUp();
  }
  void TearDown() override {
    pelkor_test::ProcessDisk().Set(pelkor_test::FaultVfs::PassThrough);
    ExportsTest::TearDown();
  }
};

TEST_F(FullDiskExportsTest, ABatchWhoseWritesAreLostReportsEveryItemOfIt) {
  const std::string a = Local("a.txt");
  const std::string missing = scratch_ + "/local/missing.txt";
  const std::string c = Local("c.txt");
  Pelkor_FileItem items[3] = {{a.c_str(), "a.txt", nullptr, 99},
                              {missing.c_str(), "missing.txt", nullptr, 99},
                              {c.c_str(), "c.txt", nullptr, 99}};
  pelkor_test::ProcessDisk().Set(pelkor_test::FaultVfs::DiskFull);
  EXPECT_EQ(-22, Pelkor_MarkForUpload(handle(), store_, "Brushes", false, items, 3));
  pelkor_test::ProcessDisk().Set(pelkor_test::FaultVfs::PassThrough);
  EXPECT_EQ(-176, items[0].result);
  EXPECT_EQ(-103, items[1].result);
  EXPECT_EQ(-176, items[2].result);
  Pelkor_FileItem undo = {a.c_str(), "a.txt", nullptr, 99};
  EXPECT_EQ(-22, Pelkor_UnMarkForUpload(handle(), store_, "Brushes", &undo, 1))
      << "nothing was marked";

  EXPECT_EQ(-22, Pelkor_MarkForUpload(handle(), store_, "Brushes", false, items, 3));
  EXPECT_EQ(0, items[0].result);
  EXPECT_EQ(-103, items[1].result);
  EXPECT_EQ(0, items[2].result);
}

TEST_F(ExportsTest, AClosedStoreHandleIsNeverReadAgain) {
  const std::string a = Local("a.txt");
  ASSERT_EQ(0, Pelkor_CloseStore(handle(), store_));
  // The record is freed: every shell that needs its key compares the handle and stops.
  EXPECT_EQ(-12, Pelkor_PutFile(handle(), store_, "Brushes", a.c_str(), "a.txt"));
  EXPECT_EQ(-12, Pelkor_DeleteFile(handle(), store_, "Brushes", a.c_str(), "a.txt"));
  EXPECT_EQ(-12, Pelkor_EnableSyncPath(handle(), store_, "Brushes", a.c_str(), "a", true));
  EXPECT_EQ(-12, Pelkor_StartSync(handle(), store_, 1));
  EXPECT_TRUE(Pelkor_HasConflicts(handle(), store_, 1));
  EXPECT_FALSE(IsRemoteChanged(handle(), store_));
  Pelkor_FileItem item = {a.c_str(), "a.txt", nullptr, 99};
  EXPECT_EQ(-12, Pelkor_MarkForUpload(handle(), store_, "Brushes", false, &item, 1));
  EXPECT_EQ(99, item.result);
}

TEST_F(ExportsTest, EnablingWithoutRelativePathEnablesEachDirectEntry) {
  const std::string folder = scratch_ + "/local/brushes";
  Local("brushes/one.txt");
  Local("brushes/sub/deep.txt");
  ASSERT_EQ(0, Pelkor_EnableSyncPath(handle(), store_, "Brushes", folder.c_str(), nullptr, true));
  std::vector<varen_pelkor::Pelkor_SyncPath> enabled;
  std::vector<varen_pelkor::Pelkor_SyncPath> disabled;
  ASSERT_EQ(0, manager_.GetDBManager()->GetSyncPathList(manager_.GetVarenId(),
                                                        manager_.GetCloudName(), enabled,
                                                        disabled));
  std::vector<std::string> relative;
  for (const auto& path : enabled) relative.push_back(path.RelativePath);
  std::sort(relative.begin(), relative.end());
  EXPECT_EQ((std::vector<std::string>{"one.txt", "sub"}), relative) << "not recursive";

  // A file is no folder to list.
  const std::string file = Local("plain.txt");
  EXPECT_EQ(-103, Pelkor_EnableSyncPath(handle(), store_, "Brushes", file.c_str(), "", true));
  // An empty folder enables nothing and succeeds.
  boost::filesystem::create_directories(scratch_ + "/local/empty");
  EXPECT_EQ(0, Pelkor_EnableSyncPath(handle(), store_, "Brushes",
                                     (scratch_ + "/local/empty").c_str(), "", true));
}

TEST_F(ExportsTest, TheSmallShells) {
  char* out = nullptr;
  EXPECT_EQ(0, Pelkor_GetFile(handle(), store_, "Brushes", "a.txt", &out));
  EXPECT_EQ(nullptr, out) << "writes nothing";

  int state = 0;
  EXPECT_EQ(0, Pelkor_GetSyncState(handle(), &state));
  EXPECT_EQ(Pelkor_SyncState_Idle, state);

  EXPECT_EQ(0, Pelkor_SetConflictChoice(handle(), Pelkor_ConflictPolicy_KeepLatest));
  EXPECT_EQ(Pelkor_ConflictPolicy_KeepLatest, manager_.GetConflictPolicy());
  EXPECT_EQ(0, Pelkor_SetAutoSync(handle(), true));

  // Only switching file sync on is handled; nothing is asked for another pair.
  EXPECT_EQ(-16, Pelkor_SetState(handle(), 0, 1));
  EXPECT_EQ(-16, Pelkor_SetState(handle(), 1, 0));

  // Stopping returns the stop's status; signing out in the Fenwo workflow needs nobody.
  EXPECT_EQ(0, Pelkor_StopSync(handle(), store_, false));
  EXPECT_EQ(0, Pelkor_StopSync(handle(), store_, true));
  EXPECT_TRUE(Logged("Pelkor_Manager.cpp", "UserSignOut",
                     "Handle SignOut Completed for the Fenwo Workflow !! ..."));
}

}  // namespace
}  // namespace connect_test
