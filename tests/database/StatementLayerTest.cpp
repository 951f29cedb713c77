// The statement layer and the row readers against a real SQLite file.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "PelkorDerivedDeserialiser.h"
#include "PelkorLocalFileDeserialiser.h"
#include "PelkorRemoteFileDeserialiser.h"
#include "PelkorSQLStatement.h"
#include "PelkorSyncPathDeserialiser.h"
#include "Pelkor_DBManager.h"

using namespace varen_pelkor;
using pelkor_test::RawDb;
using pelkor_test::TempDir;

namespace {

typedef std::shared_ptr<PelkorSQLStatement> StatementPtr;

StatementPtr Sql(const std::string& text) { return std::make_shared<PelkorSQLStatement>(text); }

class StatementLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((tmp_ / "s.db").c_str(), &db_,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    raw_.reset(new RawDb(tmp_ / "s.db"));
    raw_->Exec("CREATE TABLE t (a TEXT, b INTEGER, c TEXT)");
  }
  void TearDown() override {
    raw_.reset();
    sqlite3_close(db_);
  }

  bool Run(const std::string& text, PelkorParamListGuard& params,
           PelkorDeserialiser* reader = nullptr) {
    return PelkorSQLStatement::Execute(db_, params.List(), Sql(text), reader, error_, code_);
  }

  TempDir tmp_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<RawDb> raw_;
  std::string error_;
  int code_ = -1;
};

TEST_F(StatementLayerTest, BindsTextAndIntegersByNameAndReadsRowsBack) {
  PelkorParamListGuard insert;
  insert.Add(":A", std::string("caf\xC3\xA9 \\x")).Add(":B", 42);
  ASSERT_TRUE(Run("INSERT INTO t (a, b) VALUES (:A, :B)", insert)) << error_;
  EXPECT_EQ("", error_);
  EXPECT_EQ(0, code_);

  std::vector<std::string> texts;
  PelkorDerivedDeserialiser<std::string> textReader(&texts);
  PelkorParamListGuard none;
  ASSERT_TRUE(Run("SELECT a FROM t", none, &textReader)) << error_;
  EXPECT_EQ(std::vector<std::string>{"caf\xC3\xA9 \\x"}, texts);

  std::vector<int> ints;
  PelkorDerivedDeserialiser<int> intReader(&ints);
  ASSERT_TRUE(Run("SELECT b FROM t", none, &intReader)) << error_;
  EXPECT_EQ(std::vector<int>{42}, ints);
}

TEST_F(StatementLayerTest, NameUsedTwiceIsBoundOnceAndUnboundParameterStaysNull) {
  PelkorParamListGuard params;
  params.Add(":X", std::string("same"));
  ASSERT_TRUE(Run("INSERT INTO t (a, c, b) VALUES (:X, :X, :Unbound)", params)) << error_;
  EXPECT_EQ((pelkor_test::Rows{{"same", "same", "<null>"}}), raw_->Query("SELECT a, c, b FROM t"));
}

