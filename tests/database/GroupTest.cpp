// Commits grouped over the items of one request, and the lookups kept during a pass.
#include <thread>

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "FaultVfs.h"
#include "Pelkor_DBManager.h"

using namespace varen_pelkor;
using pelkor_test::DbFolder;
using pelkor_test::FakeOwner;
using pelkor_test::FaultVfs;
using pelkor_test::MakeFile;
using pelkor_test::MakeSyncPath;
using pelkor_test::RawDb;

namespace {

// The disk can fill up under an open database.
FaultVfs& Disk() { return pelkor_test::ProcessDisk(); }

class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Disk().Set(FaultVfs::PassThrough);
    ASSERT_EQ(1, db_.Init(FakeOwner(), folder_.DbPath(), "user-a"));
    // Nothing is committed before the group says so.
    db_.SetGroupCommitMs(3600 * 1000);
    raw_.reset(new RawDb(folder_.NativeDbPath()));
  }
  void TearDown() override {
    Disk().Set(FaultVfs::PassThrough);
    raw_.reset();
    EXPECT_EQ(0, db_.Terminate());
  }

  Pelkor_SyncFile File(const std::string& name) {
    return MakeFile("C:\\A\\" + name, "Presets\\" + name, 1);
  }
  // The files another connection sees.
  int Committed() { return raw_->Count("LocalFileTable"); }

  DbFolder folder_;
  Pelkor_DBManager db_;
  std::unique_ptr<RawDb> raw_;
};

typedef std::vector<size_t> Ids;

// The writes of a group's items are committed together; a commit the disk refuses takes along
// the items that wrote since the last commit (not one that only read), and the group goes on.
TEST_F(GroupTest, AFailedCommitTakesTheItemsThatWroteSinceTheLastOne) {
  Pelkor_DBManager::Group group(&db_);
  Ids lost{99};
  ASSERT_EQ(0, db_.AddLocalFile(File("a.txt")));
  EXPECT_EQ(0, group.ItemDone(0, &lost));
  EXPECT_EQ(Ids{}, lost);
  EXPECT_EQ(0u, group.OldestPending());
  EXPECT_EQ(0, Committed());
  EXPECT_EQ(0, group.Commit(&lost));
  EXPECT_EQ(Pelkor_DBManager::Group::kNone, group.OldestPending());
  EXPECT_EQ(1, Committed());

  ASSERT_EQ(0, db_.AddLocalFile(File("b.txt")));
  EXPECT_EQ(0, group.ItemDone(1));
  EXPECT_TRUE(db_.LocalFileExists(File("a.txt")));  // reads only
  EXPECT_EQ(0, group.ItemDone(2));
  ASSERT_EQ(0, db_.AddLocalFile(File("c.txt")));
  EXPECT_EQ(0, group.ItemDone(3));
  EXPECT_EQ(1u, group.OldestPending());
  Disk().Set(FaultVfs::DiskFull);
  EXPECT_EQ(-176, group.Commit(&lost));
  EXPECT_EQ((Ids{1, 3}), lost);
  Disk().Set(FaultVfs::PassThrough);
  EXPECT_EQ(1, Committed());
  EXPECT_TRUE(db_.LocalFileExists(File("a.txt")));
  EXPECT_FALSE(db_.LocalFileExists(File("b.txt")));

  ASSERT_EQ(0, db_.AddLocalFile(File("d.txt")));
  EXPECT_EQ(0, group.ItemDone(4));
  EXPECT_EQ(0, group.Commit(&lost));
  EXPECT_EQ(Ids{}, lost);
  EXPECT_EQ(2, Committed());
}

