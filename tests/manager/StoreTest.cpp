/*
 * Covers the life of store handles in the manager: opening, sharing, closing and emptying them,
 * the remote-change callback an open can trigger, and the creation of store folders. A handle is
 * identified by app id, version key and store name, so different full versions can lead to one
 * handle. The manager keeps ownership of the handles, which is why the tests don't free them and
 * may still use one after closing it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "ManagerFixture.h"
#include "Pelkor_DBManager.h"

using varen_pelkor::Pelkor_Store;

namespace {

struct RemoteChanges {
  std::vector<std::string> seen;
};

// The callback is a plain function, so the list to fill arrives through the user pointer, which
// must point to a RemoteChanges. The texts are copied into a string because the pointers need not
// outlive the call.
void OnRemoteChange(const char* appId, const char* version, const char* store, void* user) {
  static_cast<RemoteChanges*>(user)->seen.push_back(std::string(appId) + "/" + version + "/" +
                                                    store);
}

class StoreTest : public pelkor_test::ManagerFixture {};

}  // namespace

TEST_F(StoreTest, OpeningTwiceOrWithTheSameVersionKeyGivesOneHandle) {
  Pelkor_Store* first = Open("CVTX", "19.0", "Presets");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, Open("CVTX", "19.0", "Presets"));
  // "19.0" and "19.1" both reduce to the version key "19", hence the same handle.
  EXPECT_EQ(first, Open("CVTX", "19.1", "Presets"));
  EXPECT_EQ("19", first->key.appVersion);
  Pelkor_Store* other = Open("CVTX", "19.0", "presets");
  EXPECT_NE(first, other) << "store names differing in letter case are two stores";
  EXPECT_EQ(2u, manager_.GetOpenStoreKeys().size());
}

TEST_F(StoreTest, ConcurrentOpensOfOneStoreMakeOneRecord) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them.
  std::vector<Pelkor_Store*> handles(8, nullptr);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i, &handles] {
      manager_.OpenStore("CVTX", "19.0", "Presets", false, &handles[i]);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(1u, std::set<Pelkor_Store*>(handles.begin(), handles.end()).size());
  // Needed beside the set's size: eight failed opens would leave eight null handles, which also
  // make a set of one.
  EXPECT_NE(nullptr, handles[0]);
  EXPECT_EQ(1u, manager_.GetOpenStoreKeys().size());
}

TEST_F(StoreTest, ClosingTwiceIsHarmlessAndAClosedHandleReadsAsNotListed) {
  Pelkor_Store* store = Open("CVTX", "19.0", "Presets");
  EXPECT_EQ(0, manager_.CloseStore(store));
  EXPECT_EQ(0, manager_.CloseStore(store));
  EXPECT_FALSE(manager_.IsRemoteChanged(store));
  EXPECT_FALSE(manager_.IsStorageMappingRequired(store));
  EXPECT_TRUE(manager_.GetOpenStoreKeys().empty());
}

TEST_F(StoreTest, StoresEmptiedAtDisconnectStayValidUntilTheManagerGoes) {
  Pelkor_Store* store = Open("CVTX", "19.0", "Presets");
  manager_.RemoveAllStores();
  EXPECT_EQ(0, manager_.CloseStore(store));
  EXPECT_EQ("Presets", store->key.storeName);  // still owned by the manager (ASan checks)
}

TEST_F(StoreTest, OpeningAStoreWithPendingRemoteRowsReportsTheChange) {
  RemoteChanges changes;
  Pelkor_CallbackTable table = {};
  table.remoteChange = OnRemoteChange;
  table.remoteChangeUserData = &changes;
  manager_.SetCallbacks(table, false);

  varen_pelkor::Pelkor_SyncFile remote;
  remote.VarenId = "user@example";
  remote.AppId = "CVTX";
  // The row carries the version key, so the open with "19.2" below must reduce its version to "19"
  // to find it.
  remote.AppVersion = "19";
  remote.StoreName = "Presets";
  remote.CollectionName = "Brushes";
  remote.RelativePath = "a.txt";
  remote.LocalPath = cloud_ + "\\CVTX\\19\\Presets\\Brushes\\a.txt";
  remote.CloudName = manager_.GetCloudName();
  remote.SyncState = Pelkor_AssetState_Add;
  remote.SessionId = "s1";
  ASSERT_EQ(0, manager_.GetDBManager()->AddRemoteFile(remote));

  Pelkor_Store* store = Open("CVTX", "19.2", "Presets");
  EXPECT_TRUE(manager_.IsRemoteChanged(store));
  // Opening a store that is already open reports its pending rows again, hence two equal entries.
  Open("CVTX", "19.0", "Presets");
  EXPECT_EQ((std::vector<std::string>{"CVTX/19/Presets", "CVTX/19/Presets"}), changes.seen);

  // A store without pending rows reports nothing, so the count stays at two.
  Open("CVTX", "19.0", "Other");
  EXPECT_EQ(2u, changes.seen.size());
}

TEST_F(StoreTest, RefusesStoreTextsThatAreNotOneFolderName) {
  for (const char* bad : {"..", ".", "a\\b", "a/b", "C:", ""}) {
    Pelkor_Store* handle = nullptr;
    EXPECT_EQ(-11, manager_.OpenStore("CVTX", "19.0", bad, false, &handle)) << bad;
    EXPECT_EQ(-11, manager_.OpenStore(bad, "19.0", "Presets", false, &handle)) << bad;
    // A refused open leaves the caller's handle untouched.
    EXPECT_EQ(nullptr, handle);
  }
  Pelkor_Store* handle = nullptr;
  EXPECT_EQ(-11, manager_.OpenStore("CVTX", "..", "Presets", false, &handle));
  EXPECT_TRUE(manager_.GetOpenStoreKeys().empty());
}

TEST_F(StoreTest, StoreFoldersAreCreatedInTheCloudFolder) {
  manager_.SetCloudFolderPath("");
  EXPECT_EQ(-102, manager_.CreateStoreFolder());
  manager_.SetCloudFolderPath(cloud_);
  Open("CVTX", "19.0", "Presets");
  // The version key drops ".0" but keeps the suffix: "13.0-2" becomes the folder "13-2".
  Open("CVTX", "13.0-2", "Other");
  EXPECT_EQ(0, manager_.CreateStoreFolder());
  EXPECT_TRUE(boost::filesystem::is_directory(job_ + "/AppSettings/CVTX/19/Presets"));
  EXPECT_TRUE(boost::filesystem::is_directory(job_ + "/AppSettings/CVTX/13-2/Other"));

  // A plain file occupies the place of the store's folder, so creating that folder must fail.
  pelkor_test::WriteFile(job_ + "/AppSettings/CVTX/19/Third", "not a folder");
  Open("CVTX", "19.0", "Third");
  EXPECT_EQ(-107, manager_.CreateStoreFolder());
}
