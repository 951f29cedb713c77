// Job statuses and notifications of the sync engine as the manager applies them.
#include "DrumeTestSupport.h"

namespace drume_test {
namespace {

std::atomic<int> g_readyCalls{0};
void OnReady(void*) { ++g_readyCalls; }

class StatusTest : public DrumeFixture {
 protected:
  void SetUp() override {
    DrumeFixture::SetUp();
    g_readyCalls = 0;
  }
  void WithMigration(bool migration) {
    Pelkor_CallbackTable table = {};
    table.readyForMigration = &OnReady;
    manager_.SetCallbacks(table, migration);
  }
  std::string ObserverOf(Pelkor_Store* store) {
    manager_.IsStoreOpened(store->key);  // orders this read after the receive thread's write
    return store->observerId;
  }
};

TEST_F(StatusTest, ARepeatedStatusChangesNothing) {
  SendStatus("syncing", "uploading");
  ASSERT_TRUE(WaitStates("syncing", "uploading"));
  manager_.SetJobEnabled(false);
  SendStatus("syncing", "uploading");
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg", 2));
  EXPECT_TRUE(Logged("iognoring the current job status message as the major-syncing & minor-uploading states are the same"));
  EXPECT_FALSE(manager_.IsJobEnabled()) << "the repeat was not applied";
}

TEST_F(StatusTest, AnyStatusMarksTheJobCreatedAndEnabledUnlessDisabled) {
  SendStatus("syncing", "x");
  ASSERT_TRUE(WaitStates("syncing", "x"));
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  EXPECT_TRUE(manager_.IsJobCreated());
  EXPECT_TRUE(manager_.IsJobEnabled());
}

TEST_F(StatusTest, ADisabledJobIsEnabledAgain) {
  SendStatus("disabled", "by_user");
  Request enable;
  ASSERT_TRUE(engine_.Last("sync.in.request.job.enable", &enable));
  EXPECT_EQ(guid_, enable.Field("userid"));
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  EXPECT_TRUE(manager_.IsJobEnabled()) << "the enable answer";
}

TEST_F(StatusTest, AStoppedJobStartsTheCountdownAndAnotherStateCancelsIt) {
  std::chrono::steady_clock::time_point start, again;
  EXPECT_FALSE(manager_.GetStopSyncCountDown(start));
  SendStatus("stopped", "connectivity");
  ASSERT_TRUE(WaitStates("stopped", "connectivity"));
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  ASSERT_TRUE(manager_.GetStopSyncCountDown(start));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SendStatus("stopped", "proxy");
  ASSERT_TRUE(WaitStates("stopped", "proxy"));
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg", 2));
  ASSERT_TRUE(manager_.GetStopSyncCountDown(again));
  EXPECT_EQ(start, again) << "a running countdown keeps its start";
  // No synchronisation runs: nothing is reported.
  std::vector<std::string> texts;
  int code = 0;
  manager_.GetPendingError(texts, code);
  EXPECT_EQ(0, code);

  SendStatus("idle", "none");
  ASSERT_TRUE(WaitStates("idle", "none"));
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg", 3));
  EXPECT_FALSE(manager_.GetStopSyncCountDown(start));
  EXPECT_TRUE(manager_.IsJobIdle());
}

TEST_F(StatusTest, AStatusAnswerOfAnUnknownJobTakesTheJobBack) {
  manager_.SetJobCreated(true);
  manager_.SetJobEnabled(true);
  manager_.SetUserAuthorized(true, true);
  engine_.AnswerStatus("sync.in.request.job.getstatus", "no_such_job");
  ASSERT_EQ(0, manager_.CheckJobStatus());
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  EXPECT_FALSE(manager_.IsJobCreated());
  EXPECT_FALSE(manager_.IsJobEnabled());
  EXPECT_FALSE(manager_.IsUserAuthorized());
  EXPECT_TRUE(Logged("The drume job  does not exists") || Logged("The drume job pelkor does not exists"));
}

TEST_F(StatusTest, AStatusWithoutStatesIsIgnored) {
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.notify.job.status",
                             Xml({{"majorstate", "stopped"}})));
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  EXPECT_TRUE(Logged("Minor State was not captured in HandleJobStatusMsg !!"));
  std::string major, minor;
  manager_.GetJobStates(major, minor);
  EXPECT_EQ("", major);
  EXPECT_FALSE(manager_.IsJobCreated());
}

TEST_F(StatusTest, AfterCleanUpStatesAreNoLongerApplied) {
  ASSERT_EQ(0, manager_.CleanUpDrume());
  SendStatus("stopped", "connectivity");
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  std::string major, minor;
  manager_.GetJobStates(major, minor);
  EXPECT_EQ("", major);
  std::chrono::steady_clock::time_point start;
  EXPECT_FALSE(manager_.GetStopSyncCountDown(start));
  EXPECT_TRUE(Logged("Set States has been disabled"));
}

TEST_F(StatusTest, TheHostHearsOfMigrationReadinessAtTheFirstIdleStatus) {
  WithMigration(true);
  SendStatus("idle", "none");
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  EXPECT_EQ(1, g_readyCalls.load());
  SendStatus("idle", "again");
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg", 2));
  EXPECT_EQ(1, g_readyCalls.load()) << "once";
  // A newly created job is announced again at its first idle status.
  manager_.SetJobCreated(false);
  ASSERT_EQ(0, manager_.ConfigureJob());
  SendStatus("idle", "new job");
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg", 3));
  EXPECT_EQ(2, g_readyCalls.load());
}

