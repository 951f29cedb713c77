// The sync driver: one run at a time, peer readiness, the end of a run and its reports,
// stopping, and the conflict-detecting pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/thread/thread.hpp>

#include "SyncFixture.h"

using pelkor_test::Native;
using pelkor_test::ReadFile;
using pelkor_test::WriteFile;

namespace {

// Direction 2 runs the upload leg. Other tests here pass 3, which uploads and then downloads, and
// 0 or 5, which run no leg.
const int kToRemote = 2;

class DriverTest : public pelkor_test::FenwoSyncFixture {};

TEST_F(DriverTest, ASecondStartDuringARunIsRefusedAndChangesNothing) {
  PluginReady();
  std::string local = Mark("a.txt");
  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  // A waitlist entry lasts until the plug-in confirms the upload, so from here the run is held
  // open and the second start is bound to meet it.
  ASSERT_TRUE(Eventually([&] { return manager_->GetWaitlistSize() == 1; }));

  EXPECT_EQ(-15, manager_->Sync(store_, kToRemote));
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(-15, host_.Errors()[0].code);
  EXPECT_TRUE(host_.Errors()[0].texts.empty());
  EXPECT_TRUE(manager_->HasConflicts(store_, kToRemote)) << "busy counts as a conflict";
  EXPECT_EQ(-15, manager_->CloseStore(store_)) << "the run's store stays open";
  EXPECT_TRUE(manager_->IsSyncing());
  EXPECT_EQ(1u, manager_->GetWaitlistSize());
  EXPECT_EQ(store_, manager_->GetActiveStore());

  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("a.txt")));
  // The refusal was reported to the host as an error and counts as an end too: one error plus the
  // first run's completion make 2.
  ASSERT_TRUE(host_.WaitForEnds(2));
  ASSERT_EQ(1u, host_.Completions().size());
  EXPECT_EQ(std::vector<std::string>{Native(local)}, host_.Completions()[0].uploaded);
}

// A conflict check is no run the host sees, but a run started meanwhile would share its
// active store and have its state cleared by it: refused like a second run.
TEST_F(DriverTest, AStartDuringAConflictCheckIsRefused) {
  PluginReady();
  Mark("a.txt");
  std::atomic<bool> checking{false};
  std::atomic<bool> release{false};
  // Blocks the checking thread inside HasConflicts until release is set, which keeps the check
  // under way while the test tries to start a run.
  host_.needSyncing = [&](int, int, const std::string&) {
    checking = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  };
  // -1 means no answer yet; the checking thread stores 0 or 1.
  std::atomic<int> answer{-1};
  std::thread check([&] { answer = manager_->HasConflicts(store_, kToRemote) ? 1 : 0; });
  // An ASSERT that fails returns from the test at once, and destroying a std::thread that is still
  // joinable terminates the process. This guard joins on each way out. It sets release first,
  // since the callback would otherwise spin forever and the join with it. It is declared after the
  // flags and the thread, so it is destroyed before them.
  struct Joined {
    std::atomic<bool>& release;
    std::thread& thread;
    ~Joined() {
      release = true;
      thread.join();
    }
  } joined{release, check};
  ASSERT_TRUE(WaitLong([&] { return checking.load(); }));

  EXPECT_EQ(-15, manager_->Sync(store_, kToRemote));
  EXPECT_FALSE(manager_->IsSyncing());
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(-15, host_.Errors()[0].code);
  release = true;
  // The result of the wait needs no check of its own: on a timeout answer is still -1 and the next
  // expectation fails.
  WaitLong([&] { return answer != -1; });
  EXPECT_EQ(0, answer.load()) << "the check itself found no conflict";
  EXPECT_FALSE(pelkor_test::FileExists(CloudFile("a.txt"))) << "nothing was uploaded";
  EXPECT_EQ(1u, host_.Errors().size());
  EXPECT_TRUE(host_.Completions().empty());
}

TEST_F(DriverTest, AClosedHandleIsRefused) {
  varen_pelkor::Pelkor_Store* other = Open("Other");
  ASSERT_EQ(0, manager_->CloseStore(other));
  EXPECT_EQ(-11, manager_->Sync(other, kToRemote));
  // A handle that cannot be checked is answered with true, as in the busy case, so true does not
  // prove that two files differ.
  EXPECT_TRUE(manager_->HasConflicts(other, kToRemote));
  EXPECT_FALSE(manager_->IsSyncing());
  EXPECT_EQ(nullptr, manager_->GetActiveStore());
}

// The two flags go to SetKestvaneRunning and pluginAccount to SetKestvaneVarenId; expected is the
// code the host must receive.
struct ReadinessCase {
  const char* name;
  bool running;
  bool syncOn;
  const char* pluginAccount;
  int expected;
  const char* ownAccount = nullptr;  // set after marking; nullptr keeps the fixture's
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const ReadinessCase& c, std::ostream* os) { *os << c.name; }

