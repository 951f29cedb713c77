// Sync-path registration, the sync-path list and the two coverage tests.
#include <gtest/gtest.h>

#include "DbTestSupport.h"

using namespace varen_pelkor;
using pelkor_test::DbTest;
using pelkor_test::MakeFile;
using pelkor_test::MakeSyncPath;
using pelkor_test::Rows;

namespace {

typedef DbTest SyncPathsTest;

Rows Registrations(pelkor_test::RawDb& raw) {
  return raw.Query(
      "SELECT s.LocalPath, s.RelativePath, s.Enable, c.CollectionName FROM SyncPathTable s, "
      "SyncPathMapTable m, CollectionTable c WHERE s.Id = m.SyncPathId AND m.CollectionId = c.Id "
      "ORDER BY s.Id");
}

TEST_F(SyncPathsTest, RegisteringAgainOnlyChangesTheFlag) {
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data\\Presets", "Presets"), true));
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("c:\\data\\presets", "PRESETS"), false));
  EXPECT_EQ((Rows{{"C:\\Data\\Presets", "Presets", "0", "Presets"}}), Registrations(Raw()));
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data\\Presets", "Presets"), true));
  EXPECT_EQ((Rows{{"C:\\Data\\Presets", "Presets", "1", "Presets"}}), Registrations(Raw()));
  EXPECT_EQ(1, Raw().Count("SyncPathTable"));
}

TEST_F(SyncPathsTest, SamePathsInTwoCollectionsAreTwoRegistrations) {
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data", "Presets", "One"), true));
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data", "Presets", "Two"), false));
  EXPECT_EQ((Rows{{"C:\\Data", "Presets", "1", "One"}, {"C:\\Data", "Presets", "0", "Two"}}),
            Registrations(Raw()));
}

TEST_F(SyncPathsTest, DisablingAnUnknownPathRegistersItDisabled) {
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data", "Presets"), false));
  std::vector<Pelkor_SyncPath> enabled, disabled;
  ASSERT_EQ(0, db_.GetSyncPathList("user-a", "cloud-1", enabled, disabled));
  EXPECT_TRUE(enabled.empty());
  ASSERT_EQ(1u, disabled.size());
  EXPECT_EQ("C:\\Data", disabled[0].LocalPath);
  EXPECT_EQ("cloud-1", disabled[0].CloudName);
  EXPECT_EQ("Presets", disabled[0].CollectionName);
}

// An unmapped row with the same paths (left by an earlier failure) must not be the one mapped:
// it holds the old flag, and the registration would come out disabled.
TEST_F(SyncPathsTest, RegistrationMapsTheRowItInserted) {
  Raw().Exec("INSERT INTO SyncPathTable (LocalPath, RelativePath, Enable) "
             "VALUES ('C:\\Data', 'Presets', 0)");
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data", "Presets"), true));
  std::vector<Pelkor_SyncPath> enabled, disabled;
  ASSERT_EQ(0, db_.GetSyncPathList("user-a", "cloud-1", enabled, disabled));
  EXPECT_EQ(1u, enabled.size());
  EXPECT_TRUE(disabled.empty());
  int id = -1;
  EXPECT_EQ(0, db_.GetUnmappedSyncPathId(MakeSyncPath("C:\\Data", "Presets"), id));
  EXPECT_EQ(1, id);  // the stale row is still the unmapped one
}

TEST_F(SyncPathsTest, ListIsPerAccountAndCloud) {
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\A", "A"), true));
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\B", "B", "Presets", "cloud-2"), true));
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\C", "C", "Presets", "cloud-1", "user-b"), true));
  std::vector<Pelkor_SyncPath> enabled{Pelkor_SyncPath()}, disabled{Pelkor_SyncPath()};
  ASSERT_EQ(0, db_.GetSyncPathList("USER-A", "CLOUD-1", enabled, disabled));
  ASSERT_EQ(1u, enabled.size());
  EXPECT_EQ("C:\\A", enabled[0].LocalPath);
  EXPECT_TRUE(disabled.empty());
  ASSERT_EQ(0, db_.GetSyncPathList("nobody", "cloud-1", enabled, disabled));
  EXPECT_TRUE(enabled.empty());
  EXPECT_TRUE(disabled.empty());
  EXPECT_FALSE(db_.LocalFileExistsInSyncPathTable(
      MakeFile("C:\\A\\x", "A\\x", 1, "Presets", "cloud-1", "nobody")));
  EXPECT_FALSE(db_.RemoteFileExistsInSyncPathTable(
      MakeFile("C:\\A\\x", "A\\x", 1, "Presets", "cloud-1", "nobody")));
}

