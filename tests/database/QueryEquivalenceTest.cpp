// Statements that find their rows through an index instead of gathering a list at every run
// (every file of a collection, every collection of a cloud). Each must touch exactly the rows
// of the plain statement it replaced: both run on the same databases (several clouds,
// collections and accounts, names that differ in letter case, rows mapped twice or not at all)
// and give the same answers.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "Pelkor_DBManager.h"
#include "PlainStatements.h"

using namespace varen_pelkor;
using pelkor_test::DbFolder;
using pelkor_test::FakeOwner;
using pelkor_test::kPlainLocalFileExists;
using pelkor_test::kPlainUpdateLocalFile;
using pelkor_test::RawDb;
using pelkor_test::Rows;

namespace {

// Clouds, collections (the same names in several clouds, another account, letter case
// differences, one collection unmapped, one mapped to two clouds) and local files mapped once,
// twice or not at all, with paths that fold to the same capitals or do not (non-ASCII).
const char kRows[] =
    "INSERT INTO CloudTable (id, CloudName) VALUES (1, 'cloud-1'), (2, 'CLOUD-2'), (3, 'cloud-3');"
    "INSERT INTO CollectionTable (Id, VarenId, AppId, AppVersion, StoreName, CollectionName) VALUES"
    " (1, 'user-a', 'PHXS', '24-0', 'Settings', 'Presets'),"
    " (2, 'user-a', 'PHXS', '24-0', 'Settings', 'Brushes'),"
    " (3, 'USER-B', 'phxs', '24-0', 'settings', 'presets'),"
    " (4, 'user-a', 'PHXS', '24-0', 'Settings', 'Presets'),"
    " (5, 'user-a', 'PHXS', '24-0', 'Settings', 'Presets'),"
    " (6, 'user-a', 'PHXS', '24-0', 'Settings', 'Other');"
    "INSERT INTO CollectionMapTable (CollectionId, CloudId) VALUES"
    " (1, 1), (2, 1), (3, 1), (4, 2), (6, 1), (6, 2);"
    "INSERT INTO LocalFileTable (Id, LocalPath, RelativePath, SyncState, LastModifiedDate,"
    " OperationDate) VALUES"
    " (1, 'C:\\A\\x.txt', 'Presets\\x.txt', 1, 'm1', 'o1'),"
    " (2, 'c:\\a\\X.TXT', 'presets\\X.txt', 0, 'm2', 'o2'),"
    " (3, 'C:\\A\\\xC3\xA9.txt', 'Presets\\\xC3\xA9.txt', 1, 'm3', 'o3'),"
    " (4, 'C:\\B\\y.txt', 'Presets\\y.txt', 2, 'm4', 'o4'),"
    " (5, 'C:\\B\\y.txt', 'Presets\\y.txt', 1, 'm5', 'o5'),"
    " (6, 'C:\\C\\z.txt', 'Presets\\z.txt', 0, 'm6', 'o6'),"
    " (7, 'C:\\A\\x.txt', 'Presets\\x.txt', 0, 'm7', 'o7');"
    "INSERT INTO LocalFileMapTable (FileId, CollectionId) VALUES"
    " (1, 1), (2, 3), (3, 1), (4, 1), (4, 4), (5, 2), (5, 6), (7, 4), (7, 5);"
    "INSERT INTO RemoteFileTable (SessionId, RelativePath, SyncState, LastModifiedDate,"
    " OperationDate, CollectionId) VALUES"
    " ('s1', 'Presets\\x.txt', 1, 'm1', 'o1', 1), ('s2', 'presets\\X.TXT', 1, 'm2', 'o2', 3),"
    " ('s3', 'Presets\\y.txt', 0, 'm3', 'o3', 4), ('s4', 'Presets\\y.txt', 2, 'm4', 'o4', 6),"
    " ('s5', 'Presets\\z.txt', 1, 'm5', 'o5', 5), ('s6', 'Presets\\\xC3\xA9.txt', 1, 'm6', 'o6', 1);"
    "INSERT INTO SyncPathTable (Id, LocalPath, RelativePath, Enable) VALUES"
    " (1, 'C:\\A', 'Presets', 1), (2, 'c:\\a', 'PRESETS', 0), (3, 'C:\\B', 'Presets', 1),"
    " (4, 'C:\\C', 'Presets', 1);"
    "INSERT INTO SyncPathMapTable (SyncPathId, CollectionId) VALUES"
    " (1, 1), (2, 3), (3, 4), (3, 6), (4, 5);";

struct Paths {
  const char* local;
  const char* relative;
};
const Paths kPaths[] = {
    {"C:\\A\\x.txt", "Presets\\x.txt"},        {"c:\\a\\x.TXT", "PRESETS\\X.TXT"},
    {"C:\\A\\\xC3\x89.txt", "Presets\\\xC3\x89.txt"}, {"C:\\A\\\xC3\xA9.txt", "Presets\\\xC3\xA9.txt"},
    {"C:\\B\\y.txt", "Presets\\y.txt"},        {"C:\\C\\z.txt", "Presets\\z.txt"},
    {"C:\\A\\x.txt", "Presets\\other.txt"},
};
struct CollectionTexts {
  const char* account;
  const char* app;
  const char* store;
  const char* collection;
};
const CollectionTexts kCollections[] = {
    {"user-a", "PHXS", "Settings", "Presets"}, {"USER-A", "phxs", "SETTINGS", "presets"},
    {"user-a", "PHXS", "Settings", "Brushes"}, {"user-b", "PHXS", "Settings", "Presets"},
    {"user-a", "PHXS", "Settings", "Other"},   {"user-a", "PHXS", "Settings", "Missing"},
};
const char* const kClouds[] = {"cloud-1", "CLOUD-1", "cloud-2", "cloud-3", "cloud-9"};

// Every combination of the paths, collection texts and clouds above.
std::vector<Pelkor_SyncFile> Probes() {
  std::vector<Pelkor_SyncFile> probes;
  int n = 0;
  for (const Paths& p : kPaths) {
    for (const CollectionTexts& c : kCollections) {
      for (const char* cloud : kClouds) {
        Pelkor_SyncFile f;
        f.LocalPath = p.local;
        f.RelativePath = p.relative;
        f.VarenId = c.account;
        f.AppId = c.app;
        f.AppVersion = "24-0";
        f.StoreName = c.store;
        f.CollectionName = c.collection;
        f.CloudName = cloud;
        f.SyncState = n % 3;
        f.LastModifiedDate = "modified-" + std::to_string(n);
        f.OperationDate = "operated-" + std::to_string(n);
        probes.push_back(f);
        ++n;
      }
    }
  }
  return probes;
}

// Runs a statement with named text and integer values on a raw connection; the first column of
// every row comes back.
std::vector<std::string> RunPlain(sqlite3* db, const char* sql,
                                  const std::vector<std::pair<const char*, std::string>>& texts,
                                  const std::vector<std::pair<const char*, int>>& ints) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
    return out;
  }
  for (const auto& t : texts) {
    sqlite3_bind_text(stmt, sqlite3_bind_parameter_index(stmt, t.first), t.second.c_str(), -1,
                      SQLITE_TRANSIENT);
  }
  for (const auto& i : ints) {
    sqlite3_bind_int(stmt, sqlite3_bind_parameter_index(stmt, i.first), i.second);
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
  }
  EXPECT_EQ(SQLITE_DONE, rc) << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return out;
}