class PeerReadinessTest : public DriverTest, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(PeerReadinessTest, ARunWithoutAReadyPlugInFails) {
  const ReadinessCase& c = GetParam();
  manager_->SetKestvaneRunning(c.running, c.syncOn);
  manager_->SetKestvaneVarenId(c.pluginAccount);
  Mark("a.txt");
  if (c.ownAccount != nullptr) manager_->SetVarenId(c.ownAccount);
  // The start itself succeeds. Readiness is judged within the run, so the failure reaches the host
  // through the error callback and not through this return value.
  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(c.expected, host_.Errors()[0].code);
  EXPECT_TRUE(host_.Completions().empty());
  EXPECT_TRUE(Eventually([&] { return !manager_->IsSyncing(); }));
  EXPECT_FALSE(pelkor_test::FileExists(CloudFile("a.txt")));
}

// Offline has both flags off and still expects -14, not -353: a plug-in that is not running
// outranks the file sync setting. The account cases have both flags on, so that nothing but the
// account can fail them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerReadinessTest,
    ::testing::Values(ReadinessCase{"Offline", false, false, "user@example", -14},
                      ReadinessCase{"FileSyncOff", true, false, "user@example", -353},
                      ReadinessCase{"OtherAccount", true, true, "someone@else", -53},
                      ReadinessCase{"AccountInOtherCase", true, true, "User@Example", -53},
                      // Equal, but no account at all is no match.
                      ReadinessCase{"BothAccountsEmpty", true, true, "", -53, ""}),
    [](const ::testing::TestParamInfo<ReadinessCase>& i) { return i.param.name; });

class SlowStepDriverTest : public DriverTest {
 protected:
  // Waits are counted in steps. At 20 ms a step they become long enough to measure or to act
  // within: the idle wait of 45 steps takes about 900 ms.
  int StepMs() const override { return 20; }
};

