// The sync-engine workflow where threads meet: fields that one thread writes while another
// reads them, and what a conflict-detecting pass leaves behind for a later stop.
//
// The readers here run on threads of their own that take no lock and log nothing between two
// reads: every log line and every file read orders the threads for ThreadSanitizer, so a reader
// that logs, as the library's own threads do, would hide an unguarded read from it.
#include "DrumeTestSupport.h"

namespace drume_test {
namespace {

// Spins until the flag is set, at most ten seconds; relaxed, so it orders nothing.
bool SpinUntil(const std::atomic<bool>& flag) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load(std::memory_order_relaxed)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Counts the run reports the host receives; every file is to be synchronised.
struct CountingHost {
  std::atomic<int> completions{0};
  std::atomic<int> errors{0};

  Pelkor_CallbackTable Table() {
    Pelkor_CallbackTable t = {};
    t.completion = [](Pelkor_StoreHandle, const Pelkor_CompletionInfo*, void* u) {
      ++static_cast<CountingHost*>(u)->completions;
    };
    t.completionUserData = this;
    t.error = [](Pelkor_StoreHandle, int, char**, int, void* u) {
      ++static_cast<CountingHost*>(u)->errors;
    };
    t.errorUserData = this;
    t.needSyncing = [](Pelkor_StoreHandle, int, int, const char*, const char*, void*) {
      return true;
    };
    return t;
  }
};

class DrumeThreadsTest : public IdentityFixture {
 protected:
  const varen_pelkor::Pelkor_StoreKey key_{"CVTX", "19", "Presets"};
  const std::string localRoot_ = root_ / "local/brushes";
  Pelkor_Store* store_ = nullptr;
  CountingHost host_;

  void SetUp() override {
    IdentityFixture::SetUp();
    manager_.SetCallbacks(host_.Table(), false);
    store_ = Open("CVTX", "19.0", "Presets");
    ASSERT_NE(nullptr, store_);
    ASSERT_EQ(0, manager_.EnableSyncPath(key_, "Brushes", localRoot_, "brushes", true));
  }

