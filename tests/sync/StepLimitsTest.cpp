// The two limits counted in second-steps, at their edge: the stop-sync countdown ends a running
// synchronisation only after more than 120 steps, and a waiting file in error leaves the
// waitlist for the error list only after more than 120 steps. Steps are a minute long here,
// so the time a loaded machine takes between setting a start and checking it stays far below
// one step.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "SyncFixture.h"

namespace {

const int kToRemote = 2;
const int kStepMs = 60000;

struct EdgeCase {
  const char* name;
  int steps;
  bool acts;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class StepLimitsTest : public pelkor_test::FenwoSyncFixture,
                       public ::testing::WithParamInterface<EdgeCase> {
 protected:
  int StepMs() const override { return kStepMs; }
};

TEST_P(StepLimitsTest, TheStopSyncCountdownEndsTheRunOnlyPastTheLimit) {
  const EdgeCase& c = GetParam();
  PluginReady();
  Mark("a.txt");
  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(WaitLong([&] { return manager_->GetWaitlistSize() == 1; }));

  const auto start =
      std::chrono::steady_clock::now() - std::chrono::milliseconds(int64_t{c.steps} * kStepMs);
  manager_->SetStopSyncCountDownStart(start);
  manager_->checkSyncStop();

  std::chrono::steady_clock::time_point kept;
  if (c.acts) {
    ASSERT_TRUE(host_.WaitForEnds(1, 30));
    ASSERT_EQ(1u, host_.Errors().size());
    EXPECT_EQ(-18, host_.Errors()[0].code) << "stopped with no other error pending";
    EXPECT_FALSE(manager_->IsSyncing());
    EXPECT_FALSE(manager_->GetStopSyncCountDown(kept)) << "reset once it acted";
  } else {
    EXPECT_TRUE(manager_->IsSyncing());
    EXPECT_TRUE(host_.Errors().empty());
    ASSERT_TRUE(manager_->GetStopSyncCountDown(kept));
    EXPECT_EQ(start, kept);
    EXPECT_EQ(1u, manager_->GetWaitlistSize());
  }
}

TEST_P(StepLimitsTest, AFileInErrorLeavesTheWaitOnlyPastTheLimit) {
  const EdgeCase& c = GetParam();
  const std::string path = CloudFile("e.txt");
  manager_->AddRemoteFilePath(path, 0);
  ASSERT_TRUE(manager_->UpdateRemoteFileList(path, false, "quota", "7"));
  varen_pelkor::Pelkor_RemoteFileEntry entry;
  ASSERT_TRUE(manager_->FindWaitlistEntryByFolder(path, entry));
  // The same entry, its error recorded the given number of steps earlier.
  manager_->ClearWaitlist();
  entry.errorTime -= boost::posix_time::milliseconds(int64_t{c.steps} * kStepMs);
  manager_->AddToWaitlist(entry);

  std::vector<varen_pelkor::Pelkor_RemoteFileEntry> moved;
  manager_->ScavengeRemoteFilePath(&moved);
  EXPECT_EQ(c.acts ? 0u : 1u, manager_->GetWaitlistSize());
  EXPECT_EQ(c.acts ? 1u : 0u, manager_->ErrorListSize());
  ASSERT_EQ(c.acts ? 1u : 0u, moved.size());
  if (c.acts) {
    EXPECT_EQ(path, moved[0].cloudPath);
    EXPECT_EQ("quota", moved[0].errorType);
  }
}

INSTANTIATE_TEST_SUITE_P(Edge, StepLimitsTest,
                         ::testing::Values(EdgeCase{"At120Steps", 120, false},
                                           EdgeCase{"At121Steps", 121, true}),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) { return i.param.name; });

}  // namespace
