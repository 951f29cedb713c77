// The requests to the sync engine: what each one carries, the answer it waits for, and the
// bounded wait itself.
#include <algorithm>

#include "DrumeTestSupport.h"

namespace drume_test {
namespace {

const char kZero[] = "00000000-0000-0000-0000-000000000000";

class RequestsTest : public DrumeFixture {};

struct RequestCase {
  const char* name;
  std::function<int(Pelkor_Manager&)> send;
  const char* type;
  std::map<std::string, std::string> fields;  // "$guid", "$job", "$folder" stand for the values
  std::function<bool(Pelkor_Manager&)> answered;  // the flag the answer set
};

TEST_F(RequestsTest, EachRequestCarriesItsFieldsAndItsAnswerSetsItsFlag) {
  // The job's names and folder come from a set-up; these stand in for one.
  ASSERT_EQ(0, manager_.EnsureDrumeSetup());
  const std::string folder = manager_.GetDrumeFolder();
  engine_.ClearRequests();
  manager_.SetJobCreated(false);
  manager_.SetJobEnabled(false);

  const std::vector<RequestCase> cases = {
      {"job status", [](Pelkor_Manager& m) { return m.CheckJobStatus(); },
       "sync.in.request.job.getstatus",
       {{"userid", "$guid"}, {"job", "pelkor"}, {"cloudid", kZero}}, nullptr},
      {"authorisation status", [](Pelkor_Manager& m) { return m.CheckAuthStatusFromDrume(); },
       "sync.in.request.auth.getstatus", {{"userid", "$guid"}}, nullptr},
      {"job create", [](Pelkor_Manager& m) { return m.ConfigureJob(); },
       "sync.in.request.job.create",
       {{"userid", "$guid"}, {"job", "pelkor"}, {"localpath", "$folder"},
        {"remotepath", "/sync"}, {"renameonconflict", "false"}, {"archiveondelete", "false"},
        {"persistencepolicy", "ethereal"}, {"cloudid", kZero}},
       [](Pelkor_Manager& m) { return m.IsJobCreated() && m.IsNewJobConfigured(); }},
      {"job enable", [](Pelkor_Manager& m) { return m.EnableJob(); },
       "sync.in.request.job.enable",
       {{"userid", "$guid"}, {"job", "pelkor"}, {"cloudid", kZero}},
       [](Pelkor_Manager& m) { return m.IsJobEnabled(); }},
      {"job restart", [](Pelkor_Manager& m) { return m.RestartJob("recommence"); },
       "sync.in.request.job.restart",
       {{"userid", "$guid"}, {"cloudid", kZero}, {"job", "pelkor"}, {"action", "recommence"}},
       [](Pelkor_Manager& m) { return !m.IsJobRestarted(); }},
      {"observer destroy", [](Pelkor_Manager& m) { return m.DestroyJobObserver("obs-9"); },
       "sync.in.request.observer.destroy", {{"observerid", "obs-9"}}, nullptr},
      {"ping", [](Pelkor_Manager& m) { return m.SendAppPing(); }, "sync.in.request.app.ping", {},
       nullptr},
  };
  std::vector<std::string> ids;
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.ClearRequests();
    EXPECT_EQ(0, c.send(manager_));
    Request r;
    ASSERT_TRUE(engine_.Last(c.type, &r));
    EXPECT_EQ(1u, engine_.Requests().size()) << "one message per request";
    EXPECT_EQ(c.type, r.Field("type")) << "the type also stands inside the payload";
    EXPECT_TRUE(IsUuid(r.Field("requestid"))) << r.Field("requestid");
    ids.push_back(r.Field("requestid"));
    for (const auto& f : c.fields) {
      std::string want = f.second == "$guid" ? guid_ : f.second == "$folder" ? folder : f.second;
      EXPECT_EQ(want, r.Field(f.first)) << f.first;
    }
    EXPECT_FALSE(r.Has("accesstoken"));
    if (c.answered) {
      EXPECT_TRUE(c.answered(manager_));
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end())) << "a new id per request";
}

TEST_F(RequestsTest, PayloadsKeepTheirWireForm) {
  ASSERT_EQ(0, manager_.EnsureDrumeSetup());
  const std::string folder = manager_.GetDrumeFolder();
  manager_.SetJobCreated(false);
  engine_.ClearRequests();
  ASSERT_EQ(0, manager_.ConfigureJob());
  ASSERT_EQ(0, manager_.RestartJob("refreshjournal"));
  Request create, restart;
  ASSERT_TRUE(engine_.Last("sync.in.request.job.create", &create));
  ASSERT_TRUE(engine_.Last("sync.in.request.job.restart", &restart));
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>";
  EXPECT_EQ(prolog + "\t<userid>" + guid_ + "</userid>\t<job>pelkor</job>\t<localpath>" + folder +
                "</localpath>\t<remotepath>/sync</remotepath>   <renameonconflict>false"
                "</renameonconflict>   <archiveondelete>false</archiveondelete>\t<requestid>" +
                create.Field("requestid") +
                "</requestid>\t<persistencepolicy>ethereal</persistencepolicy>\t<type>"
                "sync.in.request.job.create</type>\t<cloudid>" + kZero + "</cloudid></message>",
            create.payload);
  EXPECT_EQ(prolog + "\t<userid>" + guid_ + "</userid>\t<cloudid>" + kZero +
                "</cloudid>\t<job>pelkor</job>\t<action>refreshjournal</action>\t<requestid>" +
                restart.Field("requestid") +
                "</requestid>   <type>sync.in.request.job.restart</type></message>",
            restart.payload);
}

TEST_F(RequestsTest, ValuesGoOutAsXmlCharacterData) {
  // A profile folder whose name holds XML's special characters.
  pelkor_test::ScopedEnv home("USERPROFILE", root_ / "Tom & Jerry's <home>");
  ASSERT_EQ(0, manager_.EnsureDrumeSetup());
  manager_.SetJobCreated(false);
  ASSERT_EQ(0, manager_.ConfigureJob());
  Request create;
  ASSERT_TRUE(engine_.Last("sync.in.request.job.create", &create));
  EXPECT_NE(std::string::npos, create.payload.find("Tom &amp; Jerry&apos;s &lt;home&gt;"));
  EXPECT_EQ(manager_.GetDrumeFolder(), create.Field("localpath"));
}

TEST_F(RequestsTest, AnUnansweredRequestTimesOutAfterTwentySteps) {
  engine_.Silence("sync.in.request.job.create");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-16, manager_.ConfigureJob());
  long elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 20 * kStepMs - 5);
  EXPECT_LT(elapsed, 20 * kStepMs + 1500);
  EXPECT_FALSE(manager_.IsJobCreated());
  EXPECT_FALSE(manager_.IsNewJobConfigured());
  EXPECT_TRUE(Logged("Timed out while waiting for message from Drume on sync.in.request.job.create"));
  EXPECT_TRUE(Logged("WaitforDrumeResponse() failed in ConfigureJob() for sync.in.request.job.create , status is -16!"));
}