// Every failure leaves its own text and code; a code of 0 keeps the operation's own status.
TEST_F(StatementLayerTest, FailuresReportTextAndCode) {
  struct Case {
    const char* what;
    std::string sql;
    bool withStatement;
    bool withConnection;
    std::string paramName;
    std::string expectedText;
    int expectedCode;
  };
  const std::string insert = "INSERT INTO t (a) VALUES (:A)";
  const std::vector<Case> cases = {
      {"no statement object", insert, false, true, ":A", "SQL statement unavailable", 0},
      {"no connection", insert, true, false, ":A",
       "SQL prepare failed: SQL: " + insert + ", ErrMsg: No Database", 0},
      {"name not in the text", insert, true, true, ":Other",
       "SQL prepare failed: SQL: " + insert + ", ErrMsg: No Matching Parameter", 0},
      {"syntax error", "INSERT INTO nowhere VALUES (:A)", true, true, ":A",
       "SQL prepare failed: SQL: INSERT INTO nowhere VALUES (:A), ErrMsg: " +
           std::string(sqlite3_errstr(SQLITE_ERROR)),
       SQLITE_ERROR},
      {"a row without a reader", "SELECT :A", true, true, ":A",
       "SQL exec failed: SQL: SELECT :A, ErrMsg: " + std::string(sqlite3_errstr(SQLITE_ROW)),
       SQLITE_ROW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PelkorParamListGuard params;
    params.Add(c.paramName, std::string("v"));
    error_ = "stale";
    code_ = 77;
    EXPECT_FALSE(PelkorSQLStatement::Execute(c.withConnection ? db_ : nullptr, params.List(),
                                             c.withStatement ? Sql(c.sql) : StatementPtr(),
                                             nullptr, error_, code_));
    EXPECT_EQ(c.expectedText, error_);
    EXPECT_EQ(c.expectedCode, code_);
  }
  EXPECT_EQ(0, raw_->Count("t"));
}

TEST_F(StatementLayerTest, ConstraintFailureOfAStepIsReported) {
  raw_->Exec("CREATE TABLE u (k TEXT PRIMARY KEY)");
  raw_->Exec("INSERT INTO u VALUES ('k')");
  PelkorParamListGuard params;
  params.Add(":K", std::string("k"));
  EXPECT_FALSE(Run("INSERT INTO u VALUES (:K)", params));
  EXPECT_EQ(SQLITE_CONSTRAINT, code_);
  EXPECT_EQ("SQL exec failed: SQL: INSERT INTO u VALUES (:K), ErrMsg: " +
                std::string(sqlite3_errstr(SQLITE_CONSTRAINT)),
            error_);
}

class StopAfter : public PelkorDeserialiser {
 public:
  explicit StopAfter(int n) : left_(n) {}
  bool Deserialise(sqlite3_stmt** handle) override {
    seen.push_back(ReadInt(handle, 0));
    return --left_ > 0;
  }
  std::vector<int> seen;

 private:
  int left_;
};

TEST_F(StatementLayerTest, ReaderThatAnswersFalseEndsTheRunAsSuccess) {
  raw_->Exec("INSERT INTO t (b) VALUES (1), (2), (3), (4)");
  StopAfter reader(2);
  PelkorParamListGuard none;
  EXPECT_TRUE(Run("SELECT b FROM t ORDER BY b", none, &reader)) << error_;
  EXPECT_EQ((std::vector<int>{1, 2}), reader.seen);
}

TEST(MapSqliteErrorTest, OnlyUnusableFileCodesBecomeDbUnusable) {
  const int unusable[] = {SQLITE_PERM, SQLITE_READONLY, SQLITE_CORRUPT, SQLITE_FULL,
                          SQLITE_CANTOPEN, SQLITE_EMPTY, SQLITE_AUTH, SQLITE_NOTADB};
  for (int code : unusable) {
    EXPECT_EQ(-176, Pelkor_DBManager::MapSqliteError(-164, code)) << code;
  }
  const int others[] = {0, SQLITE_ERROR, SQLITE_BUSY, SQLITE_IOERR, SQLITE_CONSTRAINT,
                        SQLITE_ROW, SQLITE_DONE, -1};
  for (int code : others) {
    EXPECT_EQ(-164, Pelkor_DBManager::MapSqliteError(-164, code)) << code;
  }
}

// A kept statement is prepared once per connection and rebound at every run: a parameter left
// out of a later run is NULL again, a failed run does not spoil the next one, and a run on
// another connection gets a statement of that connection.
TEST_F(StatementLayerTest, AKeptStatementIsPreparedOnceAndRunsAgainWithFreshValues) {
  StatementPtr kept = Sql("INSERT INTO t (a, b) VALUES (:A, :B)");
  auto run = [&](sqlite3* db, const std::vector<std::pair<std::string, std::string>>& values) {
    PelkorParamListGuard params;
    for (const auto& v : values) params.Add(v.first, v.second);
    return PelkorSQLStatement::Execute(db, params.List(), kept, nullptr, error_, code_);
  };
  ASSERT_TRUE(run(db_, {{":A", "one"}, {":B", "1"}})) << error_;
  sqlite3_stmt* prepared = kept->Handle();
  ASSERT_NE(nullptr, prepared);
  ASSERT_TRUE(run(db_, {{":A", "two"}})) << error_;
  EXPECT_EQ(prepared, kept->Handle());
  EXPECT_FALSE(run(db_, {{":Other", "x"}}));
  EXPECT_EQ("SQL prepare failed: SQL: INSERT INTO t (a, b) VALUES (:A, :B), ErrMsg: No Matching "
            "Parameter",
            error_);
  ASSERT_TRUE(run(db_, {{":B", "3"}})) << error_;
  EXPECT_EQ((pelkor_test::Rows{{"one", "1"}, {"two", "<null>"}, {"<null>", "3"}}),
            raw_->Query("SELECT a, b FROM t ORDER BY rowid"));

  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((tmp_ / "other.db").c_str(), &other,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "CREATE TABLE t (a TEXT, b INTEGER, c TEXT)", nullptr,
                                    nullptr, nullptr));
  EXPECT_TRUE(run(other, {{":A", "elsewhere"}})) << error_;
  EXPECT_TRUE(run(db_, {{":A", "back"}})) << error_;
  kept->Finalize();
  sqlite3_close(other);
  RawDb otherRaw(tmp_ / "other.db");
  EXPECT_EQ((pelkor_test::Rows{{"elsewhere"}}), otherRaw.Query("SELECT a FROM t"));
  EXPECT_EQ(4, raw_->Count("t"));
}