// The plug-in is never made ready here, so both runs end with -14 and differ in how long they take
// to get there.
TEST_F(SlowStepDriverTest, OnlyTheFirstRunOfTheProcessWaitsForThePlugIn) {
  using Clock = std::chrono::steady_clock;
  // The argument is the total of ends reported so far, not those of this run, hence 1 and then 2.
  // The checks are EXPECTs because a failing ASSERT returns without a value, which a lambda
  // returning a duration does not allow.
  auto timed = [&](size_t ends) {
    Clock::time_point start = Clock::now();
    EXPECT_EQ(0, manager_->Sync(store_, kToRemote));
    EXPECT_TRUE(host_.WaitForEnds(ends));
    EXPECT_TRUE(Eventually([&] { return !manager_->IsSyncing(); }));
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  long long first = timed(1);
  // The wait is spent once per process, so the result depends on which cases ran before. A first
  // run shorter than 20 steps of 20 ms, 400 ms, did not wait and leaves nothing to compare with.
  // The second run must then stay below 200 ms.
  if (first < 20 * 20) {
    GTEST_SKIP() << "an earlier case of this process waited already";
  }
  EXPECT_GT(20 * 10, timed(2)) << "fails at once";
  EXPECT_EQ(-14, host_.Errors()[1].code);
}

TEST_F(SlowStepDriverTest, AnOverwriteWhileWaitingRecordsTheEnginesVersionWhenADownloadFollows) {
  PluginReady();
  Mark("w.txt", "mine");
  // Under policy 1 the remote version wins: the entry leaves the waitlist and the cloud file keeps
  // the engine's content.
  manager_->SetConflictPolicy(1);
  ASSERT_EQ(0, manager_->Sync(store_, 3));  // upload, then download
  ASSERT_TRUE(Eventually([&] { return manager_->GetWaitlistSize() == 1; }));
  // The waitlist entry alone does not show that the copy has landed. Writing "theirs" any earlier
  // could let the run's own copy replace it.
  ASSERT_TRUE(Eventually([&] { return pelkor_test::FileExists(CloudFile("w.txt")); }));
  WriteFile(Native(CloudFile("w.txt")), "theirs");
  varen_pelkor::Pelkor_SyncFile event = Record("w.txt", Pelkor_AssetState_Add);
  event.SessionId = "engine-event";
  EXPECT_EQ(0, manager_->OnLocalFileOverwritten(event, varen_pelkor::Pelkor_SyncFile()));
  EXPECT_EQ(0u, manager_->GetWaitlistSize());
  // The download leg of the same run starts only after the 45-step idle wait.
  std::vector<varen_pelkor::Pelkor_SyncFile> rows = RemoteRows();
  // Read during the idle wait, before the download leg can act on the row. In a run that only
  // uploads, the same event leaves no row.
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("engine-event", rows[0].SessionId);
  EXPECT_EQ(Pelkor_AssetState_Add, rows[0].SyncState);
  EXPECT_TRUE(host_.WaitForEnds(1, 10));
}

TEST_F(DriverTest, DirectionsWithoutALegRunTheScanAndReportItsResult) {
  PluginReady();
  WriteFile(Native(CloudFile("new.txt")), "x");
  for (int direction : {0, 5}) {
    ASSERT_EQ(0, manager_->Sync(store_, direction));
    // The next start would be refused with -15 while this run is still active.
    ASSERT_TRUE(Eventually([&] { return !manager_->IsSyncing(); }));
  }
  ASSERT_TRUE(host_.WaitForEnds(2));
  EXPECT_EQ(2u, host_.Completions().size());
  // Both runs scanned the same new.txt, yet it has one row: a file already recorded is not added
  // again.
  EXPECT_EQ(1u, RemoteRows().size()) << "the scan ran";

  // A failed scan is the whole run: the host is told, and the store stays marked changed.
  manager_->SetRemoteChangedFlag(store_, true);
  boost::filesystem::remove_all(Native(StoreFolder()));
  ASSERT_EQ(0, manager_->Sync(store_, 0));
  ASSERT_TRUE(host_.WaitForEnds(3));
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(-103, host_.Errors()[0].code);
  EXPECT_EQ(2u, host_.Completions().size());
  EXPECT_TRUE(manager_->IsRemoteChanged(store_));
}

TEST_F(DriverTest, ASuccessfulRunClearsTheRemoteChangedMark) {
  PluginReady();
  manager_->SetRemoteChangedFlag(store_, true);
  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(host_.WaitForEnds(1));
  EXPECT_EQ(1u, host_.Completions().size());
  // Polled, because the mark may be cleared after the host has been told of the completion.
  EXPECT_TRUE(Eventually([&] { return !manager_->IsRemoteChanged(store_); }));
}

// Either callback ends a run: the host may start the next one from it, and the run that ended
// clears nothing of the new one (its store, flag, waitlist and lists).
struct NestedStartCase {
  const char* name;
  bool firstRunFails;  // the plug-in has file sync off: the first run ends with -353
};

void PrintTo(const NestedStartCase& c, std::ostream* os) { *os << c.name; }

class NestedStartTest : public DriverTest, public ::testing::WithParamInterface<NestedStartCase> {};

TEST_P(NestedStartTest, ARunStartedFromTheCallbackKeepsItsStoreAndLists) {
  const bool fails = GetParam().firstRunFails;
  manager_->SetKestvaneRunning(true, !fails);
  manager_->SetKestvaneVarenId(account_);
  std::string local = Mark("a.txt");
  // 1 stands for "not started yet"; Sync's results here are 0 or negative, so the variable also
  // carries the result of the nested start.
  std::atomic<int> nested{1};
  auto startAnother = [&] {
    // The callback fires again when the second run completes; without this guard that would start
    // a third.
    if (nested != 1) return;
    // In the failing case file sync is still off, and the nested run would end with -353 like the
    // first.
    PluginReady();
    nested = manager_->Sync(store_, kToRemote);
  };
  if (fails) {
    host_.onError = [&](const pelkor_test::RecordingHost::Error&) { startAnother(); };
  } else {
    host_.onCompletion = [&](const pelkor_test::RecordingHost::Completion&) { startAnother(); };
  }
  // The successful first run has no leg (direction 0): it leaves the mark to the second.
  ASSERT_EQ(0, manager_->Sync(store_, fails ? kToRemote : 0));
  // The second run can reach its waitlist before the callback's Sync call has returned.
  ASSERT_TRUE(Eventually([&] { return nested != 1 && manager_->GetWaitlistSize() == 1; }));
  EXPECT_EQ(0, nested) << "refused as still syncing";
  // The first run has ended; the second one must still own the active store.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(store_, manager_->GetActiveStore());
  EXPECT_TRUE(manager_->IsSyncing());

  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("a.txt")));
  ASSERT_TRUE(host_.WaitForEnds(2));
  std::vector<pelkor_test::RecordingHost::Error> errors = host_.Errors();
  ASSERT_EQ(fails ? 1u : 0u, errors.size());
  if (fails) {
    EXPECT_EQ(-353, errors[0].code);
  }
  std::vector<pelkor_test::RecordingHost::Completion> completions = host_.Completions();
  // With a failing first run the single completion belongs to the second run; otherwise there are
  // two. The last one is the second run's either way.
  ASSERT_EQ(fails ? 1u : 2u, completions.size());
  EXPECT_EQ(std::vector<std::string>{Native(local)}, completions.back().uploaded);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, NestedStartTest,
                         ::testing::Values(NestedStartCase{"Completion", false},
                                           NestedStartCase{"Error", true}),
                         [](const ::testing::TestParamInfo<NestedStartCase>& i) {
                           return i.param.name;
                         });