TEST_F(RequestsTest, AFailedAnswerWakesTheWaiterWithoutSettingTheFlag) {
  engine_.AnswerStatus("sync.in.request.job.create", "failure");
  EXPECT_EQ(-16, manager_.ConfigureJob());
  EXPECT_FALSE(manager_.IsJobCreated());
}

TEST_F(RequestsTest, RequestsAlreadyDoneAreNotSent) {
  manager_.SetJobCreated(true);
  manager_.SetJobEnabled(true);
  EXPECT_EQ(0, manager_.ConfigureJob());
  EXPECT_EQ(0, manager_.EnableJob());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(engine_.Requests().empty());
}

TEST_F(RequestsTest, AJobStatusRequestAfterAnEarlierStatusReturnsAtOnce) {
  ASSERT_EQ(0, manager_.CheckJobStatus());
  ASSERT_TRUE(WaitHandlersDone());
  engine_.Silence("sync.in.request.job.getstatus");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, manager_.CheckJobStatus());
  EXPECT_LT(ElapsedMs(start), 10 * kStepMs);
  EXPECT_TRUE(WaitFor([&] { return engine_.Count("sync.in.request.job.getstatus") == 2; }, 2000))
      << "still sent";
}

TEST_F(RequestsTest, AnEnableThatFailedIsSentAgainNextTime) {
  engine_.Silence("sync.in.request.job.enable");
  EXPECT_EQ(-16, manager_.EnableJob());
  engine_.SetRule("sync.in.request.job.enable",
                  [this](const Request& r) { return engine_.DefaultAnswer(r); });
  EXPECT_EQ(0, manager_.EnableJob());
  EXPECT_EQ(2, engine_.Count("sync.in.request.job.enable"));
  EXPECT_TRUE(manager_.IsJobEnabled());
}