std::vector<std::pair<const char*, std::string>> CollectionParams(const Pelkor_SyncFile& f) {
  return {{":VarenId", f.VarenId},       {":AppId", f.AppId},
          {":AppVersion", f.AppVersion}, {":StoreName", f.StoreName},
          {":CollectionName", f.CollectionName}, {":CloudName", f.CloudName}};
}

class QueryEquivalenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      Pelkor_DBManager db;
      ASSERT_EQ(1, db.Init(FakeOwner(), folder_.DbPath(), "user-a"));
      ASSERT_EQ(0, db.Terminate());
    }
    RawDb raw(folder_.NativeDbPath());
    raw.Exec(kRows);
  }

  DbFolder folder_;
};

TEST_F(QueryEquivalenceTest, ExistenceOfALocalFile) {
  Pelkor_DBManager db;
  ASSERT_EQ(0, db.Init(FakeOwner(), folder_.DbPath(), "user-a"));
  RawDb raw(folder_.NativeDbPath());
  int found = 0;
  for (const Pelkor_SyncFile& probe : Probes()) {
    SCOPED_TRACE(probe.LocalPath + " " + probe.RelativePath + " " + probe.VarenId + " " +
                 probe.CollectionName + " " + probe.CloudName);
    int collectionId = -1;
    bool expected = false;
    if (db.GetCollectionId(probe, collectionId) == 0) {
      auto texts = CollectionParams(probe);
      texts.push_back({":LocalPath", probe.LocalPath});
      texts.push_back({":RelativePath", probe.RelativePath});
      const std::vector<std::string> count = RunPlain(
          raw.handle(), kPlainLocalFileExists, texts, {{":CollectionId", collectionId}});
      ASSERT_EQ(1u, count.size());
      expected = count[0] != "0";
    }
    EXPECT_EQ(expected, db.LocalFileExists(probe));
    found += expected ? 1 : 0;
  }
  EXPECT_LT(10, found) << "the probes find files, not only miss them";
  EXPECT_EQ(0, db.Terminate());
}

