// The settings database through the manager: a host marking files for upload, and the queries
// a sync run makes (a store's marked and remote files, path translation between the host's
// folders and the relative paths in the cloud folder). A real SQLite file in a temp folder.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"

using pelkor_bench::Machine;
using varen_pelkor::Pelkor_DBManager;
using varen_pelkor::Pelkor_SyncFile;

namespace {

// N new files marked into an empty database: what a host does after its user saved or
// imported N presets. Each iteration starts from a fresh database. grouped: the files' writes
// share transactions, as in a host's batch, instead of each committing alone.
void MarkNewFiles(benchmark::State& state, bool grouped) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Machine> machine(new Machine());
    machine->WriteLocalFiles(count);
    state.ResumeTiming();
    {
      Pelkor_DBManager::Group group(grouped ? machine->db() : nullptr);
      machine->MarkAll(count, &group);
    }
    state.PauseTiming();
    machine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
void BM_MarkNewFiles(benchmark::State& state) { MarkNewFiles(state, false); }
BENCHMARK(BM_MarkNewFiles)->Apply(pelkor_bench::DiskWork);

// One batch at store sizes where the cost of a file must stay flat.
void BM_MarkNewFilesGrouped(benchmark::State& state) { MarkNewFiles(state, true); }
BENCHMARK(BM_MarkNewFilesGrouped)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// The same N files marked again: the row of each exists, so marking looks it up and rewrites it.
// grouped: the files' writes share transactions, as in a host's batch, instead of each
// committing alone.
void BM_MarkMarkedFiles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool grouped = state.range(1) != 0;
  Machine& machine = pelkor_bench::Cached("marked", count, [](Machine& m, int n) {
    m.WriteLocalFiles(n);
    m.MarkAll(n);
  });
  for (auto _ : state) {
    Pelkor_DBManager::Group group(grouped ? machine.db() : nullptr);
    machine.MarkAll(count, &group);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MarkMarkedFiles)
    ->ArgNames({"files", "grouped"})
    ->Apply([](benchmark::internal::Benchmark* b) { pelkor_bench::WithAndWithout(b); });

// N marked files and N pending remote rows in one store.
void MarkedAndRemote(Machine& m, int n) {
  m.WriteLocalFiles(n);
  m.MarkAll(n);
  for (int i = 0; i < n; ++i) {
    Pelkor_SyncFile row = m.Record(i, Pelkor_AssetState_Add);
    row.SessionId = "session-" + std::to_string(i);
    row.OperationDate = varen_pelkor::Pelkor_FileUtility::GetCurrentDate();
    if (m.db()->AddRemoteFile(row) != 0) throw std::runtime_error("AddRemoteFile failed");
  }
}

// The two lists a run starts each leg with: the store's marked files (upload leg) and its
// remote rows (download leg). Items are rows read.
void BM_ListStoreFiles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Machine& machine = pelkor_bench::Cached("listed", count, MarkedAndRemote);
  std::vector<Pelkor_SyncFile> local;
  std::vector<Pelkor_SyncFile> remote;
  for (auto _ : state) {
    machine.db()->GetLocalFileListByState(machine.account, varen_pelkor::kDefaultCloudName,
                                          machine.key, local);
    machine.db()->GetRemoteFileList(machine.account, varen_pelkor::kDefaultCloudName,
                                    machine.key, remote);
    benchmark::DoNotOptimize(local.data());
    benchmark::DoNotOptimize(remote.data());
  }
  if (local.size() != static_cast<size_t>(count) || remote.size() != static_cast<size_t>(count)) {
    state.SkipWithError("the lists do not hold every row");
  }
  state.SetItemsProcessed(state.iterations() * count * 2);
}
BENCHMARK(BM_ListStoreFiles)->Apply(pelkor_bench::DiskWork);

// Both directions of path translation for each of N files, through the store's sync paths
// as the database holds them: each call reads them, or (pass) they are read once for the pass.
// Items are files, both directions each.
void BM_TranslatePaths(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool pass = state.range(1) != 0;
  Machine& machine = pelkor_bench::Cached("listed", count, MarkedAndRemote);
  std::vector<Pelkor_SyncFile> records;
  for (int i = 0; i < count; ++i) records.push_back(machine.Record(i));
  std::string local;
  std::string relative;
  for (auto _ : state) {
    Pelkor_DBManager::Pass kept(pass ? machine.db() : nullptr);
    for (const Pelkor_SyncFile& record : records) {
      if (machine.db()->GetLocalPathByRemotePath(record, local) != 0 ||
          machine.db()->GetRemotePathByLocalPath(record, relative) != 0) {
        state.SkipWithError("a path did not translate");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TranslatePaths)
    ->ArgNames({"files", "pass"})
    ->Apply([](benchmark::internal::Benchmark* b) { pelkor_bench::WithAndWithout(b); });

// The rebasing alone, without the sync-path query: the share of path translation that is
// string work.
void BM_RebasePaths(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string localRoot = "/home/ann/settings/brushes";
  std::vector<std::string> relatives;
  std::vector<std::string> locals;
  for (int i = 0; i < count; ++i) {
    relatives.push_back("brushes\\" + Machine::Name(i));
    locals.push_back(localRoot + "\\" + Machine::Name(i));
  }
  std::string out;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      Pelkor_DBManager::ConvertRemotePathToLocalPath("brushes", relatives[i], localRoot, out);
      Pelkor_DBManager::ConvertLocalPathToRemotePath(localRoot, locals[i], "brushes", out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RebasePaths)->Apply(pelkor_bench::FileCounts);

}  // namespace

BENCHMARK_MAIN();