TEST_F(RequestsTest, ALateRestartAnswerDoesNotStandForTheNextRestart) {
  engine_.SetRule("sync.in.request.job.restart", [this](const Request& r) {
    Answer a = engine_.DefaultAnswer(r);
    a.delayMs = 30 * kStepMs;  // after the wait gave up
    return a;
  });
  EXPECT_EQ(-16, manager_.RestartJob("restoreFiles"));
  ASSERT_TRUE(WaitFor([&] { return manager_.IsJobRestarted(); }, 3000)) << "the late answer";
  engine_.SetRule("sync.in.request.job.restart", [](const Request&) { return Silent(); });
  EXPECT_EQ(-16, manager_.RestartJob("restoreFiles")) << "sent again and waited for";
  EXPECT_EQ(2, engine_.Count("sync.in.request.job.restart"));
}

TEST_F(RequestsTest, RestartActionsAreComparedExactly) {
  EXPECT_EQ(-518, manager_.RestartJob("restorefiles"));
  EXPECT_EQ(-518, manager_.RestartJob(""));
  EXPECT_TRUE(Logged("Invalid Action param - restorefiles in RestartJob()"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(engine_.Requests().empty());
}

TEST_F(RequestsTest, AnUnreachableServiceFailsTheSendAtOnce) {
  engine_.Leave();
  ASSERT_TRUE(WaitFor([&] {
    return util_->FindEndPoint("KEVO") == varen::morvix::api5::EndPoint::INVALID_ENDPOINT;
  }, 3000));
  manager_.SetKestvaneRunning(false, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-204, manager_.CheckJobStatus());
  EXPECT_EQ(-204, manager_.ConfigureJob());
  EXPECT_LT(ElapsedMs(start), 10 * kStepMs);
  EXPECT_TRUE(Logged("SendMorvixMessage() failed for sync.in.request.job.getstatus in CheckJobStatus() , status is -204!"));
}

TEST_F(RequestsTest, WithoutAMessagingConnectionNothingIsSentAndNothingWaited) {
  Pelkor_Manager standalone;
  ASSERT_LE(0, standalone.InitStandalone("CVTX", "19.0", "a@b", root_ / "prefs2", true));
  standalone.SetTiming(timing_);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-204, standalone.CheckJobStatus());
  EXPECT_EQ(-204, standalone.EnableJob());
  EXPECT_EQ(-204, standalone.SendAppPing()) << "a ping that did not go out is not sent";
  EXPECT_EQ(-204, standalone.DestroyJobObserver("obs-1"));
  EXPECT_LT(ElapsedMs(start), 10 * kStepMs);
  EXPECT_EQ(-204, standalone.EnableJob()) << "a failed enable is tried again, not reported done";
}

}  // namespace
}  // namespace drume_test
