// Opening, creating, repairing and closing the database file; users and meta values.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "FaultVfs.h"
#include "Pelkor_DBManager.h"

using namespace varen_pelkor;
using pelkor_test::DbFolder;
using pelkor_test::DbTest;
using pelkor_test::FakeOwner;
using pelkor_test::RawDb;
using pelkor_test::Rows;

namespace {

// The tests open a Pelkor_DBManager on a file in a temp folder of their own and check what it
// stored through a second, raw connection. Init reports 1 when it had to create or recreate the
// database, 0 when it took over the file already there, and a negative status when it refused.
// Tests that need a special starting state let one manager build and close the file, change it by
// raw SQL or on disk, then open it with a new manager. Dump and the schema check both walk
// kTables, so a table missing from this list fails the schema check and goes unnoticed in the
// before/after comparisons.
const char* const kTables[] = {"PelkorMeta",       "UserTable",         "CollectionTable",
                               "CloudTable",       "CollectionMapTable", "LocalFileTable",
                               "LocalFileMapTable", "RemoteFileTable",   "SyncPathTable",
                               "SyncPathMapTable"};

// The name filter leaves out SQLite's internal tables, and the sort gives an order that can be
// compared with a sorted list.
Rows TableNames(RawDb& raw) {
  return raw.Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                   "'sqlite_%' ORDER BY name");
}