// A statement that fails on its own fails its item alone: the other items' writes stay and are
// committed.
TEST_F(GroupTest, AnItemWhoseStatementFailsFailsAlone) {
  Pelkor_DBManager::Group group(&db_);
  Pelkor_SyncFile first = File("a.txt");
  first.SessionId = "s1";
  ASSERT_EQ(0, db_.InsertEntryIntoRemoteFileTable(first));
  EXPECT_EQ(0, group.ItemDone(0));
  Pelkor_SyncFile sameKey = File("b.txt");
  sameKey.SessionId = "s1";
  EXPECT_EQ(-158, db_.InsertEntryIntoRemoteFileTable(sameKey));
  EXPECT_EQ(0, group.ItemDone(1));
  Pelkor_SyncFile third = File("c.txt");
  third.SessionId = "s3";
  ASSERT_EQ(0, db_.InsertEntryIntoRemoteFileTable(third));
  Ids lost{99};
  EXPECT_EQ(0, group.ItemDone(2, &lost));
  EXPECT_EQ(0, group.Commit(&lost));
  EXPECT_EQ(Ids{}, lost);
  EXPECT_EQ((pelkor_test::Rows{{"s1"}, {"s3"}}),
            raw_->Query("SELECT SessionId FROM RemoteFileTable ORDER BY SessionId"));
}

// Another thread's write, and the group's own thread's write while it calls out of the
// library, commit by themselves on return: they neither wait for the group nor go with it.
TEST_F(GroupTest, WritesFromOutsideTheGroupCommitByThemselves) {
  Pelkor_DBManager::Group group(&db_);
  ASSERT_EQ(0, db_.AddLocalFile(File("a.txt")));
  EXPECT_EQ(0, group.ItemDone(0));
  EXPECT_EQ(0, Committed());
  int seen = -1;
  std::thread other([&] {
    ASSERT_EQ(0, db_.AddLocalFile(File("other.txt")));
    seen = Committed();
  });
  other.join();
  EXPECT_EQ(2, seen);
  EXPECT_EQ(Pelkor_DBManager::Group::kNone, group.OldestPending())
      << "the group's open writes were committed first";

  ASSERT_EQ(0, db_.AddLocalFile(File("b.txt")));
  EXPECT_EQ(0, group.ItemDone(1));
  {
    Pelkor_DBManager::Outside host(&db_);
    ASSERT_EQ(0, db_.AddLocalFile(File("host.txt")));
    EXPECT_EQ(4, Committed());
  }
  ASSERT_EQ(0, db_.AddLocalFile(File("c.txt")));
  EXPECT_EQ(0, group.ItemDone(2));
  EXPECT_EQ(4, Committed());
  EXPECT_EQ(0, group.Commit());
  EXPECT_EQ(5, Committed());
}

// A group that has only read holds a snapshot; its first write takes the current state, so
// another connection's change since the group's reads neither fails the write nor stays unseen.
TEST_F(GroupTest, TheFirstWriteAfterTheGroupsReadsWorksOnTheCurrentState) {
  ASSERT_EQ(0, db_.AddLocalFile(File("a.txt")));
  Pelkor_DBManager::Group group(&db_);
  EXPECT_TRUE(db_.LocalFileExists(File("a.txt")));
  raw_->Exec("UPDATE LocalFileTable SET LastModifiedDate = '2001-02-03 04:05:06'");
  ASSERT_EQ(0, db_.AddLocalFile(File("b.txt")));
  Pelkor_SyncFile row;
  ASSERT_EQ(0, db_.GetLocalFileByRemotePath(File("a.txt"), row));
  EXPECT_EQ("2001-02-03 04:05:06", row.LastModifiedDate);
  EXPECT_EQ(0, group.ItemDone(0));
  EXPECT_EQ(0, group.Commit());
  EXPECT_EQ(2, Committed());
}

// The reads of a group share one read transaction, which its commit (and its end) ends: the
// journal can then be emptied by another connection.
TEST_F(GroupTest, AGroupThatOnlyReadLeavesNoReaderBehind) {
  ASSERT_EQ(0, db_.AddLocalFile(File("a.txt")));
  sqlite3_busy_timeout(raw_->handle(), 0);
  auto checkpointBlocked = [this] {
    int log = -1, done = -1;
    sqlite3_wal_checkpoint_v2(raw_->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done);
    return log != 0;  // a reader keeps the journal's frames
  };
  {
    Pelkor_DBManager::Group group(&db_);
    EXPECT_TRUE(db_.LocalFileExists(File("a.txt")));
    raw_->Exec("UPDATE LocalFileTable SET SyncState = 2");
    EXPECT_TRUE(checkpointBlocked()) << "the group reads in a transaction of its own";
    EXPECT_EQ(0, group.ItemDone(0));
    EXPECT_EQ(0, group.Commit());
    EXPECT_FALSE(checkpointBlocked());

    EXPECT_TRUE(db_.LocalFileExists(File("a.txt")));
    raw_->Exec("UPDATE LocalFileTable SET SyncState = 1");
    EXPECT_TRUE(checkpointBlocked());
  }
  EXPECT_FALSE(checkpointBlocked());
}