// The update runs on one copy of the database through the manager and on another copy as the
// plain statement; after every probe both copies hold the same rows.
TEST_F(QueryEquivalenceTest, UpdateOfALocalFile) {
  const std::string plainCopy = folder_.Tmp().path() + "/plain.db";
  boost::filesystem::copy_file(folder_.NativeDbPath(), plainCopy);
  Pelkor_DBManager db;
  ASSERT_EQ(0, db.Init(FakeOwner(), folder_.DbPath(), "user-a"));
  RawDb raw(folder_.NativeDbPath());
  RawDb plain(plainCopy);
  const std::string dump =
      "SELECT Id, LocalPath, RelativePath, SyncState, LastModifiedDate, OperationDate "
      "FROM LocalFileTable ORDER BY Id";
  const Rows before = raw.Query(dump);
  for (const Pelkor_SyncFile& probe : Probes()) {
    SCOPED_TRACE(probe.LocalPath + " " + probe.RelativePath + " " + probe.VarenId + " " +
                 probe.CollectionName + " " + probe.CloudName);
    ASSERT_EQ(0, db.UpdateLocalFile(probe));
    auto texts = CollectionParams(probe);
    texts.push_back({":LocalPath", probe.LocalPath});
    texts.push_back({":RelativePath", probe.RelativePath});
    texts.push_back({":LastModifyDate", probe.LastModifiedDate});
    texts.push_back({":OperationDate", probe.OperationDate});
    RunPlain(plain.handle(), kPlainUpdateLocalFile, texts, {{":SyncState", probe.SyncState}});
    ASSERT_EQ(plain.Query(dump), raw.Query(dump));
  }
  EXPECT_NE(before, raw.Query(dump)) << "the probes update rows, not only miss them";
  EXPECT_EQ(0, db.Terminate());
}

// The cloud check each statement makes on a collection, and the form the statements had: the
// collection's membership in the list of the cloud's collections.
const char kCloudId[] =
    "(SELECT CloudTable.id FROM CloudTable WHERE UPPER(CloudTable.CloudName) = UPPER(:CloudName))";
const std::string kCheckStart =
    "EXISTS (SELECT 1 FROM CollectionMapTable WHERE CollectionMapTable.CollectionId = ";
const std::string kCheckMiddle = " AND CollectionMapTable.CloudId = " + std::string(kCloudId) + ")";

// The statement with each cloud check written in the list form; false when it makes none.
bool ListForm(std::string sql, std::string& out) {
  bool found = false;
  for (size_t at; (at = sql.find(kCheckStart)) != std::string::npos;) {
    const size_t idStart = at + kCheckStart.size();
    const size_t idEnd = sql.find(kCheckMiddle, idStart);
    if (idEnd == std::string::npos) return false;
    const std::string id = sql.substr(idStart, idEnd - idStart);
    sql.replace(at, idEnd + kCheckMiddle.size() - at,
                id + " IN (SELECT CollectionMapTable.CollectionId FROM CollectionMapTable "
                     "WHERE CollectionMapTable.CloudId = " + kCloudId + ")");
    found = true;
  }
  out = sql;
  return found;
}

// Statements prepared once per connection: the comparison runs each many thousand times.
class Prepared {
 public:
  ~Prepared() {
    for (auto& kept : kept_) sqlite3_finalize(kept.second);
  }
  sqlite3_stmt* Get(sqlite3* db, const std::string& sql) {
    sqlite3_stmt*& stmt = kept_[std::make_pair(db, sql)];
    if (stmt == nullptr && sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return stmt;
  }

 private:
  std::map<std::pair<sqlite3*, std::string>, sqlite3_stmt*> kept_;
};

// Every row of a prepared statement, every column.
Rows Step(sqlite3* db, sqlite3_stmt* stmt) {
  Rows rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    rows.push_back(row);
  }
  EXPECT_EQ(SQLITE_DONE, rc) << sqlite3_errmsg(db) << ": " << sqlite3_sql(stmt);
  return rows;
}

