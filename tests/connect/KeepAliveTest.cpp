// The keep-alive thread and the peer's online state: the offline time-out counted down by
// ticks, the stop-sync countdown, one thread however often it is started, and a thread that
// survives failed announcements and its manager's destruction.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/thread/thread.hpp>

#include "ConnectTestSupport.h"

namespace connect_test {
namespace {

using varen_pelkor::Pelkor_Manager;

const char kManager[] = "Pelkor_Manager.cpp";

class KeepAliveTest : public Machine {
 protected:
  void Start(bool drume, int periodMs = 60000) {
    varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");
    manager_.reset(new Pelkor_Manager());
    varen_pelkor::Pelkor_Timing timing = varen_pelkor::Pelkor_Timing::Default();
    timing.keepAlivePeriodMs = periodMs;
    timing.secondStepMs = 5;
    manager_->SetTiming(timing);
    ASSERT_LE(0, manager_->InitStandalone("CVTX", "19.0", "acct", Prefs(), drume));
  }

  std::unique_ptr<Pelkor_Manager> manager_;
};

TEST_F(KeepAliveTest, ThreeSilentTicksMakeThePeerOfflineAndASignOfLifeRefillsTheTimeOut) {
  for (bool drume : {false, true}) {
    SCOPED_TRACE(drume ? "drume" : "fenwo");
    Start(drume);
    Pelkor_Manager& m = *manager_;
    m.SetKestvaneRunning(true, true);
    EXPECT_EQ(180, m.GetOfflineTimeout());
    m.UpdateKestvaneState();
    EXPECT_EQ(120, m.GetOfflineTimeout());
    // A sign of life before the next tick.
    m.SetKestvaneRunning(true, true);
    m.UpdateKestvaneState();
    m.UpdateKestvaneState();
    EXPECT_EQ(60, m.GetOfflineTimeout());
    EXPECT_TRUE(m.IsKestvaneRunning());
    EXPECT_TRUE(m.IsSyncOn());
    m.UpdateKestvaneState();
    EXPECT_EQ(0, m.GetOfflineTimeout());
    EXPECT_FALSE(m.IsKestvaneRunning());
    EXPECT_FALSE(m.IsSyncOn());
    // It stays at 0; a later tick does not bring the peer back.
    m.UpdateKestvaneState();
    EXPECT_EQ(0, m.GetOfflineTimeout());
    EXPECT_FALSE(m.IsKestvaneRunning());
  }
  EXPECT_TRUE(Logged(kManager, "UpdateKestvaneState", "Drume timeout 0, make it offline!"));
  EXPECT_TRUE(Logged(kManager, "UpdateKestvaneState", "Plugin timeout 0, make it offline !!"));
  EXPECT_TRUE(Logged(kManager, "SetKestvaneRunning", "Set drume timeout to 180"));
}

TEST_F(KeepAliveTest, TheStopSyncCountdownActsOnlyAfterMoreThan120Steps) {
  Start(true);
  Pelkor_Manager& m = *manager_;
  m.checkSyncStop();  // no countdown: nothing
  EXPECT_EQ(0, CountContaining("StopSync countdown"));

  m.initCountdownToStopSync();
  m.checkSyncStop();
  EXPECT_EQ(1, CountContaining("StopSync countdown still active in checkSyncStop, with gap as"));
  std::chrono::steady_clock::time_point start;
  EXPECT_TRUE(m.GetStopSyncCountDown(start));

  // 120 steps of 5 ms and a little more.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  m.checkSyncStop();
  EXPECT_EQ(1, CountContaining("StopSync countdown completed, stopping the sync, the gap stood as"));
  EXPECT_FALSE(m.GetStopSyncCountDown(start)) << "reset after it acted";
}

TEST_F(KeepAliveTest, OneThreadHoweverOftenStartedAndAFailedAnnouncementEndsOnlyItsTick) {
  Start(false, 5);
  Pelkor_Manager& m = *manager_;
  EXPECT_EQ(0, m.StartTimer());
  EXPECT_EQ(0, m.StartTimer());
  EXPECT_EQ(1, Count(kManager, "StartTimer", "Keep alive thread exists already, do nothing!"));
  // No messaging connection: every announcement fails, and the thread goes on ticking.
  ASSERT_TRUE(WaitFor([&] { return Count(kManager, "KeepAliveImpl", "Failed to announce PP online.") >= 3; },
                      5000));
  ASSERT_TRUE(WaitFor([&] { return CountContaining("Plugin timeout -60, make it offline !!") >= 2; },
                      5000));
  EXPECT_EQ(0, m.StopTimer());
  EXPECT_TRUE(Logged(kManager, "KeepAliveImpl",
                     "Keep alive thread interrupted or other exception caught : thread interrupted"));
  EXPECT_EQ(0, m.StopTimer());
  EXPECT_EQ(1, Count(kManager, "StopTimer", "Keep alive thread does not exist, do nothing!"));
  const int announced = Count(kManager, "KeepAliveImpl", "Announce PP online...");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(announced, Count(kManager, "KeepAliveImpl", "Announce PP online...")) << "stopped";
}

TEST_F(KeepAliveTest, AManagerDestroyedWithItsThreadRunningStopsItFirst) {
  Start(false, 1);
  ASSERT_EQ(0, manager_->StartTimer());
  ASSERT_TRUE(WaitFor([&] { return CountContaining("Announce PP online...") >= 2; }, 5000));
  // Without a disconnect: the thread must not outlive the members it reads.
  manager_.reset();
  const int announced = CountContaining("Announce PP online...");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(announced, CountContaining("Announce PP online..."));
}

// A host thread that is itself being interrupted (a boost thread of the host's, or a callback
// on one of ours) still gets a complete stop, and its interruption stays pending for it.
TEST_F(KeepAliveTest, AStopFromAnInterruptedThreadStillWaitsForTheThread) {
  Start(false, 1);
  ASSERT_EQ(0, manager_->StartTimer());
  ASSERT_TRUE(WaitFor([&] { return CountContaining("Announce PP online...") >= 2; }, 5000));
  std::atomic<bool> go{false};
  int stopped = -1;
  bool stillPending = false;
  boost::thread host([&] {
    while (!go.load()) std::this_thread::yield();
    stopped = manager_->StopTimer();
    stillPending = boost::this_thread::interruption_requested();
    manager_.reset();
  });
  host.interrupt();
  go = true;
  host.join();
  EXPECT_EQ(0, stopped);
  EXPECT_TRUE(stillPending);
  EXPECT_TRUE(Logged(kManager, "KeepAliveImpl",
                     "Keep alive thread interrupted or other exception caught : thread interrupted"));
  const int announced = CountContaining("Announce PP online...");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(announced, CountContaining("Announce PP online...")) << "stopped";
}

TEST_F(KeepAliveTest, TheOnlineWaitEndsWhenThePeerComesUpOrAfterTwentySteps) {
  Start(false);
  Pelkor_Manager& m = *manager_;
  m.WaitForKestvaneOnline();
  EXPECT_EQ(20, Count(kManager, "WaitForKestvaneOnline", "Waiting for plugin online status..."));

  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    m.SetKestvaneRunning(true, false);
  });
  const auto begin = std::chrono::steady_clock::now();
  m.WaitForKestvaneOnline();
  const auto waited = std::chrono::steady_clock::now() - begin;
  peer.join();
  EXPECT_TRUE(m.IsKestvaneRunning());
  EXPECT_LT(waited, std::chrono::milliseconds(90)) << "ended by the sign of life";
}

}  // namespace
}  // namespace connect_test