// During a pass the sync paths and collections are looked up once, and every write of this
// database to them is seen at once.
TEST_F(GroupTest, LookupsKeptDuringAPassFollowTheWritesOfThisDatabase) {
  Pelkor_DBManager::Pass pass(&db_);
  const Pelkor_SyncPath first = MakeSyncPath("C:\\A", "Presets");
  std::vector<Pelkor_SyncPath> enabled, disabled;
  ASSERT_EQ(0, db_.EnableSyncPath(first, true));
  ASSERT_EQ(0, db_.GetSyncPathList("user-a", "cloud-1", enabled, disabled));
  EXPECT_EQ(1u, enabled.size());
  ASSERT_EQ(0, db_.EnableSyncPath(first, false));
  ASSERT_EQ(0, db_.GetSyncPathList("user-a", "cloud-1", enabled, disabled));
  EXPECT_EQ(0u, enabled.size());
  EXPECT_EQ(1u, disabled.size());
  ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\B", "Brushes", "Brushes"), true));
  ASSERT_EQ(0, db_.GetSyncPathList("user-a", "cloud-1", enabled, disabled));
  EXPECT_EQ(1u, enabled.size());
  EXPECT_EQ(1u, disabled.size());

  int id = -1;
  const Pelkor_SyncFile later = MakeFile("C:\\C\\x.txt", "Later\\x.txt", 1, "Later");
  EXPECT_EQ(-163, db_.GetCollectionId(later, id));
  ASSERT_EQ(0, db_.AddLocalFile(later));
  EXPECT_EQ(0, db_.GetCollectionId(later, id));
  EXPECT_TRUE(db_.LocalFileExists(later));
}

// A pass answers "no remote change" from one look at the remote rows, as long as nothing
// was written since: a write of this or another database object of the process, and a
// transaction the disk took back, are seen by the next lookup.
TEST_F(GroupTest, RemoteLookupsDuringAPassSeeEveryWrite) {
  Pelkor_DBManager other;
  ASSERT_EQ(0, other.Init(FakeOwner(), folder_.DbPath(), "user-a"));  // the file exists
  const Pelkor_SyncFile a = File("a.txt"), b = File("b.txt");
  ASSERT_EQ(0, db_.AddLocalFile(a));
  Pelkor_SyncFile row;
  {
    Pelkor_DBManager::Pass pass(&db_);
    EXPECT_EQ(-163, db_.GetRemoteFileByRemotePath(a, row));
    EXPECT_EQ(-163, db_.GetRemoteFileByRemotePath(b, row));
    ASSERT_EQ(0, db_.InsertEntryIntoRemoteFileTable(a));
    EXPECT_EQ(0, db_.GetRemoteFileByRemotePath(a, row));
    EXPECT_EQ(-163, db_.GetRemoteFileByRemotePath(b, row));
    ASSERT_EQ(0, db_.DeleteRemoteFile(a));
    EXPECT_EQ(-163, db_.GetRemoteFileByRemotePath(a, row));
    ASSERT_EQ(0, other.InsertEntryIntoRemoteFileTable(b));
    EXPECT_EQ(0, db_.GetRemoteFileByRemotePath(b, row)) << "written by another object";
  }
  {
    Pelkor_DBManager::Group group(&db_);
    ASSERT_EQ(0, db_.DeleteRemoteFile(b));
    EXPECT_EQ(-163, db_.GetRemoteFileByRemotePath(b, row));
    EXPECT_EQ(0, group.ItemDone(0));
    Disk().Set(FaultVfs::DiskFull);
    EXPECT_EQ(-176, group.Commit());
    Disk().Set(FaultVfs::PassThrough);
    EXPECT_EQ(0, db_.GetRemoteFileByRemotePath(b, row)) << "the removal was taken back";
  }
  EXPECT_EQ(0, other.Terminate());
}

}  // namespace
