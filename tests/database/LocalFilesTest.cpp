// Local-file rows: insert or update, deletes, the lists by state and the lookup by relative path.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "DbTestSupport.h"

using namespace varen_pelkor;
using pelkor_test::DbTest;
using pelkor_test::MakeFile;
using pelkor_test::Rows;

namespace {

// Drives the local-file calls of db_ and checks them twice: through the manager's own reads and
// through SQL sent with Raw(), which shows rows that a manager read could hide. A file counts as
// stored only when a map row ties it to its collection, so many tests look at both tables. Sync
// state runs through the tests: 0 is synced, while 1 and 2 are pending. Paths and names are often
// queried in another letter case than they were stored in, because matching must fold case while
// the stored spelling stays.
typedef DbTest LocalFilesTest;

// Joins through the map table, so an unmapped file is left out and a file mapped twice comes
// twice. Callers that must rule out stray rows also count LocalFileTable directly.
Rows LocalRows(pelkor_test::RawDb& raw) {
  return raw.Query(
      "SELECT f.LocalPath, f.RelativePath, f.SyncState, f.LastModifiedDate, c.CollectionName "
      "FROM LocalFileTable f, LocalFileMapTable m, CollectionTable c "
      "WHERE f.Id = m.FileId AND m.CollectionId = c.Id ORDER BY f.Id");
}

TEST_F(LocalFilesTest, AddInsertsOnceThenUpdatesAcrossLetterCase) {
  Pelkor_SyncFile file = MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1);
  EXPECT_FALSE(db_.LocalFileExists(file));
  ASSERT_EQ(0, db_.AddLocalFile(file));
  EXPECT_TRUE(db_.LocalFileExists(file));

  // Differs from the first file in letter case, state and date. The expected row shows that the
  // update takes the new state 2 and the new date but keeps the paths as first stored.
  Pelkor_SyncFile again = MakeFile("c:\\a\\X.TXT", "PRESETS\\X.txt", 2);
  again.LastModifiedDate = "2019-Jan-01 00:00:00";
  ASSERT_EQ(0, db_.AddLocalFile(again));
  EXPECT_EQ((Rows{{"C:\\A\\x.txt", "Presets\\x.txt", "2", "2019-Jan-01 00:00:00", "Presets"}}),
            LocalRows(Raw()));
  // An insert without a map row would not show up in LocalRows, only in this count.
  EXPECT_EQ(1, Raw().Count("LocalFileTable"));
}

// Looking for the row and inserting it must act as one step across threads. If two threads could
// both find nothing, both would insert, and the counts of files, mappings or collections would
// exceed 1.
TEST_F(LocalFilesTest, EightThreadsAddingOneFileLeaveOneRow) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      if (db_.AddLocalFile(MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1)) != 0) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(1, Raw().Count("LocalFileTable"));
  EXPECT_EQ(1, Raw().Count("LocalFileMapTable"));
  EXPECT_EQ(1, Raw().Count("CollectionTable"));
}

// An older unmapped row with the same paths must not take the new row's place: the new mark
// would be lost while 0 is reported.
TEST_F(LocalFilesTest, InsertMapsTheRowItCreated) {
  // As the first row in the table it gets id 1, and without a map row it belongs to no collection.
  // Its state 0 differs from the 2 added next, so the two rows can be told apart.
  Raw().Exec("INSERT INTO LocalFileTable (LocalPath, RelativePath, SyncState) "
             "VALUES ('C:\\A\\x.txt', 'Presets\\x.txt', 0)");
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 2)));
  std::vector<Pelkor_SyncFile> pending;
  ASSERT_EQ(0, db_.GetLocalFileListByState("user-a", "cloud-1",
                                           pelkor_test::StoreOf(MakeFile("", "", 0)), pending));
  // Had the add mapped the old row instead, its state 0 would keep it off this pending list and
  // the list would be empty.
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ(2, pending[0].SyncState);
  int staleId = -1;
  // The old row is still there and still unmapped, so the add neither adopted nor removed it.
  EXPECT_EQ(0, db_.GetUnmappedLocalFileId("C:\\A\\x.txt", "Presets\\x.txt", staleId));
  EXPECT_EQ(1, staleId);
}

