// The job set-up and tear-down, the store observers and the wait for an idle job.
#include "DrumeTestSupport.h"

namespace drume_test {
namespace {

class SetupTest : public DrumeFixture {
 protected:
  std::string ObserverOf(Pelkor_Store* store) {
    // The receive thread writes the id under the store-list lock: take it once before reading.
    manager_.IsStoreOpened(store->key);
    return store->observerId;
  }
  std::vector<std::string> SetupTypes() {
    std::vector<std::string> types;
    for (const std::string& t : engine_.Types()) {
      // The engine's requests only: the plug-in's store announcements go to the same endpoint.
      if (t != "sync.in.request.app.ping" && t.compare(0, 8, "sync.in.") == 0) types.push_back(t);
    }
    return types;
  }
};

TEST_F(SetupTest, AFreshUserGetsGrantJobFolderJobAndObserversInOrder) {
  engine_.SetAuthState("notgranted");
  engine_.AnswerStatus("sync.in.request.job.getstatus", "failure");  // no job yet
  manager_.SetHostAccessToken("host-token-1");
  // Opened before the cloud folder is known: the store waits for the set-up's observer.
  manager_.SetCloudFolderPath("");
  Pelkor_Store* store = Open("CVTX", "19.0", "Presets");
  ASSERT_NE(nullptr, store);
  EXPECT_EQ("", ObserverOf(store));

  ASSERT_EQ(0, manager_.InitDrume());
  const std::vector<std::string> expected = {
      "sync.in.request.auth.getstatus", "sync.in.request.auth.grant",
      "sync.in.request.job.getstatus",  "sync.in.request.observer.create",
      "sync.in.request.job.create",     "sync.in.request.job.enable"};
  EXPECT_EQ(expected, SetupTypes());

  const std::string job = root_ / "home" + "\\AppData\\Roaming\\Varen\\Pelkor\\" + guid_ +
                          "\\00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(job, manager_.GetDrumeFolder());
  EXPECT_EQ(job + "\\AppSettings", manager_.GetCloudFolderPath());
  EXPECT_TRUE(boost::filesystem::is_directory(
      root_ / "home/AppData/Roaming/Varen/Pelkor/" + guid_ + "/00000000-0000-0000-0000-000000000000"));
  EXPECT_EQ("pelkor", manager_.GetJobName());
  EXPECT_TRUE(manager_.IsJobCreated());
  EXPECT_TRUE(manager_.IsJobEnabled());
  EXPECT_TRUE(manager_.IsNewJobConfigured());
  EXPECT_TRUE(manager_.IsStateChangeNeeded());
  EXPECT_EQ("obs-1", ObserverOf(store));
  Request observer;
  ASSERT_TRUE(engine_.Last("sync.in.request.observer.create", &observer));
  boost::property_tree::ptree::path_type prefix("observe/<xmlattr>/event.path-prefix", '/');
  EXPECT_EQ("/AppSettings/CVTX/19/Presets", observer.message.get<std::string>(prefix, ""));
  EXPECT_EQ(guid_, observer.Field("filteruserid"));
  EXPECT_EQ("pelkor", observer.Field("filterjob"));

  // A repeated set-up for a granted user whose job runs asks only for the two statuses.
  // (The failed job status above took the authorisation back, as a job unknown to the engine
  // does; a granted status gives it again.)
  engine_.SetAuthState("granted");
  engine_.SetRule("sync.in.request.job.getstatus",
                  [this](const Request& r) { return engine_.DefaultAnswer(r); });
  manager_.SetUserAuthorized(true, true);
  engine_.ClearRequests();
  ASSERT_EQ(0, manager_.EnsureDrumeSetup());
  const std::vector<std::string> again = {"sync.in.request.auth.getstatus",
                                          "sync.in.request.job.getstatus"};
  EXPECT_TRUE(WaitFor([&] { return SetupTypes() == again; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(again, SetupTypes());
}

TEST_F(SetupTest, AnAlreadyGrantedUserGetsNoGrantAndAnExistingFolderIsNoError) {
  boost::filesystem::create_directories(root_ / "home/AppData/Roaming/Varen/Pelkor/" + guid_ +
                                        "/00000000-0000-0000-0000-000000000000");
  ASSERT_EQ(0, manager_.EnsureDrumeSetup());
  EXPECT_EQ(0, engine_.Count("sync.in.request.auth.grant"));
  EXPECT_TRUE(Logged("already has UserAuthorised !! not calling SendUserAuthorization()"));
  // The job status says the job exists and runs: neither create nor enable is sent.
  EXPECT_EQ(0, engine_.Count("sync.in.request.job.create"));
  EXPECT_EQ(0, engine_.Count("sync.in.request.job.enable"));
}

TEST_F(SetupTest, AFailedObserverRequestStopsTheWalkButNotTheSetUp) {
  Pelkor_Store* first = Open("CVTX", "19.0", "One");
  Pelkor_Store* second = Open("CVTX", "19.0", "Two");
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // Both got observers on opening; the service then restarted and forgot them.
  manager_.clearStoreObserverDetails();
  engine_.Silence("sync.in.request.observer.create");
  engine_.AnswerStatus("sync.in.request.job.getstatus", "failure");
  engine_.ClearRequests();
  ASSERT_EQ(0, manager_.EnsureDrumeSetup());
  EXPECT_EQ(1, engine_.Count("sync.in.request.observer.create")) << "the second store waits";
  EXPECT_EQ(1, engine_.Count("sync.in.request.job.create"));
  EXPECT_EQ(1, engine_.Count("sync.in.request.job.enable"));
  EXPECT_TRUE(Logged("CreateJobObservers() failed , status is -16!"));
  EXPECT_EQ("", ObserverOf(first));
  EXPECT_EQ("", ObserverOf(second));
}

TEST_F(SetupTest, ObserverAnswersAreRecordedWhileTheWalkWaits) {
  Pelkor_Store* first = Open("CVTX", "19.0", "One");
  Pelkor_Store* second = Open("CVTX", "19.0", "Two");
  manager_.clearStoreObserverDetails();
  // Slow answers: the walk waits for each while the receive thread records it.
  engine_.SetRule("sync.in.request.observer.create", [this](const Request& r) {
    Answer a = engine_.DefaultAnswer(r);
    a.delayMs = 3 * kStepMs;
    return a;
  });
  ASSERT_EQ(0, manager_.CreateJobObservers());
  EXPECT_FALSE(ObserverOf(first).empty());
  EXPECT_FALSE(ObserverOf(second).empty());
  EXPECT_NE(ObserverOf(first), ObserverOf(second));
  // A store that has an observer is skipped.
  engine_.ClearRequests();
  ASSERT_EQ(0, manager_.CreateJobObservers());
  EXPECT_EQ(0, engine_.Count("sync.in.request.observer.create"));
}

TEST_F(SetupTest, ObserverPrefixAndRefusedFolders) {
  // The component is found whatever its letter case; the prefix keeps the folder's spelling.
  manager_.SetCloudFolderPath(root_ / "job" + "\\appSETTINGS");
  Pelkor_Store* store = Open("CVTX", "19.0", "Presets");
  Request observer;
  ASSERT_TRUE(engine_.Last("sync.in.request.observer.create", &observer));
  boost::property_tree::ptree::path_type prefix("observe/<xmlattr>/event.path-prefix", '/');
  EXPECT_EQ("/appSETTINGS/CVTX/19/Presets", observer.message.get<std::string>(prefix, ""));
  EXPECT_FALSE(ObserverOf(store).empty());

  // A store folder outside any AppSettings folder, and one whose folder is not known yet.
  manager_.SetCloudFolderPath(root_ / "job" + "\\Elsewhere");
  Pelkor_Store* other = Open("CVTX", "19.0", "Other");
  manager_.SetCloudFolderPath("");
  Pelkor_Store* unknown = Open("CVTX", "19.0", "Unknown");
  engine_.ClearRequests();
  EXPECT_EQ(-23, manager_.CreateJobObserver(other));
  EXPECT_EQ(-23, manager_.CreateJobObserver(unknown));
  EXPECT_TRUE(Logged("in CreateJobObserver is incorrect"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, engine_.Count("sync.in.request.observer.create"));
}

TEST_F(SetupTest, AnObserverAnswerForAnotherRequestGivesTheStoreNoObserver) {
  engine_.SetRule("sync.in.request.observer.create", [](const Request& r) {
    return Answer{true, "sync.out.response.observer.create",
                  Xml({{"status", "success"}, {"requestid", "not-" + r.Field("requestid")},
                       {"observerid", "obs-x"}}),
                  0};
  });
  Pelkor_Store* store = Open("CVTX", "19.0", "Presets");
  EXPECT_EQ("", ObserverOf(store));
  EXPECT_EQ(-16, manager_.CreateJobObserver(store)) << "no observer is not a success";
  EXPECT_TRUE(Logged("No observer id was stored for storepath"));
}

TEST_F(SetupTest, TearDownDestroysObserversDisablesAndDestroysTheJob) {
  Pelkor_Store* one = Open("CVTX", "19.0", "One");
  Pelkor_Store* two = Open("CVTX", "19.0", "Two");
  ASSERT_FALSE(ObserverOf(one).empty());
  manager_.SetJobCreated(true);
  manager_.SetJobEnabled(true);
  // The first destroy goes unanswered; the second succeeds: the walk still reports failure.
  std::atomic<int> destroys{0};
  engine_.SetRule("sync.in.request.observer.destroy", [&](const Request& r) {
    return ++destroys == 1 ? Silent() : engine_.DefaultAnswer(r);
  });
  engine_.ClearRequests();
  EXPECT_EQ(-16, manager_.DestroyJob());
  EXPECT_EQ(2, engine_.Count("sync.in.request.observer.destroy"));
  EXPECT_EQ(0, engine_.Count("sync.in.request.job.destroy")) << "stopped at the failure";
  EXPECT_EQ("", ObserverOf(one));
  EXPECT_EQ("", ObserverOf(two));

  engine_.ClearRequests();
  EXPECT_EQ(0, manager_.DestroyJob());
  EXPECT_EQ((std::vector<std::string>{"sync.in.request.job.disable",
                                      "sync.in.request.job.destroy"}),
            SetupTypes());
  EXPECT_FALSE(manager_.IsJobCreated());
  EXPECT_FALSE(manager_.IsJobEnabled());

  // A job never created needs no job request.
  engine_.ClearRequests();
  EXPECT_EQ(0, manager_.DestroyJob());
  EXPECT_TRUE(Logged("was not needed as it was not configured"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(SetupTypes().empty());
}

TEST_F(SetupTest, CleanUpStopsApplyingStatesAndSendsNothingForAnEmptyStoreList) {
  Open("CVTX", "19.0", "Presets");
  manager_.RemoveAllStores();  // as disconnect does first
  engine_.ClearRequests();
  EXPECT_EQ(0, manager_.CleanUpDrume());
  EXPECT_FALSE(manager_.IsStateChangeNeeded());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(SetupTypes().empty());
}

TEST_F(SetupTest, AGuidThatIsNoPlainNameIsRefusedAsAJobFolder) {
  for (const char* guid : {"..", "a\\..\\..\\x", "x/y", "C:"}) {
    SCOPED_TRACE(guid);
    manager_.SetUserGuid(guid);
    EXPECT_EQ(-11, manager_.EnsureDrumeSetup());
  }
  EXPECT_TRUE(Logged("as a job folder name!"));
  EXPECT_FALSE(boost::filesystem::exists(root_ / "home/AppData/Roaming/Varen/x"));
  EXPECT_EQ(0, engine_.Count("sync.in.request.job.getstatus"));
}

TEST_F(SetupTest, TryForIdleState) {
  struct Case {
    const char* name;
    const char* major;
    const char* minor;
    bool migration;
    int status;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"idle", "idle", "none", false, 0, false},
      {"stopped for a reason", "stopped", "journal_too_large", false, -510, false},
      {"stopped, unknown reason", "stopped", "whatever", false, -501, false},
      {"stopped even with migration", "stopped", "auth", true, -452, false},
      {"stopped but enabled", "stopped", "enabled", false, -501, true},
      {"busy with migration", "syncing", "x", true, 0, false},
      {"busy", "syncing", "x", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.SetJobStates(c.major, c.minor);
    Pelkor_CallbackTable table = {};
    manager_.SetCallbacks(table, c.migration);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.status, manager_.TryForIdleState());
    long elapsed = ElapsedMs(start);
    if (c.waits) {
      EXPECT_GE(elapsed, 15 * kStepMs - 5) << "15 steps";
      EXPECT_LT(elapsed, 100 * kStepMs) << "not the 180 of a new job";
    } else {
      EXPECT_LT(elapsed, 5 * kStepMs);
    }
  }
}

TEST_F(SetupTest, TheIdleWaitEndsWithTheIdleStatus) {
  manager_.SetJobStates("syncing", "x");
  manager_.SetNewJobConfigured(true);  // a new job: up to 180 steps
  std::thread status([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kStepMs));
    SendStatus("idle", "none");
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, manager_.TryForIdleState());
  EXPECT_LT(ElapsedMs(start), 100 * kStepMs);
  EXPECT_FALSE(manager_.IsNewJobConfigured());
  status.join();
}

struct FailedStep {
  const char* name;
  std::function<void(FakeEngine&, Pelkor_Manager&)> arrange;
  int status;
  const char* lastType;  // the last request sent
};

inline void PrintTo(const FailedStep& step, std::ostream* os) { *os << step.name; }

class FailedStepTest : public DrumeFixture, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(FailedStepTest, EndsTheSetUpWithItsStatus) {
  GetParam().arrange(engine_, manager_);
  EXPECT_EQ(GetParam().status, manager_.InitDrume());
  ASSERT_FALSE(engine_.Types().empty());
  EXPECT_EQ(GetParam().lastType, engine_.Types().back());
  EXPECT_TRUE(Logged("EnsureDrumeSetup() failed, status is " + std::to_string(GetParam().status)));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepTest,
    ::testing::Values(
        FailedStep{"SilentAuthorisationStatus",
                   [](FakeEngine& e, Pelkor_Manager&) {
                     e.Silence("sync.in.request.auth.getstatus");
                   },
                   -16, "sync.in.request.auth.getstatus"},
        FailedStep{"GrantRefusedTooManyUsers",
                   [](FakeEngine& e, Pelkor_Manager& m) {
                     e.SetAuthState("notgranted");
                     e.AnswerStatus("sync.in.request.auth.grant", "too_many_users");
                     m.SetHostAccessToken("t");
                   },
                   -24, "sync.in.request.auth.grant"},
        FailedStep{"GrantRefused",
                   [](FakeEngine& e, Pelkor_Manager& m) {
                     e.SetAuthState("notgranted");
                     e.AnswerStatus("sync.in.request.auth.grant", "denied");
                     m.SetHostAccessToken("t");
                   },
                   -452, "sync.in.request.auth.grant"},
        FailedStep{"NoTokenAnywhere",
                   [](FakeEngine& e, Pelkor_Manager&) { e.SetAuthState("notgranted"); }, -451,
                   "sync.in.request.auth.getstatus"},
        FailedStep{"SilentJobStatus",
                   [](FakeEngine& e, Pelkor_Manager&) {
                     e.Silence("sync.in.request.job.getstatus");
                   },
                   -16, "sync.in.request.job.getstatus"},
        FailedStep{"JobCreateRefused",
                   [](FakeEngine& e, Pelkor_Manager&) {
                     e.AnswerStatus("sync.in.request.job.getstatus", "failure");
                     e.AnswerStatus("sync.in.request.job.create", "failure");
                   },
                   -16, "sync.in.request.job.create"}),
    [](const ::testing::TestParamInfo<FailedStep>& info) { return info.param.name; });

}  // namespace
}  // namespace drume_test
