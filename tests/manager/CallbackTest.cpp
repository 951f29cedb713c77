#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pelkor_Callback.h"
#include "Pelkor_Manager.h"

using varen_pelkor::Pelkor_Callback;

namespace {

struct Recorder {
  std::vector<std::vector<std::string>> lists;
  std::vector<bool> nullArrays;
  std::vector<std::string> errorTexts;
  std::string needSyncingPath;
  std::string needSyncingRelativePath;
  std::string conflictLocal, conflictCloud, conflictDate;
  bool conflictBuffersZeroFilled = false;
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

void RecordError(Pelkor_StoreHandle, int, char** texts, int count, void* user) {
  auto* r = static_cast<Recorder*>(user);
  for (int i = 0; i < count; ++i) r->errorTexts.push_back(texts[i]);
}

bool RecordNeedSyncing(Pelkor_StoreHandle, int, int, const char* localPath,
                       const char* relativePath, void* user) {
  static_cast<Recorder*>(user)->needSyncingPath = localPath;
  static_cast<Recorder*>(user)->needSyncingRelativePath = relativePath;
  return true;
}

void RecordConflict(Pelkor_StoreHandle, int, int, const Pelkor_ConflictInfo* info, int* choice,
                    void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->conflictLocal = info->localPath;
  r->conflictCloud = info->cloudPath;
  r->conflictDate = info->lastModifiedDate;
  const std::string local = info->localPath;
  r->conflictBuffersZeroFilled =
      std::string(info->localPath + local.size(), Pelkor_ConflictInfo_PathSize - local.size()) ==
      std::string(Pelkor_ConflictInfo_PathSize - local.size(), '\0');
  *choice = Pelkor_ConflictPolicy_KeepLocal;
}

void RecordMigration(void* user) { ++static_cast<Recorder*>(user)->migrationCalls; }

Pelkor_Callback Recording(Recorder& r) {
  Pelkor_CallbackTable table = {};
  table.completion = RecordCompletion;
  table.completionUserData = &r;
  table.error = RecordError;
  table.errorUserData = &r;
  table.needSyncing = RecordNeedSyncing;
  table.needSyncingUserData = &r;
  table.conflict = RecordConflict;
  table.conflictUserData = &r;
  Pelkor_Callback cb;
  cb.Assign(table, false);
  return cb;
}

}  // namespace

TEST(Callback, CompletionListsCarryCountsAndNullsForEmptyLists) {
  Recorder r;
  Pelkor_Callback cb = Recording(r);
  cb.OnCompletion(nullptr, {"/home/a", "/home/b"}, {}, {}, {});
  ASSERT_EQ(4u, r.lists.size());
  EXPECT_EQ((std::vector<std::string>{"/home/a", "/home/b"}), r.lists[0]);
  EXPECT_FALSE(r.nullArrays[0]);
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(r.lists[i].empty());
    EXPECT_TRUE(r.nullArrays[i]);
  }
}

// Every path the host receives, whichever callback carries it, is in the host's form: its own
// separators and no long-path prefix.
TEST(Callback, EveryPathHandedToTheHostIsInItsForm) {
  const std::string longName(260, 'n');
  struct Case {
    const char* name;
    std::string library;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"library form", "\\home\\ann\\settings\\Presets\\a.txt", "/home/ann/settings/Presets/a.txt"},
      {"root in POSIX form, part below it joined", "/home/ann/settings/Presets\\brush.txt",
       "/home/ann/settings/Presets/brush.txt"},
      {"long-path prefix", "\\\\?\\\\home\\ann\\" + longName, "/home/ann/" + longName},
      {"relative path", "Presets\\sub\\y.txt", "Presets/sub/y.txt"},
      {"spaces and non-ASCII letters", "\\home\\ann\\Mes r\xC3\xA9glages\\Pinsel \xC3\xA4.txt",
       "/home/ann/Mes r\xC3\xA9glages/Pinsel \xC3\xA4.txt"},
      {"already in host form", "/home/ann/a.txt", "/home/ann/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    Pelkor_Callback cb = Recording(r);

    cb.OnCompletion(nullptr, {c.library}, {c.library}, {c.library}, {c.library});
    ASSERT_EQ(4u, r.lists.size());
    for (const auto& list : r.lists) EXPECT_EQ(std::vector<std::string>{c.host}, list);

    // A failed file's path, and the path element of a per-file text; the sync service's own
    // texts in it (and the entities the writer made) stay as they are.
    const std::string xml = varen_pelkor::Pelkor_Manager::FileErrorXml(
        "upload", "7", "C:\\engine\\side & more", c.library);
    const std::string hostXml =
        varen_pelkor::Pelkor_Manager::FileErrorXml("upload", "7", "C:\\engine\\side & more",
                                                   c.host);
    cb.OnError(nullptr, -22, std::vector<std::string>{c.library, xml, "Sync job stopped"});
    EXPECT_EQ((std::vector<std::string>{c.host, hostXml, "Sync job stopped"}), r.errorTexts);

    EXPECT_TRUE(cb.OnNeedSyncing(nullptr, 1, 0, c.library, c.library));
    EXPECT_EQ(c.host, r.needSyncingPath);
    EXPECT_EQ(c.host, r.needSyncingRelativePath);

    std::vector<char> local(Pelkor_ConflictInfo_PathSize, '\0');
    std::vector<char> cloud(Pelkor_ConflictInfo_PathSize, '\0');
    std::vector<char> date(Pelkor_ConflictInfo_DateSize, '\0');
    c.library.copy(local.data(), c.library.size());
    c.library.copy(cloud.data(), c.library.size());
    std::string("2018-Aug-21 09:05:07").copy(date.data(), 20);
    const Pelkor_ConflictInfo info = {local.data(), cloud.data(), date.data(), nullptr};
    EXPECT_EQ(Pelkor_ConflictPolicy_KeepLocal, cb.OnConflict(nullptr, 0, 0, info));
    EXPECT_EQ(c.host, r.conflictLocal);
    EXPECT_EQ(c.host, r.conflictCloud);
    EXPECT_EQ("2018-Aug-21 09:05:07", r.conflictDate);
    EXPECT_TRUE(r.conflictBuffersZeroFilled);
  }
}

TEST(Callback, AnErrorWithoutTextsReachesTheHostWithoutAnArray) {
  Recorder r;
  Pelkor_Callback cb = Recording(r);
  cb.OnError(nullptr, -15, nullptr, 0);
  EXPECT_TRUE(r.errorTexts.empty());
  const std::string empty = varen_pelkor::Pelkor_Manager::FileErrorXml("upload", "7", "", "");
  cb.OnError(nullptr, -22, std::vector<std::string>{empty});
  EXPECT_EQ(std::vector<std::string>{empty}, r.errorTexts) << "an empty path stays empty";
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