TEST_F(LocalFilesTest, DeletesRemoveMapAndRowAndToleratesMissingRows) {
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1)));
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\y.txt", "Presets\\y.txt", 1)));
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\z.txt", "Presets\\z.txt", 1)));

  EXPECT_EQ(0, db_.DeleteLocalFile(MakeFile("c:\\a\\X.txt", "presets\\x.TXT", 0)));
  // With an empty local path, the row is found by its relative path within the collection alone.
  EXPECT_EQ(0, db_.DeleteLocalFileByRemotePath(MakeFile("", "PRESETS\\Y.TXT", 0)));
  EXPECT_EQ((Rows{{"C:\\A\\z.txt"}}), Raw().Query("SELECT LocalPath FROM LocalFileTable"));
  // Three mappings went in and two files were deleted. A higher count would mean a mapping that
  // outlived its file.
  EXPECT_EQ(1, Raw().Count("LocalFileMapTable"));

  // Already gone: a warning, not a failure.
  EXPECT_EQ(0, db_.DeleteLocalFile(MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 0)));
  EXPECT_EQ(0, db_.DeleteLocalFileByRemotePath(MakeFile("", "Presets\\y.txt", 0)));
  // Unknown collection.
  EXPECT_EQ(-163, db_.DeleteLocalFile(MakeFile("C:\\A\\z.txt", "Presets\\z.txt", 0, "Nope")));
  // The relative path does exist, but in another collection. The failure therefore comes from the
  // collection name, and the z.txt row must survive it.
  EXPECT_EQ(-163, db_.DeleteLocalFileByRemotePath(MakeFile("", "Presets\\z.txt", 0, "Nope")));
  EXPECT_EQ(1, Raw().Count("LocalFileTable"));
}

TEST_F(LocalFilesTest, SamePathsInTwoCollectionsAndSyncByLocalPath) {
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1, "One")));
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 2, "Two")));
  EXPECT_EQ(2, Raw().Count("LocalFileTable"));
  // The call names no collection, so it marks the rows of both: states 1 and 2 each become 0.
  EXPECT_EQ(0, db_.UpdateLocalFileByLocalPath("c:\\a\\x.txt"));
  EXPECT_EQ((Rows{{"0"}, {"0"}}), Raw().Query("SELECT SyncState FROM LocalFileTable"));
}

// With more than one cloud in the file every row must still come once, with its own cloud.
TEST_F(LocalFilesTest, ListsByStateGiveEachFileOnceWithItsCloud) {
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\1", "P\\1", 1, "One")));
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\2", "P\\2", 2, "Two")));
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\3", "P\\3", 1, "One")));
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\4", "P\\4", 0, "One")));
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\5", "P\\5", 0, "One", "cloud-1", "user-b")));
  // These rows reuse collection name One, and partly the relative paths, under other clouds. A
  // list that ignored the cloud would pick them up or repeat rows.
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\B\\1", "P\\1", 1, "One", "cloud-2")));
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\B\\2", "P\\2", 0, "One", "cloud-3")));

  std::vector<Pelkor_SyncFile> pending;
  ASSERT_EQ(0, db_.GetLocalFileListByState("user-a", "cloud-1",
                                           pelkor_test::StoreOf(MakeFile("", "", 0)), pending));
  std::vector<std::string> paths;
  for (const auto& f : pending) {
    paths.push_back(f.LocalPath);
    EXPECT_EQ("cloud-1", f.CloudName);
  }
  // State 1 comes before state 2 whatever the order of insertion, hence 1, 3, 2. File 4 is missing
  // because its state is 0, and the list spans collections One and Two.
  EXPECT_EQ((std::vector<std::string>{"C:\\A\\1", "C:\\A\\3", "C:\\A\\2"}), paths);

  std::vector<Pelkor_SyncFile> synced;
  // Takes no account, so synced files of user-a and user-b both come back. The cloud is matched
  // without regard to case, and the stored spelling is returned.
  ASSERT_EQ(0, db_.GetAllLocalFileListByState(synced, "CLOUD-1"));
  paths.clear();
  for (const auto& f : synced) {
    paths.push_back(f.LocalPath + "|" + f.VarenId + "|" + f.CloudName);
  }
  EXPECT_EQ((std::vector<std::string>{"C:\\A\\4|user-a|cloud-1", "C:\\A\\5|user-b|cloud-1"}),
            paths);

  Pelkor_StoreKey unknown{"NONE", "1-0", "Settings"};
  // The vector goes in filled, so finding it empty afterwards proves that a failed call clears the
  // output instead of leaving old entries.
  pending.push_back(Pelkor_SyncFile());
  EXPECT_EQ(-163, db_.GetLocalFileListByState("user-a", "cloud-1", unknown, pending));
  EXPECT_TRUE(pending.empty());
}