TEST_F(StatusTest, WithoutMigrationNoReadinessCallbackIsMade) {
  WithMigration(false);
  SendStatus("idle", "none");
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  SendStatus("idle", "other");
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg", 2));
  EXPECT_EQ(0, g_readyCalls.load());
  EXPECT_EQ(2, CountLogged("Call PP readyForMigration callback..."));
}

TEST_F(StatusTest, FileErrorsOfPendingFilesBecomePerFileStatusEntries) {
  Pelkor_Store* store = Open("CVTX", "19.0", "Presets");
  ASSERT_NE(nullptr, store);
  std::string local = MakeLocal("a.txt");
  ASSERT_EQ(0, manager_.PutFile(store->key, "Brushes", local, "a.txt"));
  const std::string errors =
      "<errors>"
      "<error path=\"/AppSettings/CVTX/19/Presets/Brushes/a.txt\" description=\"d\" "
      "type=\"quota\" code=\"7\"/>"
      "<error path=\"/AppSettings/CVTX/19/Presets/Brushes/unknown.txt\" description=\"d\" "
      "type=\"quota\" code=\"7\"/>"
      "<error path=\"/AppSettings/../../../etc/passwd\" description=\"d\" type=\"x\" code=\"1\"/>"
      "</errors>";
  SendStatus("idle", "item_errors", errors);
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg"));
  varen_pelkor::Pelkor_RemoteFileEntry entry;
  const std::string cloudPath = job_ + "\\AppSettings\\CVTX\\19\\Presets\\Brushes\\a.txt";
  ASSERT_TRUE(manager_.FindFileStatus(cloudPath, entry, false));
  EXPECT_EQ("7", entry.errorCode);
  EXPECT_EQ("quota", entry.errorType);
  EXPECT_FALSE(manager_.FindFileStatus(
      job_ + "\\AppSettings\\CVTX\\19\\Presets\\Brushes\\unknown.txt", entry, false))
      << "no local row";
  EXPECT_TRUE(Logged("Ignoring the file error of an unusable path \"/AppSettings/../../../etc/passwd\""));

  // The same error again adds no second entry.
  SendStatus("idle", "item_errors again", errors);
  ASSERT_TRUE(WaitHandled("HandleJobStatusMsg", 2));
  ASSERT_TRUE(manager_.FindFileStatus(cloudPath, entry, true));
  EXPECT_FALSE(manager_.FindFileStatus(cloudPath, entry, false));
}

TEST_F(StatusTest, AServiceStartUpReplacesEveryObserver) {
  Pelkor_Store* one = Open("CVTX", "19.0", "One");
  Pelkor_Store* two = Open("CVTX", "19.0", "Two");
  const std::string before1 = ObserverOf(one);
  const std::string before2 = ObserverOf(two);
  ASSERT_FALSE(before1.empty());
  ASSERT_FALSE(before2.empty());
  manager_.SetKestvaneRunning(false, false);
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.broadcast.app.startedup", Xml({})));
  ASSERT_TRUE(WaitHandled("HandleKevoStartedUpMsg"));
  EXPECT_TRUE(manager_.IsKestvaneRunning());
  EXPECT_FALSE(ObserverOf(one).empty());
  EXPECT_FALSE(ObserverOf(two).empty());
  EXPECT_NE(before1, ObserverOf(one));
  EXPECT_NE(before2, ObserverOf(two));
  EXPECT_EQ(4, engine_.Count("sync.in.request.observer.create"));
}

TEST_F(StatusTest, AServiceShutDownMarksItStoppedAndKeepsTheObservers) {
  Pelkor_Store* store = Open("CVTX", "19.0", "Presets");
  const std::string observer = ObserverOf(store);
  ASSERT_FALSE(observer.empty());
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.broadcast.app.shuttingdown", Xml({})));
  ASSERT_TRUE(WaitFor([&] { return !manager_.IsKestvaneRunning(); }, 2000));
  EXPECT_EQ(observer, ObserverOf(store));
}

// Every error type the engine names has its own code; the comparison is exact.
TEST(DrumeErrorTypes, EachHasItsCode) {
  const struct {
    const char* type;
    int code;
  } rows[] = {
      {"connectivity", -501},
      {"bad_error", -502},
      {"proxy", -503},
      {"local_folder_missing", -504},
      {"local_folder_inaccessible", -505},
      {"client_id_not_whitelisted", -506},
      {"user_blacklisted", -507},
      {"system_sleep", -508},
      {"failed_to_start", -509},
      {"journal_too_large", -510},
      {"access_denied", -511},
      {"memory_full", -512},
      {"bad_server_ver", -513},
      {"db_corrupt", -514},
      {"db_inconsistent", -515},
      {"bad_server", -516},
      {"repeated_errors", -517},
      {"auth", -452},
      // Anything else is a connectivity problem.
      {"", -501},
      {"something_new", -501},
      {"Auth", -501},
      {"proxy ", -501},
      {"bad_server_version", -501},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.code, Pelkor_Manager::DrumeErrorToPelkorError(row.type)) << "'" << row.type << "'";
  }
}

}  // namespace
}  // namespace drume_test
