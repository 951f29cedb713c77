// The write-ahead journal copied into the database file on the database's own thread while
// the writers go on.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "Pelkor_DBManager.h"

using namespace varen_pelkor;
using pelkor_test::DbFolder;
using pelkor_test::FakeOwner;
using pelkor_test::MakeFile;
using pelkor_test::RawDb;

namespace {

long long SizeOf(const std::string& nativePath) {
  struct stat st;
  return ::stat(nativePath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

Pelkor_SyncFile File(int i) {
  const std::string name = "preset" + std::to_string(i) + ".prf";
  return MakeFile("C:\\A\\" + name, "Presets\\" + name, 1);
}

void ExpectWhole(const DbFolder& folder, int files) {
  RawDb raw(folder.NativeDbPath());
  EXPECT_EQ(files, raw.Count("LocalFileTable"));
  EXPECT_EQ(files, raw.Count("LocalFileMapTable"));
  EXPECT_EQ("ok", raw.Query("PRAGMA integrity_check")[0][0]);
}

// A small threshold: a few commits make the journal long enough to be copied.
const int kPages = 8;

// Commits one by one (each its own transaction), then in a group, as a host's batch: the rows
// reach the database file itself while the database stays open, and its close leaves no
// journal behind.
TEST(CheckpointTest, TheJournalReachesTheFileWhileTheDatabaseIsInUse) {
  DbFolder folder;
  Pelkor_DBManager db;
  db.SetCheckpointPages(kPages);
  ASSERT_EQ(1, db.Init(FakeOwner(), folder.DbPath(), "user-a"));
  const long long empty = SizeOf(folder.NativeDbPath());
  int files = 0;
  for (; files < 50; ++files) ASSERT_EQ(0, db.AddLocalFile(File(files)));
  EXPECT_TRUE(pelkor_test::WaitUntil([&] { return SizeOf(folder.NativeDbPath()) > empty; }, 20000))
      << "the database file never grew";

  const long long afterSingles = SizeOf(folder.NativeDbPath());
  db.SetGroupCommitMs(0);
  {
    Pelkor_DBManager::Group group(&db);
    for (; files < 2000; ++files) {
      ASSERT_EQ(0, db.AddLocalFile(File(files)));
      ASSERT_EQ(0, group.ItemDone(static_cast<size_t>(files)));
    }
  }
  EXPECT_TRUE(
      pelkor_test::WaitUntil([&] { return SizeOf(folder.NativeDbPath()) > afterSingles; }, 20000));
  EXPECT_EQ(0, db.Terminate());
  EXPECT_EQ(-1, SizeOf(folder.NativeDbPath() + "-wal")) << "the close emptied the journal";
  ExpectWhole(folder, files);
}

// Two databases of the process on one file (two managers on one preferences folder) write in
// turns from threads of their own while a third connection reads: each has its own copier,
// only one copy runs at a time, and nothing is lost or damaged.
TEST(CheckpointTest, TwoDatabasesOnOneFileWriteWhileBothCopy) {
  DbFolder folder;
  Pelkor_DBManager first, second;
  first.SetCheckpointPages(kPages);
  second.SetCheckpointPages(kPages);
  ASSERT_EQ(1, first.Init(FakeOwner(), folder.DbPath(), "user-a"));
  ASSERT_EQ(0, second.Init(FakeOwner(), folder.DbPath(), "user-a"));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto write = [&](Pelkor_DBManager& db, int from) {
    Pelkor_DBManager::Group group(&db);
    for (int i = from; i < from + 500; ++i) {
      if (db.AddLocalFile(File(i)) != 0) ++failures;
      group.ItemDone(static_cast<size_t>(i));
    }
  };
  std::thread reader([&] {
    RawDb raw(folder.NativeDbPath());
    while (!done) {
      if (raw.Count("LocalFileTable") < 0) ++failures;
    }
  });
  std::thread a([&] { write(first, 0); });
  std::thread b([&] { write(second, 500); });
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, second.Terminate());
  EXPECT_EQ(0, first.Terminate());
  ExpectWhole(folder, 1000);
}

}  // namespace
