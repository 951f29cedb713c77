// Runs whose state another thread changes on the way: a host thread setting the conflict
// policy while the sync thread asks, and the receive thread confirming a removal while the
// upload leg waits for it.
//
// Where a case looks for an unguarded access with ThreadSanitizer, the threads wait for each
// other through relaxed atomics only: a lock or a condition between them would order the two
// accesses and hide the race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FaultVfs.h"
#include "SyncFixture.h"

using pelkor_test::Native;
using pelkor_test::ReadFile;
using pelkor_test::WriteFile;

namespace {

const int kToRemote = 2;

// Spins until the flag is set, at most ten seconds.
bool SpinUntil(const std::atomic<bool>& flag) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load(std::memory_order_relaxed)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class ThreadBoundariesTest : public pelkor_test::FenwoSyncFixture {};

// The host's conflict question: the first one waits until the test changed the policy, and
// every answer is "keep the newer", which a deletion refuses, so the library decides again.
struct SlowHost {
  std::atomic<int> asked{0};
  std::atomic<bool> questionOpen{false};
  std::atomic<bool> policyChanged{false};

  static void Conflict(Pelkor_StoreHandle, int, int, const Pelkor_ConflictInfo*, int* choice,
                       void* u) {
    auto* self = static_cast<SlowHost*>(u);
    if (self->asked.fetch_add(1, std::memory_order_relaxed) == 0) {
      self->questionOpen.store(true, std::memory_order_relaxed);
      SpinUntil(self->policyChanged);
    }
    *choice = Pelkor_ConflictPolicy_KeepLatest;
  }
};

TEST_F(ThreadBoundariesTest, APolicySetWhileTheHostIsAskedDecidesTheRestOfTheQuestion) {
  PluginReady();
  // Removed here, changed in the cloud since: a conflict that involves a deletion.
  Synced("r.txt");
  boost::filesystem::remove(Native(LocalFile("r.txt")));
  ASSERT_EQ(0, manager_->DelFile(key_, "Brushes", LocalFile("r.txt"), "brushes\\r.txt"));
  WriteFile(Native(CloudFile("r.txt")), "changed in the cloud");
  pelkor_test::ShiftTime(CloudFile("r.txt"), 20);
  RemoteRow("r.txt", Pelkor_AssetState_Add);

  SlowHost slow;
  Pelkor_CallbackTable table = host_.Table();
  table.conflict = &SlowHost::Conflict;
  table.conflictUserData = &slow;
  manager_->SetCallbacks(table, false);

  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(SpinUntil(slow.questionOpen));
  // Another host thread: from now on the remote side is taken without asking.
  manager_->SetConflictPolicy(Pelkor_ConflictPolicy_UseRemote);
  slow.policyChanged.store(true, std::memory_order_relaxed);

  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Completions().size());
  EXPECT_EQ(1, slow.asked.load()) << "the question is not repeated under the new policy";
  EXPECT_EQ("changed in the cloud", ReadFile(Native(CloudFile("r.txt"))));
  EXPECT_EQ(Pelkor_AssetState_Remove, LocalState("r.txt")) << "the removal waits";
}

// The receive thread is held inside every database call it makes while it handles a
// confirmation; the upload leg meanwhile watches its waitlist.
class HeldConfirmationTest : public pelkor_test::FenwoSyncFixture {
 protected:
  pelkor_test::FaultVfs vfs_{pelkor_test::FaultVfs::PassThrough};

  std::vector<std::string> RemoteRemoved() {
    std::vector<std::string> added, uploaded, removed, remoteRemoved;
    manager_->GetCompletionLists(added, uploaded, removed, remoteRemoved);
    return remoteRemoved;
  }
};

TEST_F(HeldConfirmationTest, AConfirmedRemovalIsListedBeforeTheRunStopsWaitingForIt) {
  PluginReady();
  Synced("b.txt");
  boost::filesystem::remove(Native(LocalFile("b.txt")));
  ASSERT_EQ(0, manager_->DelFile(key_, "Brushes", LocalFile("b.txt"), "brushes\\b.txt"));
  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(Eventually([&] {
    return manager_->GetWaitlistSize() == 1 && !pelkor_test::FileExists(CloudFile("b.txt"));
  }));

  std::atomic<bool> handled{false};
  std::thread receive([&] {
    vfs_.HoldCallingThread();
    EXPECT_EQ(0, manager_->OnPPDeleteFileCompleted(Record("b.txt")));
    handled = true;
  });
  // Wherever the handler stands, the run either still waits for the file or lists it: a run
  // that saw its waitlist empty first would end and report success without the file.
  int holds = 0;
  while (vfs_.WaitHeld(holds + 1, handled)) {
    ++holds;
    const bool waiting = manager_->GetWaitlistSize() == 1;
    const std::vector<std::string> listed = RemoteRemoved();
    EXPECT_TRUE(waiting || listed == std::vector<std::string>{LocalFile("b.txt")})
        << "at the handler's database call " << holds;
    vfs_.Release();
  }
  receive.join();
  EXPECT_LT(0, holds);

  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Completions().size());
  EXPECT_EQ(std::vector<std::string>{Native(LocalFile("b.txt"))}, host_.Completions()[0].remoteRemoved);
  EXPECT_EQ(-1, LocalState("b.txt"));
}

}  // namespace