TEST_F(LocalFilesTest, LookupByRemotePathKeepsTheCallersTexts) {
  ASSERT_EQ(0, db_.AddLocalFile(MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1)));
  // Every text differs in case from the stored one. Paths and state in the result come from the
  // row, while collection, account and cloud are returned as spelled here.
  Pelkor_SyncFile query = MakeFile("", "presets\\X.TXT", 0, "PRESETS", "Cloud-1", "USER-A");
  Pelkor_SyncFile found;
  ASSERT_EQ(0, db_.GetLocalFileByRemotePath(query, found));
  EXPECT_EQ("C:\\A\\x.txt", found.LocalPath);
  EXPECT_EQ("Presets\\x.txt", found.RelativePath);
  EXPECT_EQ(1, found.SyncState);
  EXPECT_EQ("PRESETS", found.CollectionName);
  EXPECT_EQ("USER-A", found.VarenId);
  EXPECT_EQ("Cloud-1", found.CloudName);
  EXPECT_EQ("", found.SessionId);

  Pelkor_SyncFile untouched;
  untouched.LocalPath = "keep";
  // Unlike the list call, a failed lookup leaves the caller's object as it was.
  EXPECT_EQ(-163, db_.GetLocalFileByRemotePath(MakeFile("", "Presets\\none", 0), untouched));
  EXPECT_EQ("keep", untouched.LocalPath);
  int id = -1;
  // An empty cloud name or relative path is rejected with -11, distinct from the -163 of a search
  // that finds nothing.
  EXPECT_EQ(-11, db_.GetLocalFileIdByRelativePathAndCollectionId("Presets\\x.txt", "", 1, id));
  EXPECT_EQ(-11, db_.GetLocalFileIdByRelativePathAndCollectionId("", "cloud-1", 1, id));
}

TEST_F(LocalFilesTest, ConfirmedUploadMarksTheRowSynced) {
  Pelkor_SyncFile file = MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1);
  file.LastModifiedDate = "2000-Jan-01 00:00:00";
  ASSERT_EQ(0, db_.AddLocalFile(file));

  // The copy in the cloud folder is missing: synced, old date kept.
  Pelkor_SyncFile remote = MakeFile(folder_.Tmp().path() + "\\cloud\\x.txt", "Presets\\x.txt", 1);
  Pelkor_SyncFile local;
  ASSERT_EQ(0, db_.UpdateLocalFileByRemotePath(remote, local));
  EXPECT_EQ(0, local.SyncState);
  EXPECT_EQ((Rows{{"0", "2000-Jan-01 00:00:00"}}),
            Raw().Query("SELECT SyncState, LastModifiedDate FROM LocalFileTable"));

  // Marked again, and this time the copy exists: its date is taken.
  file.SyncState = 1;
  // Puts the row back to state 1 with the 2000 date. Left at 0, the next call would count as
  // already synced and would not take the date.
  ASSERT_EQ(0, db_.AddLocalFile(file));
  pelkor_test::WriteFile(folder_.Tmp() / "cloud/x.txt", "data");
  ASSERT_EQ(0, db_.UpdateLocalFileByRemotePath(remote, local));
  Rows rows = Raw().Query("SELECT SyncState, LastModifiedDate FROM LocalFileTable");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("0", rows[0][0]);
  EXPECT_NE("2000-Jan-01 00:00:00", rows[0][1]);
  // The caller's object must carry the same new date that was written to the row.
  EXPECT_EQ(local.LastModifiedDate, rows[0][1]);

  // Already synced: nothing is written.
  Raw().Exec("UPDATE LocalFileTable SET LastModifiedDate = 'marker'");
  // The copy still exists, so a write here would replace the marker with its date.
  ASSERT_EQ(0, db_.UpdateLocalFileByRemotePath(remote, local));
  EXPECT_EQ((Rows{{"marker"}}), Raw().Query("SELECT LastModifiedDate FROM LocalFileTable"));

  EXPECT_EQ(-163, db_.UpdateLocalFileByRemotePath(MakeFile("", "Presets\\none", 1), local));
}

}  // namespace