// Every row of a statement, each value named by whichever of the probe's fields the statement
// asks for; the rows sorted (the statements make no promise of order).
Rows RunBound(Prepared& prepared, sqlite3* db, const std::string& sql,
              const Pelkor_SyncFile& probe, int id) {
  sqlite3_stmt* stmt = prepared.Get(db, sql);
  if (stmt == nullptr) return Rows();
  const std::vector<std::pair<const char*, std::string>> texts = {
      {":LocalPath", probe.LocalPath},       {":RelativePath", probe.RelativePath},
      {":VarenId", probe.VarenId},           {":AppId", probe.AppId},
      {":AppVersion", probe.AppVersion},     {":StoreName", probe.StoreName},
      {":CollectionName", probe.CollectionName}, {":CloudName", probe.CloudName},
      {":LastModifyDate", probe.LastModifiedDate}, {":OperationDate", probe.OperationDate}};
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
    const std::string name = sqlite3_bind_parameter_name(stmt, i);
    bool bound = false;
    for (const auto& t : texts) {
      if (name == t.first) {
        sqlite3_bind_text(stmt, i, t.second.c_str(), -1, SQLITE_TRANSIENT);
        bound = true;
      }
    }
    if (name == ":SyncState") {
      sqlite3_bind_int(stmt, i, probe.SyncState);
    } else if (name == ":CollectionId" || name == ":FileId") {
      sqlite3_bind_int(stmt, i, id);
    } else {
      EXPECT_TRUE(bound) << "nothing to give " << name << " in " << sql;
    }
  }
  Rows rows = Step(db, stmt);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every row of every table, to compare two copies after a write.
Rows Dump(Prepared& prepared, sqlite3* db) {
  Rows all;
  for (const char* table : {"LocalFileTable", "LocalFileMapTable", "RemoteFileTable",
                            "SyncPathTable", "SyncPathMapTable", "CollectionMapTable"}) {
    const Rows rows = Step(db, prepared.Get(db, std::string("SELECT '") + table + "', * FROM " +
                                                    table + " ORDER BY 2, 3"));
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// Every statement that checks a collection's cloud gives the rows (or leaves the tables as) the
// list form did, for every probe and every collection id. A write runs on two copies of the
// database, one statement on each.
TEST_F(QueryEquivalenceTest, TheCloudCheckOfEveryStatementMatchesTheListForm) {
  const std::string listCopy = folder_.Tmp().path() + "/list.db";
  boost::filesystem::copy_file(folder_.NativeDbPath(), listCopy);
  RawDb raw(folder_.NativeDbPath());
  RawDb list(listCopy);
  Prepared prepared;
  int statements = 0;
  size_t rowsSeen = 0;
  for (int s = 0; s < Pelkor_DBManager::StatementCount(); ++s) {
    const std::string sql = Pelkor_DBManager::StatementText(s);
    std::string listForm;
    if (!ListForm(sql, listForm)) continue;
    ++statements;
    SCOPED_TRACE(sql);
    const bool read = sql.compare(0, 6, "SELECT") == 0;
    // The writes of one statement share a transaction on each copy: they are compared, not kept.
    raw.Exec("BEGIN");
    list.Exec("BEGIN");
    for (const Pelkor_SyncFile& probe : Probes()) {
      for (int id = 0; id <= 6; ++id) {
        SCOPED_TRACE(probe.LocalPath + " " + probe.RelativePath + " " + probe.VarenId + " " +
                     probe.CollectionName + " " + probe.CloudName + " id " + std::to_string(id));
        const Rows ours = RunBound(prepared, raw.handle(), sql, probe, id);
        ASSERT_EQ(RunBound(prepared, (read ? raw : list).handle(), listForm, probe, id), ours);
        rowsSeen += ours.size();
        if (!read) {
          ASSERT_EQ(Dump(prepared, list.handle()), Dump(prepared, raw.handle()));
          rowsSeen += static_cast<size_t>(sqlite3_changes(raw.handle()));
        }
      }
    }
    raw.Exec("COMMIT");
    list.Exec("COMMIT");
  }
  EXPECT_EQ(16, statements);
  EXPECT_LT(1000u, rowsSeen) << "the probes find rows, not only miss them";
}

}  // namespace
