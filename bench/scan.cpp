// The cloud-folder scan that starts every run: the walk of the open stores' folders that
// records what appeared in the cloud, and the pass over the synced files that records what
// went away; then the conflict-detecting pass a host runs before a sync. Real files in a temp
// folder, a real database. Peak resident set as counters: the scan holds the whole file list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchSupport.h"

using pelkor_bench::Machine;
using pelkor_bench::PeakRss;

namespace {

void CloudFiles(Machine& m, int n) { m.WriteCloudFiles(n); }

// One scan per iteration, items being the N files; forget: the remote rows the last scan
// recorded are forgotten before each. False when a scan failed (the run is marked so).
bool Scans(benchmark::State& state, Machine& machine, bool forget) {
  PeakRss rss;
  for (auto _ : state) {
    if (forget) {
      state.PauseTiming();
      machine.ForgetRemoteRows();
      state.ResumeTiming();
    }
    if (machine.manager.UpdateRemoteFileByFileSystem() != 0) {
      state.SkipWithError("the scan failed");
      return false;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  rss.Report(state);
  return true;
}

// N files that appeared in the cloud folder, none known yet: each becomes a remote row.
void BM_ScanNewCloudFiles(benchmark::State& state) {
  Scans(state, pelkor_bench::Cached("new", static_cast<int>(state.range(0)), CloudFiles), true);
}
BENCHMARK(BM_ScanNewCloudFiles)->Apply(pelkor_bench::DiskWork);

// The same N files scanned again before a run took them: each is found among the remote rows.
void BM_ScanPendingCloudFiles(benchmark::State& state) {
  Machine& machine =
      pelkor_bench::Cached("pending", static_cast<int>(state.range(0)), [](Machine& m, int n) {
        m.WriteCloudFiles(n);
        if (m.manager.UpdateRemoteFileByFileSystem() != 0) throw std::runtime_error("scan failed");
      });
  Scans(state, machine, false);
}
BENCHMARK(BM_ScanPendingCloudFiles)->Apply(pelkor_bench::DiskWork);

// The steady state: N files synced on both sides and nothing changed. The walk compares each
// cloud file with its local copy, the second pass checks each synced row's cloud file.
void BM_ScanSyncedFiles(benchmark::State& state) {
  Machine& machine = pelkor_bench::Cached("synced", static_cast<int>(state.range(0)),
                                          [](Machine& m, int n) { m.SyncAll(n); });
  if (!Scans(state, machine, false)) return;
  std::vector<varen_pelkor::Pelkor_SyncFile> rows;
  machine.db()->GetRemoteFileList(machine.account, varen_pelkor::kDefaultCloudName, machine.key,
                                  rows);
  if (!rows.empty()) state.SkipWithError("the scan found changes where there are none");
}
BENCHMARK(BM_ScanSyncedFiles)->Apply(pelkor_bench::DiskWork);

// The conflict-detecting pass before an upload (plug-in workflow, plug-in ready): the scan of
// N cloud files an earlier scan recorded, then the upload leg's checks of N other, marked
// local files. Nothing is copied; items are the 2N files looked at. The leg ends with a wait
// for the sync engine's idle state, which no peer here reports and which at its full length
// (45 one-second steps) would be all this measured: the job is shown as idle, so the wait is
// skipped.
void BM_DetectConflictsBeforeUpload(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Machine& machine = pelkor_bench::Cached(
      "detect", count,
      [](Machine& m, int n) {
        m.WriteCloudFiles(n);
        // Marked files are n..2n-1: none of them has a cloud copy to conflict with.
        for (int i = n; i < 2 * n; ++i) {
          Machine::Write(m.LocalFile(i), i);
          if (m.manager.PutFile(m.key, m.collection, m.LocalFile(i), m.Relative(i)) != 0) {
            throw std::runtime_error("PutFile failed");
          }
        }
        if (m.manager.UpdateRemoteFileByFileSystem() != 0) throw std::runtime_error("scan failed");
        m.manager.SetJobIdle(true);
      },
      false);
  PeakRss rss;
  for (auto _ : state) {
    if (machine.manager.HasConflicts(machine.store, Pelkor_SyncDirection_ToRemote)) {
      state.SkipWithError("a conflict was found where there is none");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * count * 2);
  rss.Report(state);
}
BENCHMARK(BM_DetectConflictsBeforeUpload)->Apply(pelkor_bench::DiskWork);

}  // namespace

BENCHMARK_MAIN();
