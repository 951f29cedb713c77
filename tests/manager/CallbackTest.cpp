#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pelkor_Callback.h"

using varen_pelkor::Pelkor_Callback;

namespace {

struct Recorder {
  std::vector<std::vector<std::string>> lists;
  std::vector<bool> nullArrays;
  std::string needSyncingPath;
  int migrationCalls = 0;
};

void RecordCompletion(Pelkor_StoreHandle, const Pelkor_CompletionInfo* info, void* user) {
  auto* r = static_cast<Recorder*>(user);
  for (const Pelkor_PathList* l : {&info->addedOrUpdatedLocally, &info->removedLocally,
                                   &info->uploaded, &info->removedRemotely}) {
    std::vector<std::string> texts;
    for (int i = 0; i < l->count; ++i) texts.push_back(l->paths[i]);
    r->lists.push_back(texts);
    r->nullArrays.push_back(l->paths == nullptr);
  }
}

bool RecordNeedSyncing(Pelkor_StoreHandle, int, int, const char* localPath, const char*,
                       void* user) {
  static_cast<Recorder*>(user)->needSyncingPath = localPath;
  return true;
}

void RecordMigration(void* user) { ++static_cast<Recorder*>(user)->migrationCalls; }

}  // namespace

TEST(Callback, CompletionListsCarryCountsAndNullsForEmptyLists) {
  Recorder r;
  Pelkor_CallbackTable table = {};
  table.completion = RecordCompletion;
  table.completionUserData = &r;
  Pelkor_Callback cb;
  cb.Assign(table, false);
  cb.OnCompletion(nullptr, {"C:\\a", "C:\\b"}, {}, {}, {});
  ASSERT_EQ(4u, r.lists.size());
  EXPECT_EQ((std::vector<std::string>{"C:\\a", "C:\\b"}), r.lists[0]);
  EXPECT_FALSE(r.nullArrays[0]);
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(r.lists[i].empty());
    EXPECT_TRUE(r.nullArrays[i]);
  }
}

TEST(Callback, MissingEntriesHaveTheirDefaults) {
  Pelkor_Callback cb;
  EXPECT_FALSE(cb.OnNeedSyncing(nullptr, 0, 0, "C:\\a", "a"));
  Pelkor_ConflictInfo info = {};
  EXPECT_EQ(2, cb.OnConflict(nullptr, 0, 0, info));
  cb.OnCompletion(nullptr, {"x"}, {}, {}, {});
  cb.OnError(nullptr, -22, std::vector<std::string>{"t"});
  cb.OnReadyForMigration();
}

TEST(Callback, NeedSyncingSeesPathsWithoutTheLongPathPrefix) {
  Recorder r;
  Pelkor_CallbackTable table = {};
  table.needSyncing = RecordNeedSyncing;
  table.needSyncingUserData = &r;
  Pelkor_Callback cb;
  cb.Assign(table, false);
  EXPECT_TRUE(cb.OnNeedSyncing(nullptr, 1, 0, "\\\\?\\C:\\long\\a", "a"));
  EXPECT_EQ("C:\\long\\a", r.needSyncingPath);
  EXPECT_TRUE(cb.OnNeedSyncing(nullptr, 1, 0, "C:\\short\\a", "a"));
  EXPECT_EQ("C:\\short\\a", r.needSyncingPath);
}

TEST(Callback, MigrationEntryIsCopiedOnlyForTheMigrationConnect) {
  Recorder r;
  Pelkor_CallbackTable table = {};
  table.readyForMigration = RecordMigration;
  table.readyForMigrationUserData = &r;
  Pelkor_Callback plain;
  plain.Assign(table, false);
  plain.OnReadyForMigration();
  EXPECT_EQ(0, r.migrationCalls);
  Pelkor_Callback migration;
  migration.Assign(table, true);
  migration.OnReadyForMigration();
  EXPECT_EQ(1, r.migrationCalls);
}