  // The job folder the set-up composes for a GUID, as the library writes it.
  std::string JobFolderOf(const std::string& guid) const {
    return root_ / "home" + "\\AppData\\Roaming\\Varen\\Pelkor\\" + guid +
           "\\00000000-0000-0000-0000-000000000000";
  }
  // A file of the store's collection in the cloud folder of the fixture's user, POSIX form.
  std::string CloudFile(const std::string& name) const {
    return root_ / "home/AppData/Roaming/Varen/Pelkor/" + guid_ +
           "/00000000-0000-0000-0000-000000000000/AppSettings/CVTX/19/Presets/Brushes/brushes/" +
           name;
  }
};

struct DetectCase {
  const char* name;
  bool localCopy;  // a local file of another date is in the way: a conflict
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectingPassTest : public DrumeThreadsTest,
                          public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectingPassTest, LeavesNoActiveStoreForALaterStopToReport) {
  // A file only the cloud has: without a local copy in the way the pass would copy it in, and
  // it keeps the file in its list of local additions.
  pelkor_test::WriteFile(CloudFile("a.txt"), "remote");
  if (GetParam().localCopy) {
    pelkor_test::WriteFile(localRoot_ + "/a.txt", "local");
    boost::filesystem::last_write_time(localRoot_ + "/a.txt",
                                       boost::filesystem::last_write_time(CloudFile("a.txt")) - 30);
  }
  EXPECT_EQ(GetParam().localCopy,
            manager_.HasConflicts(store_, Pelkor_SyncDirection_ToLocal));
  EXPECT_EQ(nullptr, manager_.GetActiveStore());

  // No sync ran: a stop has nothing to end and nothing to report.
  EXPECT_EQ(0, manager_.StopSync());
  EXPECT_EQ(0, host_.completions.load());
  EXPECT_EQ(0, host_.errors.load());
  EXPECT_EQ(GetParam().localCopy, boost::filesystem::exists(localRoot_ + "/a.txt"));
  EXPECT_FALSE(manager_.IsSyncing());
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectingPassTest,
                         ::testing::Values(DetectCase{"NoConflict", false},
                                           DetectCase{"Conflict", true}),
                         [](const ::testing::TestParamInfo<DetectCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(DrumeThreadsTest, TheJobFolderIsReadWhileASetUpForAnotherGuidComposesIt) {
  ASSERT_EQ(0, manager_.EnsureDrumeSetup());
  ASSERT_EQ(JobFolderOf(guid_), manager_.GetDrumeFolder());

  // The account's GUID changed (a failed authorisation looked it up again): the next set-up
  // composes the job folder anew while the receive thread turns event paths into files of it.
  const std::string other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  manager_.SetUserGuid(other);
  std::atomic<bool> setUpDone{false};
  std::atomic<bool> reading{false};
  std::atomic<bool> sawOld{false};
  std::atomic<bool> sawOther{false};
  std::thread receiver([&] {
    const std::string before = JobFolderOf(guid_);
    const std::string after = JobFolderOf(other);
    while (!setUpDone.load(std::memory_order_relaxed)) {
      const std::string folder = manager_.GetDrumeFolder();
      if (folder == before) {
        sawOld.store(true, std::memory_order_relaxed);
      } else if (folder == after) {
        sawOther.store(true, std::memory_order_relaxed);
      } else {
        ADD_FAILURE() << "a job folder that is neither: " << folder;
        return;
      }
      reading.store(true, std::memory_order_relaxed);
    }
  });
  EXPECT_TRUE(SpinUntil(reading));
  EXPECT_EQ(0, manager_.EnsureDrumeSetup());
  setUpDone.store(true, std::memory_order_relaxed);
  receiver.join();
  EXPECT_TRUE(sawOld.load() || sawOther.load());
  EXPECT_EQ(JobFolderOf(other), manager_.GetDrumeFolder());
  EXPECT_EQ(JobFolderOf(other) + "\\AppSettings", manager_.GetCloudFolderPath());
}

TEST_F(DrumeThreadsTest, TheTemporaryFolderIsNamedWhileAFailedAuthorisationLooksTheGuidUp) {
  ASSERT_EQ(0, manager_.InitZIDLibClient());
  // The job is not stopped: the handler, whose can-update notice the engine leaves unanswered,
  // gives up quietly after its wait and the upload goes on.
  manager_.SetJobStates("idle", "none");

  // The upload leg names the hidden temporary folder from the user's GUID for every file it
  // copies; here that step runs on a thread of its own until the handler has stored the GUID
  // it looked up again.
  std::atomic<bool> handled{false};
  std::atomic<bool> naming{false};
  std::atomic<int> failures{0};
  std::string lastFolder;
  std::thread upload([&] {
    while (!handled.load(std::memory_order_relaxed)) {
      std::string folder;
      if (manager_.CreateSmartCopyTempPath(folder) != 0) {
        failures.fetch_add(1, std::memory_order_relaxed);
      }
      lastFolder = folder;
      naming.store(true, std::memory_order_relaxed);
    }
  });
  EXPECT_TRUE(SpinUntil(naming));
  const bool sent = engine_.Notify("CVTX", "sync.out.broadcast.auth.failed",
                                   Xml({{"userid", guid_}, {"requestid", "broadcast-1"}}));
  // The notice goes out after the GUID was looked up and stored.
  Request notice;
  const bool noticed = sent && engine_.Last("sync.in.notify.auth.canupdate", &notice, 5000);
  handled.store(true, std::memory_order_relaxed);
  upload.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(noticed);
  EXPECT_EQ(guid_, notice.Field("userid"));
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(root_ / "home" + "\\AppData\\Roaming\\Varen\\Pelkor\\" + guid_ + "_tmp", lastFolder);
  ASSERT_TRUE(WaitHandled("HandleAuthFailedBroadcastMsg"));
  EXPECT_TRUE(Logged("Waiting for can update failed but the job's major state is idle"));
  EXPECT_EQ(0, host_.errors.load());
}

}  // namespace
}  // namespace drume_test
