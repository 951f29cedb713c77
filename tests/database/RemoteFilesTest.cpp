// Remote-file rows: recording a change, updates that keep the session id, lists and lookups.
#include <gtest/gtest.h>

#include "DbTestSupport.h"

using namespace varen_pelkor;
using pelkor_test::DbTest;
using pelkor_test::MakeFile;
using pelkor_test::Rows;

namespace {

typedef DbTest RemoteFilesTest;

Pelkor_SyncFile Remote(const std::string& relative, const std::string& session, int state,
                       const std::string& collection = "Presets",
                       const std::string& cloud = "cloud-1") {
  Pelkor_SyncFile f = MakeFile("", relative, state, collection, cloud);
  f.SessionId = session;
  return f;
}

Rows RemoteRows(pelkor_test::RawDb& raw) {
  return raw.Query("SELECT SessionId, RelativePath, SyncState, LastModifiedDate FROM "
                   "RemoteFileTable ORDER BY rowid");
}

TEST_F(RemoteFilesTest, RecordingAChangeReplacesTheFilesRow) {
  ASSERT_EQ(0, db_.AddRemoteFile(Remote("Presets\\a.txt", "s1", 1)));
  Pelkor_SyncFile later = Remote("PRESETS\\A.TXT", "s2", 2);
  later.LastModifiedDate = "2020-Feb-02 02:02:02";
  ASSERT_EQ(0, db_.AddRemoteFile(later));
  EXPECT_EQ((Rows{{"s2", "PRESETS\\A.TXT", "2", "2020-Feb-02 02:02:02"}}), RemoteRows(Raw()));
}

TEST_F(RemoteFilesTest, SessionIdIsUniqueAndInsertCreatesItsCollection) {
  ASSERT_EQ(0, db_.InsertEntryIntoRemoteFileTable(Remote("Presets\\a.txt", "s1", 1)));
  EXPECT_EQ(1, Raw().Count("CloudTable"));
  EXPECT_EQ(1, Raw().Count("CollectionMapTable"));
  EXPECT_EQ(-158, db_.InsertEntryIntoRemoteFileTable(Remote("Presets\\b.txt", "s1", 2)));
  EXPECT_EQ((Rows{{"s1", "Presets\\a.txt", "1", "2018-Aug-21 09:05:07"}}), RemoteRows(Raw()));
}

TEST_F(RemoteFilesTest, UpdateKeepsTheSessionId) {
  ASSERT_EQ(0, db_.AddRemoteFile(Remote("Presets\\a.txt", "s1", 2)));
  Pelkor_SyncFile back = Remote("presets\\a.txt", "ignored", 1);
  back.LastModifiedDate = "2021-Mar-03 03:03:03";
  ASSERT_EQ(0, db_.UpdateRemoteFileByRemoteFile(back));
  EXPECT_EQ((Rows{{"s1", "Presets\\a.txt", "1", "2021-Mar-03 03:03:03"}}), RemoteRows(Raw()));

  Pelkor_SyncFile found;
  ASSERT_EQ(0, db_.GetRemoteFileByRemotePath(Remote("PRESETS\\A.txt", "", 0, "PRESETS"), found));
  EXPECT_EQ("s1", found.SessionId);
  EXPECT_EQ(1, found.SyncState);
  EXPECT_EQ("PRESETS", found.CollectionName);
  EXPECT_EQ("", found.LocalPath);
  EXPECT_EQ(-163, db_.GetRemoteFileByRemotePath(Remote("Presets\\none", "", 0), found));
}

TEST_F(RemoteFilesTest, DeleteToleratesMissingRowsAndRefusesUnknownCollections) {
  ASSERT_EQ(0, db_.AddRemoteFile(Remote("Presets\\a.txt", "s1", 1)));
  EXPECT_EQ(0, db_.DeleteRemoteFile(Remote("Presets\\other.txt", "", 0)));
  EXPECT_EQ(-163, db_.DeleteRemoteFile(Remote("Presets\\a.txt", "", 0, "Nope")));
  EXPECT_EQ(1, Raw().Count("RemoteFileTable"));
  EXPECT_EQ(0, db_.DeleteRemoteFile(Remote("presets\\A.txt", "", 0)));
  EXPECT_EQ(0, Raw().Count("RemoteFileTable"));
}

TEST_F(RemoteFilesTest, ListGivesEachRowOnceInCollectionOrder) {
  ASSERT_EQ(0, db_.AddRemoteFile(Remote("P\\1", "s1", 1, "One")));
  ASSERT_EQ(0, db_.AddRemoteFile(Remote("P\\2", "s2", 2, "Two")));
  ASSERT_EQ(0, db_.AddRemoteFile(Remote("P\\3", "s3", 2, "One")));
  ASSERT_EQ(0, db_.AddRemoteFile(Remote("P\\4", "s4", 1, "One", "cloud-2")));
  ASSERT_EQ(0, db_.AddRemoteFile(Remote("P\\5", "s5", 1, "One", "cloud-3")));

  std::vector<Pelkor_SyncFile> files;
  const Pelkor_StoreKey store = pelkor_test::StoreOf(MakeFile("", "", 0));
  ASSERT_EQ(0, db_.GetRemoteFileList("user-a", "cloud-1", store, files));
  std::vector<std::string> seen;
  for (const auto& f : files) seen.push_back(f.SessionId + "|" + f.CloudName + "|" + f.LocalPath);
  EXPECT_EQ((std::vector<std::string>{"s1|cloud-1|", "s3|cloud-1|", "s2|cloud-1|"}), seen);

  EXPECT_TRUE(db_.HasPendingRemoteFiles("user-a", "cloud-2", store));
  Pelkor_StoreKey empty{"NONE", "1-0", "Settings"};
  EXPECT_FALSE(db_.HasPendingRemoteFiles("user-a", "cloud-1", empty));
  EXPECT_EQ(-163, db_.GetRemoteFileList("user-a", "cloud-1", empty, files));
  EXPECT_TRUE(files.empty());
  ASSERT_EQ(0, db_.DeleteRemoteFile(Remote("P\\4", "", 0, "One", "cloud-2")));
  EXPECT_FALSE(db_.HasPendingRemoteFiles("user-a", "cloud-2", store));
}

}  // namespace