// Everything the library stores, for before/after comparisons.
Rows Dump(RawDb& raw) {
  Rows all;
  for (const char* table : kTables) {
    // Sorted on the first column, so that the comparison does not hang on the order in which
    // SQLite happens to scan the table.
    Rows rows = raw.Query(std::string("SELECT * FROM ") + table + " ORDER BY 1");
    // The table's name goes in as a row of its own ahead of its rows, so a row that moved from one
    // table to another would change the dump too.
    all.push_back({table});
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

TEST(DbLifecycleTest, NewFileGetsSchemaVersionAndActiveUser) {
  DbFolder folder;
  Pelkor_DBManager db;
  ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  {
    // The inner block closes this connection before Terminate.
    RawDb raw(folder.NativeDbPath());
    Rows expected;
    for (const char* t : kTables) expected.push_back({t});
    // kTables is not in alphabetical order while the query sorts by name, so the expected rows are
    // sorted the same bytewise way: "CollectionMapTable" comes before "CollectionTable".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, TableNames(raw));  // ten tables, no probe table left
    EXPECT_EQ((Rows{{"Schema_Version", "1"}}), raw.Query("SELECT key, value FROM PelkorMeta"));
    // Query returns each value as text, hence "1" for the numeric State.
    EXPECT_EQ((Rows{{"user-a", "1"}}), raw.Query("SELECT VarenId, State FROM UserTable"));
  }
  EXPECT_EQ(0, db.Terminate());
}

TEST(DbLifecycleTest, ReopeningChangesNothing) {
  DbFolder folder;
  {
    Pelkor_DBManager db;
    ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
    // A stored file puts rows beyond the user and the version into the file, so the dump would
    // also show a reopening that lost or doubled file data.
    ASSERT_EQ(0, db.AddLocalFile(pelkor_test::MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1)));
    ASSERT_EQ(0, db.Terminate());
  }
  Rows before;
  {
    RawDb raw(folder.NativeDbPath());
    before = Dump(raw);
  }
  Pelkor_DBManager db;
  // The result is 0 here, not 1: the same call on the same path finds the schema in place.
  EXPECT_EQ(0, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  std::string version;
  EXPECT_EQ(0, db.GetMetaValue("Schema_Version", version));
  EXPECT_EQ("1", version);
  {
    RawDb raw(folder.NativeDbPath());
    EXPECT_EQ(before, Dump(raw));
  }
  EXPECT_EQ(0, db.Terminate());
}

Rows IndexNames(RawDb& raw) {
  // SQLite names the indexes it makes itself for PRIMARY KEY and UNIQUE columns
  // sqlite_autoindex_..., and the filter drops them, so only explicitly created indexes are
  // listed.
  return raw.Query("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                   "'sqlite_%' ORDER BY name");
}

// Lookup indexes come with the schema; a database written before them gains them at its next
// opening with every row kept, and one that cannot be made leaves the database usable.
TEST(DbLifecycleTest, LookupIndexesAreAddedWithoutTouchingTheRows) {
  // Kept in name order, because it is compared directly with the sorted result of IndexNames.
  const Rows indexes = {{"CollectionMapCollectionIndex"}, {"LocalFileLocalPathIndex"},
                        {"LocalFileMapFileIndex"},        {"LocalFileRelativePathIndex"},
                        {"RemoteFileRelativePathIndex"},  {"SyncPathMapSyncPathIndex"}};
  DbFolder folder;
  const Pelkor_SyncFile file = pelkor_test::MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1);
  {
    Pelkor_DBManager db;
    ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
    ASSERT_EQ(0, db.AddLocalFile(file));
    ASSERT_EQ(0, db.Terminate());
  }
  Rows before;
  {
    RawDb raw(folder.NativeDbPath());
    EXPECT_EQ(indexes, IndexNames(raw));
    // Dropping the indexes gives the file the shape of a database written before they existed,
    // while the rows stay.
    for (const auto& index : indexes) raw.Exec("DROP INDEX " + index[0]);
    // A table of the same name stands where one index would go.
    raw.Exec("CREATE TABLE RemoteFileRelativePathIndex (x)");
    // Taken after the changes above. The table put in the index's place is not in kTables, so it
    // does not show in the dump.
    before = Dump(raw);
  }
  {
    Pelkor_DBManager db;
    // Tables and indexes share one set of names in SQLite, so the index
    // RemoteFileRelativePathIndex cannot be made here. Init still succeeds, and the other five are
    // expected back.
    EXPECT_EQ(0, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
    Pelkor_SyncFile lower = file;
    lower.LocalPath = "c:\\a\\X.TXT";
    EXPECT_TRUE(db.LocalFileExists(lower)) << "found through the index, across letter case";
    EXPECT_EQ(0, db.Terminate());
  }
  RawDb raw(folder.NativeDbPath());
  EXPECT_EQ(before, Dump(raw));
  Rows expected = indexes;
  expected.erase(std::find(expected.begin(), expected.end(),
                           std::vector<std::string>{"RemoteFileRelativePathIndex"}));
  EXPECT_EQ(expected, IndexNames(raw));
}

std::string JournalMode(RawDb& raw) {
  Rows rows = raw.Query("PRAGMA journal_mode");
  return rows.empty() ? std::string() : rows[0][0];
}

// Commits go to a write-ahead journal. A database written with the rollback journal switches at
// its next opening with every row kept; one whose files cannot hold that journal (no shared
// memory) is used with the journal it has.
TEST(DbLifecycleTest, DatabaseUsesTheWriteAheadJournalWhereItCan) {
  DbFolder folder;
  const Pelkor_SyncFile file = pelkor_test::MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1);
  {
    Pelkor_DBManager db;
    ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
    ASSERT_EQ(0, db.AddLocalFile(file));
    // Opened while the manager still has the file open, so the row counted below must have been
    // committed, not merely written inside an open transaction.
    RawDb raw(folder.NativeDbPath());
    EXPECT_EQ("wal", JournalMode(raw));
    EXPECT_EQ(1, raw.Count("LocalFileTable")) << "committed, seen by another connection";
    ASSERT_EQ(0, db.Terminate());
  }
  Rows before;
  {
    RawDb raw(folder.NativeDbPath());
    // SQLite leaves write-ahead mode only when no other connection has the file open, which is why
    // the manager and the raw connection above are closed first.
    raw.Exec("PRAGMA journal_mode = DELETE");
    EXPECT_EQ("delete", JournalMode(raw));
    before = Dump(raw);
  }
  {
    Pelkor_DBManager db;
    ASSERT_EQ(0, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
    RawDb raw(folder.NativeDbPath());
    EXPECT_EQ("wal", JournalMode(raw));
    EXPECT_EQ(before, Dump(raw));
    ASSERT_EQ(0, db.Terminate());
  }
  {
    RawDb raw(folder.NativeDbPath());
    // The opening above switched the file to the write-ahead journal, so it is set back for the
    // case without shared memory.
    raw.Exec("PRAGMA journal_mode = DELETE");
  }
  // Declared before the manager, so it outlives it: the file is opened, used and closed under the
  // condition.
  pelkor_test::FaultVfs noSharedMemory(pelkor_test::FaultVfs::NoSharedMemory);
  Pelkor_DBManager db;
  ASSERT_EQ(0, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  // Only LocalPath differs from the first file; the RelativePath is the same. The two still count
  // as separate files, which gives the 2 rows expected at the end.
  Pelkor_SyncFile second = file;
  second.LocalPath = "C:\\A\\y.txt";
  EXPECT_EQ(0, db.AddLocalFile(second));
  EXPECT_TRUE(db.LocalFileExists(file));
  EXPECT_TRUE(db.LocalFileExists(second));
  EXPECT_EQ(0, db.Terminate());
  RawDb raw(folder.NativeDbPath());
  EXPECT_EQ("delete", JournalMode(raw));
  EXPECT_EQ(2, raw.Count("LocalFileTable"));
}

TEST(DbLifecycleTest, DamagedFileIsRecreated) {
  DbFolder folder;
  std::string junk;
  // A fixed pattern, the same on each run. Its first byte is 13, so the file cannot start with the
  // "SQLite format 3" header and SQLite does not take it for a database.
  for (int i = 0; i < 8192; ++i) junk.push_back(static_cast<char>((i * 7919 + 13) & 0xff));
  pelkor_test::WriteFile(folder.NativeDbPath(), junk);

  Pelkor_DBManager db;
  // Unlike the unusable but intact files in the next test, a file whose contents are no database
  // is replaced, and Init answers 1 as for a new one.
  ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  RawDb raw(folder.NativeDbPath());
  EXPECT_EQ(10u, TableNames(raw).size());
  EXPECT_EQ((Rows{{"user-a", "1"}}), raw.Query("SELECT VarenId, State FROM UserTable"));
  EXPECT_EQ(0, db.Terminate());
}

// A file that cannot be written or read now says nothing about its contents: it is kept
// with the user's rows, and a later Init on the healthy file finds them again.
TEST(DbLifecycleTest, UnusableButIntactFileIsKeptAndReported) {
  // makeCondition returns a FaultVfs where the fault is simulated, or null where it was made in
  // the folder itself. removeCondition undoes only what was made in the folder; a FaultVfs ends
  // with the pointer that owns it.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<pelkor_test::FaultVfs>(const DbFolder&)> makeCondition;
    std::function<void(const DbFolder&)> removeCondition;
  };
  // SQLite puts its rollback journal beside the database under this name, so blocking the path
  // disturbs the opening without touching the database file.
  auto journal = [](const DbFolder& f) { return f.NativeDbPath() + "-journal"; };
  const std::vector<Case> cases = {
      {"journal path taken by a folder (I/O error)",
       [&](const DbFolder& f) {
         boost::filesystem::create_directory(journal(f));
         return std::unique_ptr<pelkor_test::FaultVfs>();
       },
       [&](const DbFolder& f) { boost::filesystem::remove(journal(f)); }},
      {"journal path is a link to a device (cannot open)",
       [&](const DbFolder& f) {
         boost::filesystem::create_symlink("/dev/full", journal(f));
         return std::unique_ptr<pelkor_test::FaultVfs>();
       },
       [&](const DbFolder& f) { boost::filesystem::remove(journal(f)); }},
      {"disk full",
       [](const DbFolder&) {
         return std::unique_ptr<pelkor_test::FaultVfs>(
             new pelkor_test::FaultVfs(pelkor_test::FaultVfs::DiskFull));
       },
       [](const DbFolder&) {}},
      {"write-protected file",
       [](const DbFolder&) {
         return std::unique_ptr<pelkor_test::FaultVfs>(
             new pelkor_test::FaultVfs(pelkor_test::FaultVfs::ReadOnlyFile));
       },
       [](const DbFolder&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbFolder folder;
    {
      Pelkor_DBManager db;
      ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
      ASSERT_EQ(0, db.AddLocalFile(pelkor_test::MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1)));
      ASSERT_EQ(0, db.Terminate());
    }
    // Read after Terminate, when the file is closed, so it holds everything the manager wrote.
    const std::string bytes = pelkor_test::ReadFile(folder.NativeDbPath());
    {
      // Declared before the manager so that it is destroyed after it; the closing brace ends a
      // simulated fault before the file is opened again.
      auto condition = c.makeCondition(folder);
      Pelkor_DBManager db;
      EXPECT_EQ(-176, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
      // Terminate succeeds even though Init failed.
      EXPECT_EQ(0, db.Terminate());
    }
    c.removeCondition(folder);
    // Compares bytes, not rows, and does so before the next Init can write: the failed opening
    // must leave the file exactly as it was.
    EXPECT_EQ(bytes, pelkor_test::ReadFile(folder.NativeDbPath()));
    Pelkor_DBManager db;
    EXPECT_EQ(0, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
    EXPECT_TRUE(db.LocalFileExists(pelkor_test::MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1)));
    EXPECT_EQ(0, db.Terminate());
  }
}

TEST(DbLifecycleTest, PathThatCannotHoldTheFileFails) {
  DbFolder folder;
  boost::filesystem::create_directory(folder.NativeDbPath());
  Pelkor_DBManager db;
  // A folder in the file's place has a status of its own, -151, apart from the -176 of a file that
  // cannot be opened. The check below makes sure Init did not remove the folder to make room.
  EXPECT_EQ(-151, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  EXPECT_TRUE(boost::filesystem::is_directory(folder.NativeDbPath()));

  // A missing folder: SQLite cannot create the file (the failed open's handle is closed too).
  Pelkor_DBManager other;
  EXPECT_EQ(-176, other.Init(FakeOwner(), folder.Tmp().path() + "\\missing\\PelkorLibrary.db",
                             "user-a"));
  EXPECT_FALSE(boost::filesystem::exists(folder.Tmp() / "missing"));

  // A path that names no file must not open a private temporary database instead.
  Pelkor_DBManager third;
  // The explicit length 2 keeps the zero byte and the "x" after it; without it the literal would
  // end at the zero byte and add nothing to the path.
  EXPECT_EQ(-176, third.Init(FakeOwner(), folder.DbPath() + std::string("\0x", 2), "user-a"));
}

TEST(DbLifecycleTest, RefusesMissingOwnerAndSecondInit) {
  DbFolder folder;
  Pelkor_DBManager db;
  // The owner is checked before the file is touched, so no file appears, and the refusal does not
  // use up the object: the next Init on it succeeds.
  EXPECT_EQ(-11, db.Init(nullptr, folder.DbPath(), "user-a"));
  EXPECT_FALSE(boost::filesystem::exists(folder.NativeDbPath()));
  ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  // The refused second Init leaves the open database alone, and Terminate still closes it
  // normally.
  EXPECT_EQ(-11, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  EXPECT_EQ(0, db.Terminate());
}

TEST(DbLifecycleTest, LeftoverProbeTableAndMissingVersionAreRepaired) {
  DbFolder folder;
  {
    sqlite3* raw = nullptr;
    // Uses sqlite3_open because the file does not exist yet; RawDb opens without the create flag
    // and would fail.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(folder.NativeDbPath().c_str(), &raw));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(raw,
                           "CREATE TABLE DummyTable ( DummyColumn1 TEXT PRIMARY KEY, DummyColumn2 "
                           "INTEGER); CREATE TABLE PelkorMeta ( key TEXT PRIMARY KEY, value TEXT);"
                           "INSERT INTO PelkorMeta VALUES ('Other', 'kept');",
                           nullptr, nullptr, nullptr));
    sqlite3_close(raw);
  }
  Pelkor_DBManager db;
  // Init answers 0 although the file held just one table of the schema. The kept 'Other' row shows
  // that the missing version was added to the existing table rather than the file being rebuilt.
  ASSERT_EQ(0, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  RawDb raw(folder.NativeDbPath());
  EXPECT_EQ((Rows{{"Other", "kept"}, {"Schema_Version", "1"}}),
            raw.Query("SELECT key, value FROM PelkorMeta ORDER BY key"));
  EXPECT_TRUE(raw.Query("SELECT name FROM sqlite_master WHERE name = 'DummyTable'").empty());
  EXPECT_EQ(0, db.Terminate());
}

TEST_F(DbTest, ForeignKeysAreEnforced) {
  // Neither id exists in the fresh database. SQLite normally checks foreign keys only on
  // connections that switch the check on, so these failures show that the manager's connection has
  // done so.
  EXPECT_EQ(-177, db_.InsertCollectionMap(4711, 4712));
  EXPECT_EQ(-171, db_.InsertLocalFileMap(4711, 4712));
  EXPECT_EQ(-171, db_.InsertSyncPathMap(4711, 4712));
  EXPECT_EQ(0, Raw().Count("CollectionMapTable"));
  EXPECT_EQ(0, Raw().Count("LocalFileMapTable"));
  EXPECT_EQ(0, Raw().Count("SyncPathMapTable"));
}

TEST(DbLifecycleTest, OperationsAfterTerminateFailWithTheirOwnStatus) {
  DbFolder folder;
  Pelkor_DBManager db;
  ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  ASSERT_EQ(0, db.Terminate());
  // A second Terminate is harmless and also returns 0.
  EXPECT_EQ(0, db.Terminate());
  std::string value;
  EXPECT_EQ(-164, db.GetMetaValue("Schema_Version", value));
  EXPECT_EQ(-154, db.InsertMetaInfo("k", "v"));
  EXPECT_EQ(-174, db.CreateUser("user-b"));
  // A bool has no room for a status, so a closed database looks the same here as a file that is
  // not stored.
  EXPECT_FALSE(db.LocalFileExists(pelkor_test::MakeFile("C:\\A\\x.txt", "Presets\\x.txt", 1)));
}

// Terminate on one thread while others run operations: it waits for the running one, closes
// the file, and every later operation fails with its own status.
TEST(DbLifecycleTest, TerminateWhileOtherThreadsRunOperations) {
  DbFolder folder;
  Pelkor_DBManager db;
  ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        // Thread and pass numbers make each path new, such as "C:\A\2-17", so each add is a new
        // file rather than a repeat.
        int status = db.AddLocalFile(pelkor_test::MakeFile(
            "C:\\A\\" + std::to_string(t) + "-" + std::to_string(i), "P\\x", 1));
        std::string value;
        int read = db.GetMetaValue("Schema_Version", value);
        // Terminate can fall between the two calls, so an add that worked followed by a read of
        // -164 counts as neither. An add that failed while the read still worked is unexpected,
        // because the database is never reopened.
        if (status == 0 && read == 0) {
          ++done;
        } else if (read != -164) {
          ++unexpected;
        }
      }
    });
  }
  while (done < 20) std::this_thread::yield();
  // Reached only after 20 passes in which both calls worked, so the threads are known to be busy
  // with an open database.
  EXPECT_EQ(0, db.Terminate());
  // Gives the threads time to call into the closed database before they are told to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, unexpected.load());
}

// ---- users and meta values -----------------------------------------------------------------

TEST(DbUserTest, ConnectingAccountBecomesActive) {
  struct Case {
    const char* what;
    const char* setup;  // rows present before Init for "user-a"
    Rows after;
  };
  // The expected rows set the rule. A stored inactive account takes over only from another active
  // one, which drops to 0; alone it stays at 0. An account not yet stored is added as active and
  // leaves the other active one as it is. A name that differs only in case counts as the same
  // account and gets no second row.
  const std::vector<Case> cases = {
      {"inactive account, another active", "('user-a', 0), ('user-b', 1)",
       {{"user-a", "1"}, {"user-b", "0"}}},
      {"inactive account, nobody active", "('user-a', 0)", {{"user-a", "0"}}},
      {"new account beside an active one", "('user-b', 1)", {{"user-a", "1"}, {"user-b", "1"}}},
      {"account stored in capitals", "('USER-A', 1)", {{"USER-A", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbFolder folder;
    {
      Pelkor_DBManager db;
      ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "seed"));
      ASSERT_EQ(0, db.Terminate());
      RawDb raw(folder.NativeDbPath());
      // The first Init, for "seed", is there to create the tables. Its user row is removed so that
      // UserTable holds just the rows of the case.
      raw.Exec("DELETE FROM UserTable");
      raw.Exec(std::string("INSERT INTO UserTable VALUES ") + c.setup);
    }
    Pelkor_DBManager db;
    EXPECT_EQ(0, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
    RawDb raw(folder.NativeDbPath());
    EXPECT_EQ(c.after, raw.Query("SELECT VarenId, State FROM UserTable ORDER BY VarenId"));
    EXPECT_EQ(0, db.Terminate());
  }
}

TEST_F(DbTest, LookupsOfUsersIgnoreCaseAndMetaKeysDoNot) {
  int state = -1;
  EXPECT_EQ(0, db_.GetUserState("USER-A", state));
  EXPECT_EQ(1, state);
  EXPECT_EQ(-163, db_.GetUserState("user-z", state));
  // A preset value shows that a failed lookup leaves the output argument alone.
  std::string value = "untouched";
  EXPECT_EQ(-163, db_.GetMetaValue("schema_version", value));
  EXPECT_EQ("untouched", value);
  // Inserting an existing key replaces its value, so the table still has one row at the end.
  EXPECT_EQ(0, db_.InsertMetaInfo("Schema_Version", "2"));
  EXPECT_EQ(0, db_.GetMetaValue("Schema_Version", value));
  EXPECT_EQ("2", value);
  EXPECT_EQ(1, Raw().Count("PelkorMeta"));
}

// ---- two connections to one file -----------------------------------------------------------

// A second connection holding the write lock makes the manager wait, not fail.
TEST_F(DbTest, WaitsForAnotherConnectionsLock) {
  RawDb other(folder_.NativeDbPath());
  // With the write-ahead journal this lock stops other writers but not readers, so a write is what
  // has to wait.
  other.Exec("BEGIN EXCLUSIVE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Exec("COMMIT");
  });
  EXPECT_EQ(0, db_.InsertMetaInfo("k", "v"));
  // The connection is used again below, so the thread that commits on it must have finished.
  release.join();

  // Without a wait the same lock is a failure.
  Pelkor_DBManager impatient;
  impatient.SetBusyTimeoutMs(0);
  // Opened before the lock is taken again: with no waiting time, any write Init needed would fail
  // at once.
  ASSERT_EQ(0, impatient.Init(FakeOwner(), folder_.DbPath(), "user-a"));
  other.Exec("BEGIN EXCLUSIVE");
  EXPECT_EQ(-154, impatient.InsertMetaInfo("k", "w"));
  // Released before Terminate and the fixture's TearDown, so that closing does not meet the lock.
  other.Exec("COMMIT");
  EXPECT_EQ(0, impatient.Terminate());
}

TEST(DbLifecycleTest, TwoManagersShareOneFile) {
  DbFolder folder;
  Pelkor_DBManager first;
  Pelkor_DBManager second;
  ASSERT_EQ(1, first.Init(FakeOwner(), folder.DbPath(), "user-a"));
  ASSERT_EQ(0, second.Init(FakeOwner(), folder.DbPath(), "user-a"));
  std::thread a([&] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(0, first.AddLocalFile(pelkor_test::MakeFile(
                       "C:\\A\\" + std::to_string(i), "Presets\\" + std::to_string(i), 1)));
    }
  });
  std::thread b([&] {
    for (int i = 0; i < 20; ++i) {
      // The lambda is called on the spot to build the record. Each one gets its own SessionId,
      // "s0" to "s19", because the remote table refuses a second row with the same one.
      EXPECT_EQ(0, second.AddRemoteFile([&] {
        auto f = pelkor_test::MakeFile("", "Presets\\r" + std::to_string(i), 1);
        f.SessionId = "s" + std::to_string(i);
        return f;
      }()));
    }
  });
  a.join();
  b.join();
  RawDb raw(folder.NativeDbPath());
  EXPECT_EQ(20, raw.Count("LocalFileTable"));
  EXPECT_EQ(20, raw.Count("LocalFileMapTable"));
  EXPECT_EQ(20, raw.Count("RemoteFileTable"));
  // Both threads use the default cloud "cloud-1" and collection "Presets", and either may be the
  // first to need them. A single row in each table shows that the two connections did not both
  // create one.
  EXPECT_EQ(1, raw.Count("CloudTable"));
  EXPECT_EQ(1, raw.Count("CollectionTable"));
  EXPECT_EQ(0, first.Terminate());
  EXPECT_EQ(0, second.Terminate());
}

}  // namespace
