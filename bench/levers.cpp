// What two of the database's levers save, measured beside the way it was done before: a file's
// row found through an index by a statement kept prepared (against the plain list-membership
// text, prepared at each run, on the same database), and commits with the write-ahead journal
// (against the rollback journal with a full flush at every commit). The grouped commits and
// the lookups kept for a pass are shown by database.cpp's marking and translation benchmarks,
// each run with and without.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PlainStatements.h"

using pelkor_bench::Machine;
using varen_pelkor::Pelkor_SyncFile;

namespace {

void MarkedFiles(Machine& m, int n) {
  m.WriteLocalFiles(n);
  m.MarkAll(n);
}


enum LookupWay { kPlainPreparedEachRun, kPlainKept, kLibrary };

// Whether each of N marked files has its row, as marking asks before it writes. The plain text
// gathers the collection's files at every run (and was prepared at every run); the library's
// finds the row through the path index with a statement it keeps. Items are lookups.
void BM_FindAFilesRow(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const LookupWay way = static_cast<LookupWay>(state.range(1));
  Machine& machine = pelkor_bench::Cached("marked", count, MarkedFiles);
  std::vector<Pelkor_SyncFile> records;
  for (int i = 0; i < count; ++i) records.push_back(machine.Record(i));
  int collectionId = -1;
  if (machine.db()->GetCollectionId(records[0], collectionId) != 0) {
    state.SkipWithError("no collection");
    return;
  }
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(pelkor_bench::Native(machine.manager.GetDBFilePath()).c_str(), &raw,
                      SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    state.SkipWithError("the database did not open");
    sqlite3_close(raw);
    return;
  }
  sqlite3_stmt* kept = nullptr;
  sqlite3_prepare_v2(raw, pelkor_test::kPlainLocalFileExists, -1, &kept, nullptr);
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (const Pelkor_SyncFile& r : records) {
      if (way == kLibrary) {
        found += machine.db()->LocalFileExists(r) ? 1 : 0;
        continue;
      }
      sqlite3_stmt* stmt = kept;
      if (way == kPlainPreparedEachRun) {
        sqlite3_prepare_v2(raw, pelkor_test::kPlainLocalFileExists, -1, &stmt, nullptr);
      }
      sqlite3_bind_text(stmt, sqlite3_bind_parameter_index(stmt, ":LocalPath"),
                        r.LocalPath.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, sqlite3_bind_parameter_index(stmt, ":RelativePath"),
                        r.RelativePath.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, sqlite3_bind_parameter_index(stmt, ":CloudName"),
                        r.CloudName.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(stmt, sqlite3_bind_parameter_index(stmt, ":CollectionId"), collectionId);
      if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) > 0) ++found;
      if (way == kPlainPreparedEachRun) {
        sqlite3_finalize(stmt);
      } else {
        sqlite3_reset(stmt);
      }
    }
  }
  sqlite3_finalize(kept);
  sqlite3_close(raw);
  if (found != count) state.SkipWithError("a row was not found");
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FindAFilesRow)
    ->ArgNames({"files", "way"})
    ->ArgsProduct({{100, 1000, 5000}, {kPlainPreparedEachRun, kPlainKept, kLibrary}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// N rows written, each committed alone, on a database of its own: with the rollback journal and
// a full flush at each commit (SQLite's defaults), and with the write-ahead journal flushed at
// checkpoints only (what the library sets). Items are commits.
void BM_CommitEachWrite(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool writeAhead = state.range(1) != 0;
  pelkor_test::TempDir dir;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((dir / "commits.db").c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    state.SkipWithError("the database did not open");
    sqlite3_close(db);
    return;
  }
  sqlite3_exec(db, writeAhead ? "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                              : "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE Files (Path TEXT, Date TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Files VALUES (?1, ?2)", -1, &insert, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      const std::string path = Machine::Name(i);
      sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, "2024-Jan-01 00:00:00", -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("an insert failed");
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CommitEachWrite)
    ->ArgNames({"writes", "writeahead"})
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