// A run that ends early (a reader that stops) or fails leaves its statement reset: no read
// lock stays behind to keep another connection from writing.
TEST_F(StatementLayerTest, AStatementHoldsNoLockBetweenRuns) {
  raw_->Exec("INSERT INTO t (b) VALUES (1), (2), (3)");
  StatementPtr kept = Sql("SELECT b FROM t ORDER BY b");
  StopAfter reader(1);
  PelkorParamListGuard none;
  ASSERT_TRUE(PelkorSQLStatement::Execute(db_, none.List(), kept, &reader, error_, code_));
  ASSERT_NE(nullptr, kept->Handle());
  sqlite3_busy_timeout(raw_->handle(), 0);
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(raw_->handle(), "BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr,
                                    nullptr))
      << sqlite3_errmsg(raw_->handle());
}

// Runs of one kept statement from many threads take turns on its one handle: no run fails and
// every run's own values arrive.
TEST_F(StatementLayerTest, ParallelRunsOfOneKeptStatementTakeTurns) {
  sqlite3_close(db_);
  ASSERT_EQ(SQLITE_OK,
            sqlite3_open_v2((tmp_ / "s.db").c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr));
  sqlite3_busy_timeout(db_, 5000);
  // The flush of each commit is not what is tested.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr));
  StatementPtr kept = Sql("INSERT INTO t (b, c) VALUES (:B, :C)");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        PelkorParamListGuard params;
        params.Add(":B", t * 100 + i).Add(":C", std::to_string(t * 100 + i));
        std::string error;
        int code = 0;
        if (!PelkorSQLStatement::Execute(db_, params.List(), kept, nullptr, error, code)) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  pelkor_test::Rows expected;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 25; ++i) {
      expected.push_back({std::to_string(t * 100 + i), std::to_string(t * 100 + i)});
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, raw_->Query("SELECT CAST(b AS TEXT), c FROM t ORDER BY CAST(b AS TEXT)"));
}

// ---- row readers ---------------------------------------------------------------------------

TEST_F(StatementLayerTest, NullColumnsReadAsEmptyTextAndZero) {
  raw_->Exec("INSERT INTO t (a, b, c) VALUES (NULL, NULL, 'x')");
  std::vector<Pelkor_SyncFile> files;
  PelkorLocalFileDeserialiser reader(&files);
  PelkorParamListGuard none;
  // Fewer columns than the reader knows: the missing ones read as empty.
  ASSERT_TRUE(Run("SELECT a, c, b FROM t", none, &reader)) << error_;
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("", files[0].LocalPath);
  EXPECT_EQ("x", files[0].RelativePath);
  EXPECT_EQ(0, files[0].SyncState);
  EXPECT_EQ("", files[0].CloudName);
}

