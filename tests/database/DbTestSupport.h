// Shared pieces of the database tests: a database file in a temp folder, a second raw SQLite
// connection to look at (or tamper with) what the manager wrote, and record builders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Pelkor_DBManager.h"
#include "Pelkor_Records.h"
#include "TestSupport.h"

namespace pelkor_test {

typedef std::vector<std::vector<std::string>> Rows;

// A raw connection to a database file, for checks made beside the manager.
class RawDb {
 public:
  explicit RawDb(const std::string& nativePath) {
    if (sqlite3_open_v2(nativePath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << nativePath;
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  sqlite3* handle() { return db_; }

  // Every row of a query, NULL read as "<null>".
  Rows Query(const std::string& sql) {
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "prepare failed: " << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  int Count(const std::string& table) {
    Rows rows = Query("SELECT COUNT(*) FROM " + table);
    return rows.empty() ? -1 : std::stoi(rows[0][0]);
  }

  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << "exec failed: " << sql << ": " << (err ? err : "");
    }
    sqlite3_free(err);
  }

 private:
  sqlite3* db_ = nullptr;
};

// The owner is only kept, never used, by the database object.
inline varen_pelkor::Pelkor_Manager* FakeOwner() {
  static int owner;
  return reinterpret_cast<varen_pelkor::Pelkor_Manager*>(&owner);
}

// A preferences folder in a temp folder with the database folder inside it. The database path
// is in the library's form: the host's POSIX folder with "\"-joined parts.
class DbFolder {
 public:
  DbFolder() {
    boost::filesystem::create_directories(tmp_.path() + "/PelkorDB");
  }
  std::string DbPath() const { return tmp_.path() + "\\PelkorDB\\PelkorLibrary.db"; }
  std::string NativeDbPath() const { return tmp_.path() + "/PelkorDB/PelkorLibrary.db"; }
  const TempDir& Tmp() const { return tmp_; }

 private:
  TempDir tmp_;
};

// A database opened by the manager for the account "user-a".
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, db_.Init(FakeOwner(), folder_.DbPath(), "user-a"));
    raw_.reset(new RawDb(folder_.NativeDbPath()));
  }
  void TearDown() override {
    raw_.reset();
    EXPECT_EQ(0, db_.Terminate());
  }

  RawDb& Raw() { return *raw_; }

  DbFolder folder_;
  varen_pelkor::Pelkor_DBManager db_;
  std::unique_ptr<RawDb> raw_;
};

inline varen_pelkor::Pelkor_SyncPath MakeSyncPath(const std::string& localPath,
                                                  const std::string& relativePath,
                                                  const std::string& collection = "Presets",
                                                  const std::string& cloud = "cloud-1",
                                                  const std::string& account = "user-a",
                                                  const std::string& store = "Settings") {
  varen_pelkor::Pelkor_SyncPath p;
  p.VarenId = account;
  p.AppId = "PHXS";
  p.AppVersion = "24-0";
  p.StoreName = store;
  p.CollectionName = collection;
  p.LocalPath = localPath;
  p.RelativePath = relativePath;
  p.CloudName = cloud;
  return p;
}

inline varen_pelkor::Pelkor_SyncFile MakeFile(const std::string& localPath,
                                              const std::string& relativePath, int state,
                                              const std::string& collection = "Presets",
                                              const std::string& cloud = "cloud-1",
                                              const std::string& account = "user-a") {
  varen_pelkor::Pelkor_SyncFile f;
  static_cast<varen_pelkor::Pelkor_SyncPath&>(f) =
      MakeSyncPath(localPath, relativePath, collection, cloud, account);
  f.SyncState = state;
  f.LastModifiedDate = "2018-Aug-21 09:05:07";
  f.OperationDate = "2018-Aug-21 09:06:00";
  return f;
}

inline varen_pelkor::Pelkor_StoreKey StoreOf(const varen_pelkor::Pelkor_SyncPath& p) {
  return varen_pelkor::Pelkor_StoreKey{p.AppId, p.AppVersion, p.StoreName};
}

}  // namespace pelkor_test
