// The sync-engine workflow where threads meet: what a conflict-detecting pass leaves behind for
// a later stop.
#include "DrumeTestSupport.h"

namespace drume_test {
namespace {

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

}  // namespace
}  // namespace drume_test