TEST_F(DriverTest, AStopFromACallbackOnTheSyncThreadEndsTheRunWithoutWaitingForItself) {
  PluginReady();
  Mark("a.txt");
  std::atomic<bool> stopped{false};
  // Progress is reported on the sync thread, so a StopSync that waited here for the run to end
  // would wait for its own thread. The exchange lets the first report alone ask for the stop.
  host_.onProgress = [&](int, uint64_t) {
    if (!stopped.exchange(true)) {
      EXPECT_EQ(0, manager_->StopSync());
    }
  };
  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(-18, host_.Errors()[0].code);
  EXPECT_TRUE(Eventually([&] { return !manager_->IsSyncing(); }));
  // The stop took effect before the file was copied.
  EXPECT_FALSE(pelkor_test::FileExists(CloudFile("a.txt")));
}

TEST_F(DriverTest, AStopFromAnInterruptedThreadStillWaitsForTheRunToEnd) {
  PluginReady();
  Mark("a.txt");
  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(Eventually([&] { return manager_->GetWaitlistSize() == 1; }));
  std::atomic<bool> go{false};
  int stopped = -1;
  bool runEnded = false;
  // The interruption is requested while this thread spins on std::this_thread::yield, which is no
  // Boost interruption point. It therefore stays pending until StopSync, where a wait that is one
  // would throw instead of waiting.
  boost::thread host([&] {
    while (!go.load()) std::this_thread::yield();
    stopped = manager_->StopSync();
    // Read once and without polling, right after StopSync: a stop that returned early could still
    // find the run active. The join below makes both plain variables readable by the test.
    runEnded = !manager_->IsSyncing();
  });
  host.interrupt();
  go = true;
  host.join();
  EXPECT_EQ(0, stopped);
  EXPECT_TRUE(runEnded) << "the stop waited for the run";
  ASSERT_TRUE(host_.WaitForEnds(1));
}

TEST_F(DriverTest, StoppingWhatIsNotRunning) {
  EXPECT_EQ(0, manager_->StopSync()) << "no active store";
  EXPECT_EQ(-11, manager_->StopSyncingStore(nullptr));
  // An open store with no run is nothing to stop and counts as success, while a null handle is an
  // error.
  EXPECT_EQ(0, manager_->StopSyncingStore(Open("Other")));
  EXPECT_TRUE(host_.Errors().empty());
  EXPECT_TRUE(host_.Completions().empty());
}

TEST_F(DriverTest, DetectingConflictsChangesNoFileAndCallsNoCallback) {
  PluginReady();
  Mark("n.txt");
  EXPECT_FALSE(manager_->HasConflicts(store_, kToRemote));
  EXPECT_FALSE(pelkor_test::FileExists(CloudFile("n.txt")));

  // Both sides changed since the cloud copy was recorded.
  Mark("c.txt", "local edit");
  WriteFile(Native(CloudFile("c.txt")), "remote edit");
  // Dates count whole seconds, so without the shift both edits could carry the same date.
  pelkor_test::ShiftTime(CloudFile("c.txt"), 20);
  RemoteRow("c.txt", Pelkor_AssetState_Add);
  EXPECT_TRUE(manager_->HasConflicts(store_, kToRemote));
  EXPECT_EQ("remote edit", ReadFile(Native(CloudFile("c.txt"))));
  // 1 is the state of a file marked for upload; a confirmed upload would have turned it into 0.
  EXPECT_EQ(1, LocalState("c.txt"));
  EXPECT_TRUE(host_.Errors().empty());
  EXPECT_TRUE(host_.Completions().empty());
  EXPECT_TRUE(host_.Questions().empty());
  EXPECT_TRUE(host_.ProgressReports().empty());
  EXPECT_FALSE(manager_->IsSyncing());

  // A pass that fails reports it and answers true.
  manager_->SetKestvaneRunning(false, false);
  EXPECT_TRUE(manager_->HasConflicts(store_, kToRemote));
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(-14, host_.Errors()[0].code);
}

class DrumeDriverTest : public pelkor_test::SyncFixture {};

TEST_F(DrumeDriverTest, AJobThatCannotBeSetUpFailsTheRun) {
  Mark("a.txt");
  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Errors().size());
  // Any negative code will do; the test does not depend on which step of the setup failed.
  EXPECT_GT(0, host_.Errors()[0].code);
  EXPECT_TRUE(host_.Completions().empty());
  EXPECT_FALSE(pelkor_test::FileExists(CloudFile("a.txt")));
}

}  // namespace
