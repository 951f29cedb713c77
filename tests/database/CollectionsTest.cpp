// Clouds and collections: find-or-create, mapping, and the lookups that keep clouds apart.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "DbTestSupport.h"

using namespace varen_pelkor;
using pelkor_test::DbTest;
using pelkor_test::MakeFile;
using pelkor_test::MakeSyncPath;
using pelkor_test::Rows;

namespace {

class CollectionsTest : public DbTest {
 protected:
  // Cloud first, then the collection tied to it, as every writer does.
  int Ensure(const Pelkor_SyncPath& record, int& cloudId, int& collectionId) {
    int status = db_.InsertEntryIntoCloudTableIfNecessary(record, cloudId);
    if (status != 0) return status;
    return db_.InsertEntryIntoCollectionTableIfNecessary(record, collectionId, cloudId);
  }
};

TEST_F(CollectionsTest, FindOrCreateIsIdempotentAcrossLetterCase) {
  int cloudId = -1, collectionId = -1;
  ASSERT_EQ(0, Ensure(MakeSyncPath("", ""), cloudId, collectionId));

  Pelkor_SyncPath shouted = MakeSyncPath("", "", "PRESETS", "CLOUD-1", "USER-A");
  shouted.AppId = "phxs";
  shouted.StoreName = "SETTINGS";
  int cloudAgain = -1, collectionAgain = -1;
  ASSERT_EQ(0, Ensure(shouted, cloudAgain, collectionAgain));
  EXPECT_EQ(cloudId, cloudAgain);
  EXPECT_EQ(collectionId, collectionAgain);
  EXPECT_EQ(1, Raw().Count("CloudTable"));
  EXPECT_EQ(1, Raw().Count("CollectionTable"));
  EXPECT_EQ((Rows{{std::to_string(collectionId), std::to_string(cloudId)}}),
            Raw().Query("SELECT CollectionId, CloudId FROM CollectionMapTable"));
}

TEST_F(CollectionsTest, SameCollectionInAnotherCloudIsAnotherRow) {
  int cloud1 = -1, coll1 = -1, cloud2 = -1, coll2 = -1;
  ASSERT_EQ(0, Ensure(MakeSyncPath("", "", "Presets", "cloud-1"), cloud1, coll1));
  ASSERT_EQ(0, Ensure(MakeSyncPath("", "", "Presets", "cloud-2"), cloud2, coll2));
  EXPECT_NE(cloud1, cloud2);
  EXPECT_NE(coll1, coll2);
  int found = -1;
  EXPECT_EQ(0, db_.GetCollectionId(MakeSyncPath("", "", "Presets", "cloud-2"), found));
  EXPECT_EQ(coll2, found);
  EXPECT_EQ(-163, db_.GetCollectionId(MakeSyncPath("", "", "Presets", "cloud-3"), found));
  EXPECT_EQ(coll2, found);  // not written on failure
}

TEST_F(CollectionsTest, EightThreadsCreateOneCloudAndOneCollection) {
  std::atomic<int> failures{0};
  std::vector<int> ids(8, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Mixed letter case: still the same cloud and collection.
      Pelkor_SyncPath record =
          t % 2 ? MakeSyncPath("", "", "presets", "Cloud-1") : MakeSyncPath("", "");
      int cloudId = -1;
      if (Ensure(record, cloudId, ids[t]) != 0) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(1, Raw().Count("CloudTable"));
  EXPECT_EQ(1, Raw().Count("CollectionTable"));
  EXPECT_EQ(1, Raw().Count("CollectionMapTable"));
  for (int id : ids) EXPECT_EQ(ids[0], id);
  // Every later operation still works: no duplicate cloud makes lookups fail.
  int cloudId = -1;
  EXPECT_EQ(0, db_.GetCloudId(MakeSyncPath("", ""), cloudId));
}

TEST_F(CollectionsTest, NewCollectionMapsItsOwnRowNotAnOlderUnmappedOne) {
  // A collection row left unmapped by an earlier failed run.
  Raw().Exec("INSERT INTO CollectionTable (VarenId, AppId, AppVersion, StoreName, CollectionName) "
             "VALUES ('user-a', 'PHXS', '24-0', 'Settings', 'Stale')");
  int cloudId = -1, collectionId = -1;
  ASSERT_EQ(0, Ensure(MakeSyncPath("", "", "Brushes"), cloudId, collectionId));
  EXPECT_EQ((Rows{{"Brushes"}}),
            Raw().Query("SELECT c.CollectionName FROM CollectionTable c, CollectionMapTable m "
                        "WHERE c.Id = m.CollectionId"));
  std::vector<int> unmapped;
  EXPECT_EQ(0, db_.GetUnmappedCollectionId(unmapped));
  ASSERT_EQ(1u, unmapped.size());
  EXPECT_NE(collectionId, unmapped[0]);
}

TEST_F(CollectionsTest, DuplicateCloudNamesAreReportedNotGuessed) {
  Raw().Exec("INSERT INTO CloudTable (CloudName) VALUES ('cloud-1'), ('CLOUD-1')");
  int cloudId = 99;
  EXPECT_EQ(-164, db_.GetCloudId(MakeSyncPath("", ""), cloudId));
  EXPECT_EQ(99, cloudId);
  EXPECT_EQ(-166, db_.InsertEntryIntoCloudTableIfNecessary(MakeSyncPath("", ""), cloudId));
  EXPECT_EQ(2, Raw().Count("CloudTable"));
}

TEST_F(CollectionsTest, MapRowsNeedRealIds) {
  EXPECT_EQ(-11, db_.InsertCollectionMap(-1, 1));
  EXPECT_EQ(-11, db_.InsertCollectionMap(1, -1));
  EXPECT_EQ(0, Raw().Count("CollectionMapTable"));
}

TEST_F(CollectionsTest, MappedCollectionsOfACloudAreAllListed) {
  int cloudId = -1;
  std::vector<int> created;
  for (const char* name : {"A", "B", "C"}) {
    int id = -1;
    ASSERT_EQ(0, Ensure(MakeSyncPath("", "", name), cloudId, id));
    created.push_back(id);
  }
  std::vector<int> ids{42};
  EXPECT_EQ(0, db_.GetMappedCollectionId(cloudId, ids));
  EXPECT_EQ(created, ids);
  EXPECT_EQ(-163, db_.GetMappedCollectionId(cloudId + 100, ids));
  EXPECT_TRUE(ids.empty());
}

}  // namespace
