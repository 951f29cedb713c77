// The auxiliary-thread set: a thread per handed-over message, finished threads dropped, the
// rest interrupted and joined before the manager's components go.
#include "DrumeTestSupport.h"

namespace drume_test {
namespace {

using varen_pelkor::Pelkor_Utility_Thread;

class UtilityThreadTest : public DrumeFixture {};

TEST_F(UtilityThreadTest, AnUnknownKindIsRefusedWithoutTouchingTheManager) {
  Pelkor_Message message;
  // The null manager is part of the check: kind 7 has to be turned down before anything reads
  // through the pointer.
  EXPECT_EQ(-601, Pelkor_Utility_Thread::Execute(7, nullptr, message));
  EXPECT_TRUE(Logged("Not a valid Function Ptr:"));
}

TEST_F(UtilityThreadTest, EachMessageGetsItsOwnThreadAndFinishedOnesAreDropped) {
  Pelkor_Utility_Thread* set = manager_.GetAuxThreads();
  for (int i = 0; i < 10; ++i) {
    Pelkor_Message message;
    message.SetStatus("success");
    message.AddContent("majorstate", "syncing");
    message.AddContent("minorstate", std::to_string(i));
    // The message dies at the end of each pass, possibly while its handler still runs, so the
    // thread cannot rely on a reference to it.
    EXPECT_EQ(0, set->RunHandlerInNewThread(varen_pelkor::Pelkor_FunctionPtr_JobStatus, &manager_,
                                            message));
  }
  ASSERT_TRUE(WaitFor([&] { return CountLogged("HandleJobStatusMsg ---") == 10; }, 3000));
  // Each handler worked on its own copy: all ten states were seen.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(Logged("MinorStatus - " + std::to_string(i) + " ")) << i;
  }
  // A handler's log line can appear before its thread has ended; the pause lets all ten end, so
  // that the next start finds them finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Pelkor_Message one;
  one.SetStatus("success");
  EXPECT_EQ(0, set->RunHandlerInNewThread(varen_pelkor::Pelkor_FunctionPtr_JobStatus, &manager_,
                                          one));
  // Only the eleventh thread may still be counted; had the ten been kept, the count would be 11.
  EXPECT_LE(set->ThreadCount(), 1u) << "the ten finished ones were dropped";
}

TEST_F(UtilityThreadTest, AHandlerBlockedInAWaitIsInterruptedWhenTheManagerGoes) {
  // A manager of the test's own, so that its destruction can be triggered and timed here.
  std::unique_ptr<Pelkor_Manager> manager(new Pelkor_Manager());
  ASSERT_LE(0, manager->InitStandalone("CVTX", "19.0", "a@b", root_ / "prefs2", true));
  Pelkor_Timing slow;  // whole seconds: the handler would wait 20 of them
  manager->SetTiming(slow);
  manager->SetUserGuid(guid_);
  manager->SetHostAccessToken("t");
  manager->SetJobStates("stopped", "auth");
  Pelkor_Message update;
  update.SetUserId(guid_);
  // The handler gets a raw pointer, so its thread must have ended before the manager's members are
  // destroyed.
  ASSERT_EQ(0, manager->GetAuxThreads()->RunHandlerInNewThread(
                   varen_pelkor::Pelkor_FunctionPtr_CanUpdateAuth, manager.get(), update));
  ASSERT_TRUE(WaitFor([&] { return Logged("Received a do update auth from drume"); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into its wait
  auto start = std::chrono::steady_clock::now();
  manager.reset();
  // An uninterrupted wait would hold the join for about 20 seconds, ten times this limit.
  EXPECT_LT(ElapsedMs(start), 2000);
  EXPECT_TRUE(Logged("Auxiliary message handler thread interrupted."));
}

}  // namespace
}  // namespace drume_test