TEST_F(SyncPathsTest, CollectionIdsOfAStore) {
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\A", "A", "One"), true));
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\B", "B", "Two"), true));
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\B", "B", "Two", "cloud-2"), true));
  std::vector<int> ids;
  Pelkor_StoreKey store = pelkor_test::StoreOf(MakeSyncPath("", ""));
  EXPECT_EQ(0, db_.GetCollectionIdsByStore("user-a", "cloud-1", store, ids));
  EXPECT_EQ(2u, ids.size());
  store.storeName = "Other";
  EXPECT_EQ(-163, db_.GetCollectionIdsByStore("user-a", "cloud-1", store, ids));
  EXPECT_TRUE(ids.empty());
}

// ---- coverage tests ------------------------------------------------------------------------

class CoverageTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data", "Presets"), true));
    ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data\\Off", "Presets\\Off"), false));
    ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data\\Other", "Presets\\Other", "Brushes"),
                                    false));
    ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("D:\\Root\\", "Tools\\"), true));
  }
};

TEST_F(CoverageTest, UploadAndDownloadScope) {
  struct Case {
    const char* what;
    std::string local;
    std::string relative;
    bool upload;
    bool download;
  };
  const std::vector<Case> cases = {
      {"file under the enabled root", "C:\\Data\\a.txt", "Presets\\a.txt", true, true},
      {"the root itself", "C:\\Data", "Presets", false, false},
      {"sibling with the same prefix", "C:\\DataOld\\a.txt", "PresetsOld\\a.txt", false, false},
      {"below a nested disabled path", "C:\\Data\\Off\\x.txt", "Presets\\Off\\x.txt", false,
       false},
      {"disabled path of another collection", "C:\\Data\\Other\\x.txt", "Presets\\Other\\x.txt",
       true, true},
      {"letter case of the paths", "c:\\data\\A.TXT", "presets\\a.txt", true, true},
      {"long-path form of the local path", "\\\\?\\C:\\Data\\a.txt", "Presets\\a.txt", true, true},
      {"root stored with a separator", "D:\\Root\\t.txt", "Tools\\t.txt", true, true},
      {"relative path under another root", "C:\\Data\\a.txt", "Elsewhere\\a.txt", false, false},
      {"local path outside every root", "E:\\x\\a.txt", "Presets\\a.txt", false, true},
      {"relative path climbing out", "C:\\Data\\a.txt", "Presets\\..\\..\\x.txt", false, false},
      {"climbing with /", "C:\\Data\\a.txt", "Presets\\sub/../../x.txt", false, false},
      {"dodging the disabled path with .", "C:\\Data\\Off\\x.txt", "Presets\\.\\Off\\x.txt",
       false, false},
      {"long-path form of the relative path", "C:\\Data\\a.txt", "\\\\?\\Presets\\a.txt", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pelkor_SyncFile file = MakeFile(c.local, c.relative, 1);
    EXPECT_EQ(c.upload, db_.LocalFileExistsInSyncPathTable(file));
    EXPECT_EQ(c.download, db_.RemoteFileExistsInSyncPathTable(file));
  }
}

TEST_F(CoverageTest, CollectionIsComparedExactly) {
  Pelkor_SyncFile file = MakeFile("C:\\Data\\a.txt", "Presets\\a.txt", 1);
  file.AppId = "phxs";
  EXPECT_FALSE(db_.LocalFileExistsInSyncPathTable(file));
  EXPECT_FALSE(db_.RemoteFileExistsInSyncPathTable(file));
  file = MakeFile("C:\\Data\\a.txt", "Presets\\a.txt", 1, "Brushes");
  EXPECT_FALSE(db_.LocalFileExistsInSyncPathTable(file));
}

}  // namespace