TEST_F(StatementLayerTest, SyncPathRowsAreSplitByEnableExactlyOne) {
  raw_->Exec("CREATE TABLE sp (l TEXT, e INTEGER)");
  raw_->Exec("INSERT INTO sp VALUES ('one', 1), ('zero', 0), ('two', 2), ('null', NULL)");
  std::vector<Pelkor_SyncPath> enabled{Pelkor_SyncPath()};
  std::vector<Pelkor_SyncPath> disabled{Pelkor_SyncPath(), Pelkor_SyncPath()};
  PelkorSyncPathDeserialiser reader(&enabled, &disabled);
  PelkorParamListGuard none;
  ASSERT_TRUE(Run("SELECT l, 'rel', 'acct', 'app', 'ver', 'store', 'coll', e, 'cloud' FROM sp "
                  "ORDER BY rowid",
                  none, &reader))
      << error_;
  ASSERT_EQ(1u, enabled.size());
  EXPECT_EQ("one", enabled[0].LocalPath);
  EXPECT_EQ("cloud", enabled[0].CloudName);
  EXPECT_EQ("coll", enabled[0].CollectionName);
  ASSERT_EQ(3u, disabled.size());
  EXPECT_EQ("zero", disabled[0].LocalPath);
  EXPECT_EQ("two", disabled[1].LocalPath);
  EXPECT_EQ("null", disabled[2].LocalPath);

  // Without an Enable column every row is disabled.
  PelkorSyncPathDeserialiser shortReader(&enabled, &disabled);
  ASSERT_TRUE(Run("SELECT l FROM sp WHERE e = 1", none, &shortReader)) << error_;
  EXPECT_TRUE(enabled.empty());
  EXPECT_EQ(1u, disabled.size());
}

TEST_F(StatementLayerTest, TemplateSuppliesCollectionAndCloudTexts) {
  raw_->Exec("INSERT INTO t (a, b, c) VALUES ('sess', 2, 'rel')");
  Pelkor_SyncPath tmpl;
  tmpl.VarenId = "acct";
  tmpl.AppId = "App";
  tmpl.AppVersion = "1-0";
  tmpl.StoreName = "Store";
  tmpl.CollectionName = "Coll";
  tmpl.CloudName = "Cloud";
  tmpl.LocalPath = "not copied";
  const std::string select =
      "SELECT a, c, b, 'mod', 'op', 'other', 'other', 'other', 'other', 'other', 'other' FROM t";
  PelkorParamListGuard none;

  std::vector<Pelkor_SyncFile> remote;
  PelkorRemoteFileDeserialiser withTemplate(&remote, tmpl, true);
  ASSERT_TRUE(Run(select, none, &withTemplate)) << error_;
  ASSERT_EQ(1u, remote.size());
  EXPECT_EQ("sess", remote[0].SessionId);
  EXPECT_EQ("", remote[0].LocalPath);
  EXPECT_EQ("rel", remote[0].RelativePath);
  EXPECT_EQ(2, remote[0].SyncState);
  EXPECT_EQ("mod", remote[0].LastModifiedDate);
  EXPECT_EQ("op", remote[0].OperationDate);
  EXPECT_EQ("acct", remote[0].VarenId);
  EXPECT_EQ("Coll", remote[0].CollectionName);
  EXPECT_EQ("Cloud", remote[0].CloudName);

  std::vector<Pelkor_SyncFile> local;
  PelkorLocalFileDeserialiser fromRow(&local, tmpl, false);
  ASSERT_TRUE(Run(select, none, &fromRow)) << error_;
  ASSERT_EQ(1u, local.size());
  EXPECT_EQ("sess", local[0].LocalPath);
  EXPECT_EQ("", local[0].SessionId);
  EXPECT_EQ("other", local[0].VarenId);
  EXPECT_EQ("other", local[0].CloudName);
}

TEST_F(StatementLayerTest, ReaderEmptiesItsListEvenWhenTheRunFails) {
  std::vector<int> ids{7, 8};
  PelkorDerivedDeserialiser<int> reader(&ids);
  PelkorParamListGuard none;
  EXPECT_FALSE(Run("SELECT nothing FROM nowhere", none, &reader));
  EXPECT_TRUE(ids.empty());
}

}  // namespace
