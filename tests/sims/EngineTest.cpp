// The simulated sync engine answers the library's requests with the right types and fields,
// follows its reply rules, logs what it receives and sends its broadcasts.
#include <gtest/gtest.h>

#include "SimTestUtil.h"

namespace sims_test {
namespace {

const char kUser[] = "G1";
const char kJob[] = "pelkor";
const char kPrefix[] = "/AppSettings/VNTL/23/Presets";

class EngineTest : public SimFixture {
 protected:
  void SetUp() override {
    pelkor_test::SimMachine::Options o;
    o.kevoRoles = "engine";
    SetUpMachine(o);
    machine_->StartKevo();
    kevo_ = WaitFor("KEVO");
  }

  std::string Ping(const std::string& requestId) {
    return Fill(T8, {requestId, "sync.in.request.app.ping"});
  }

  EndPoint kevo_;
};

struct Step {
  const char* name;
  std::string type;
  std::string payload;
  std::string answerType;
  std::map<std::string, std::string> expected;  // fields of the answer; "*" any non-empty text
  std::string thenState = "";  // a status notice of this major state follows
};

TEST_F(EngineTest, AnswersEveryRequestOfTheJobLifecycle) {
  const std::string folder = machine_->JobFolder();
  boost::filesystem::create_directories(folder);
  // Windows form, as the library writes it; the engine turns it into a path of its own.
  std::string windowsFolder = folder;
  for (char& c : windowsFolder) {
    if (c == '/') c = '\\';
  }
  std::string observerId;
  auto requestFor = [](int i) { return "req-" + std::to_string(i); };
  const std::vector<Step> steps = {
      {"ping", "sync.in.request.app.ping", Ping(requestFor(0)), "sync.out.response.app.ping",
       {{"status", "success"}}},
      {"auth status before grant", "sync.in.request.auth.getstatus",
       Fill(T2, {kUser, requestFor(1), "sync.in.request.auth.getstatus"}),
       "sync.out.response.auth.getstatus",
       {{"status", "success"}, {"userid", kUser}, {"authstate", "notgranted"}}},
      {"grant", "sync.in.request.auth.grant",
       Fill(T3, {kUser, "Ann", "ann@example.com", "T0k&n", "e30=", requestFor(2),
                 "sync.in.request.auth.grant"}),
       "sync.out.response.auth.grant", {{"status", "success"}, {"userid", kUser}}},
      {"auth status after grant", "sync.in.request.auth.getstatus",
       Fill(T2, {kUser, requestFor(3), "sync.in.request.auth.getstatus"}),
       "sync.out.response.auth.getstatus", {{"status", "success"}, {"authstate", "granted"}}},
      {"status of a job not made", "sync.in.request.job.getstatus",
       Fill(T1, {kUser, kJob, requestFor(4), "sync.in.request.job.getstatus", kZeroCloud}),
       "sync.out.response.job.getstatus", {{"status", "failure"}}},
      {"observer before the job", "sync.in.request.observer.create",
       Fill(T5, {kUser, kJob, requestFor(5), kPrefix, "sync.in.request.observer.create",
                 kZeroCloud}),
       "sync.out.response.observer.create", {{"status", "success"}, {"observerid", "*"}}},
      {"create", "sync.in.request.job.create",
       Fill(T4, {kUser, kJob, windowsFolder, "/sync", "false", "false", requestFor(6), "ethereal",
                 "sync.in.request.job.create", kZeroCloud}),
       "sync.out.response.job.create", {{"status", "success"}, {"userid", kUser}, {"job", kJob}}},
      {"status of a new job", "sync.in.request.job.getstatus",
       Fill(T1, {kUser, kJob, requestFor(7), "sync.in.request.job.getstatus", kZeroCloud}),
       "sync.out.response.job.getstatus",
       {{"status", "success"}, {"majorstate", "disabled"}, {"job", kJob}}},
      {"enable", "sync.in.request.job.enable",
       Fill(T1, {kUser, kJob, requestFor(8), "sync.in.request.job.enable", kZeroCloud}),
       "sync.out.response.job.enable", {{"status", "success"}}, "idle"},
      {"restore", "sync.in.request.job.restart",
       Fill(T7, {kUser, kZeroCloud, kJob, "restoreFiles", requestFor(9),
                 "sync.in.request.job.restart"}),
       "sync.out.response.job.restart", {{"status", "success"}, {"action", "restoreFiles"}}},
      {"restart with an unknown action", "sync.in.request.job.restart",
       Fill(T7, {kUser, kZeroCloud, kJob, "restorefiles", requestFor(10),
                 "sync.in.request.job.restart"}),
       "sync.out.response.job.restart", {{"status", "failure"}}},
      {"disable", "sync.in.request.job.disable",
       Fill(T1, {kUser, kJob, requestFor(11), "sync.in.request.job.disable", kZeroCloud}),
       "sync.out.response.job.disable", {{"status", "success"}}, "disabled"},
      {"can-update notice", "sync.in.notify.auth.canupdate",
       Fill(T2, {kUser, requestFor(12), "sync.in.notify.auth.canupdate"}),
       "sync.out.notify.auth.doupdate", {{"userid", kUser}}},
      {"destroy", "sync.in.request.job.destroy",
       Fill(T1, {kUser, kJob, requestFor(13), "sync.in.request.job.destroy", kZeroCloud}),
       "sync.out.response.job.destroy", {{"status", "success"}}},
      {"status after destroy", "sync.in.request.job.getstatus",
       Fill(T1, {kUser, kJob, requestFor(14), "sync.in.request.job.getstatus", kZeroCloud}),
       "sync.out.response.job.getstatus", {{"status", "failure"}}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.name);
    const Answer a = Ask(kevo_, s.type, s.payload, s.answerType);
    EXPECT_EQ(a.root, "message");
    EXPECT_EQ(a.Get("requestid"), requestFor(static_cast<int>(i))) << a.payload;
    for (const auto& f : s.expected) {
      if (f.second == "*") {
        EXPECT_FALSE(a.Get(f.first).empty()) << f.first << " in " << a.payload;
      } else {
        EXPECT_EQ(a.Get(f.first), f.second) << f.first << " in " << a.payload;
      }
    }
    if (s.answerType == "sync.out.response.observer.create") observerId = a.Get("observerid");
    // The observer made before the job is told of the job's states.
    while (!s.thenState.empty()) {
      Answer notice;
      ASSERT_TRUE(inbox_->Next("sync.out.notify.job.status", 5000, &notice)) << s.thenState;
      EXPECT_EQ(notice.Get("observerid"), observerId);
      EXPECT_EQ(notice.Get("job"), kJob);
      if (notice.Get("majorstate") == s.thenState) break;
    }
  }
  ASSERT_FALSE(observerId.empty());

  const std::string destroy = Fill(T6, {"req-d", observerId, "sync.in.request.observer.destroy"});
  Answer a = Ask(kevo_, "sync.in.request.observer.destroy", destroy,
                 "sync.out.response.observer.destroy");
  EXPECT_EQ(a.Get("status"), "success");
  EXPECT_EQ(a.Get("observerid"), observerId);
  EXPECT_EQ(a.Get("requestid"), "req-d");
  a = Ask(kevo_, "sync.in.request.observer.destroy", destroy, "sync.out.response.observer.destroy");
  EXPECT_EQ(a.Get("status"), "failure") << "an observer can be destroyed only once";
}

TEST_F(EngineTest, JobWithAPathThatLeavesItsRootIsRefused) {
  for (const char* remote : {"/sync/../../outside", "/../x"}) {
    const Answer a = Ask(kevo_, "sync.in.request.job.create",
                         Fill(T4, {kUser, kJob, machine_->JobFolder(), remote, "false", "false",
                                   "r", "ethereal", "sync.in.request.job.create", kZeroCloud}),
                         "sync.out.response.job.create");
    EXPECT_EQ(a.Get("status"), "failure") << remote;
  }
  const Answer a = Ask(kevo_, "sync.in.request.job.getstatus",
                       Fill(T1, {kUser, kJob, "r", "sync.in.request.job.getstatus", kZeroCloud}),
                       "sync.out.response.job.getstatus");
  EXPECT_EQ(a.Get("status"), "failure") << "no job was made";
}

struct RuleCase {
  const char* name;
  std::string rule;
  int answers;               // answers expected within the window
  std::string status;        // of the first answer
  int minDelayMillis;
  bool keepsRequestId;
};

TEST_F(EngineTest, RepliesFollowTheScriptedRule) {
  const std::vector<RuleCase> cases = {
      {"plain", "{}", 1, "success", 0, true},
      {"status", R"({"status": "failure"})", 1, "failure", 0, true},
      {"never", R"({"mode": "never"})", 0, "", 0, true},
      {"twice", R"({"mode": "twice"})", 2, "success", 0, true},
      {"delay", R"({"delay_ms": 400})", 1, "success", 400, true},
      {"immediate", R"({"mode": "immediate"})", 1, "success", 0, true},
      {"fields", R"({"fields": {"status": " success"}, "omit": ["requestid"]})", 1, " success", 0,
       false},
      {"verbatim", R"({"payload": "<message><requestid>{requestid}</requestid></message>"})", 1, "",
       0, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const RuleCase& c = cases[i];
    SCOPED_TRACE(c.name);
    machine_->SetKevoScript(R"({"rules": {"sync.in.request.app.ping": )" + c.rule + "}}");
    const std::string id = "rule-" + std::to_string(i);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(lib_->Send(kevo_, "sync.in.request.app.ping", Ping(id)),
              varen::morvix::api5::MORVIX_MESSAGE_SUCCESS);
    Answer first;
    const bool got = inbox_->Next("sync.out.response.app.ping", c.answers > 0 ? 5000 : 600, &first);
    ASSERT_EQ(got, c.answers > 0);
    if (!got) continue;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(waited, c.minDelayMillis);
    EXPECT_EQ(first.Get("status"), c.status);
    EXPECT_EQ(first.Get("requestid"), c.keepsRequestId ? id : "");
    EXPECT_EQ(1 + inbox_->Count("sync.out.response.app.ping", 400), c.answers);
  }
}

TEST_F(EngineTest, LogsEveryMessageReceivedWithoutItsCredentials) {
  machine_->SetKevoScript(R"({"secrets": {"accesstoken": "s3cret-token"}})");
  const std::string grant = Fill(T3, {kUser, "Ann", "ann@example.com", "s3cret-token",
                                      "c2VjcmV0LXByb2ZpbGU=", "g1", "sync.in.request.auth.grant"});
  Ask(kevo_, "sync.in.request.auth.grant", grant, "sync.out.response.auth.grant");
  ASSERT_EQ(lib_->SendPlain(kevo_, "plain.type"), varen::morvix::api5::MORVIX_MESSAGE_SUCCESS);
  kit::Frame unprefixed;
  unprefixed.type = "sync.in.request.app.ping";
  unprefixed.payload = Ping("u1");
  char id[256];
  kevo_.GetId(id, sizeof id);
  unprefixed.destinationId = id;
  ASSERT_EQ(lib_->SendFrame(unprefixed), varen::morvix::api5::MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(pelkor_test::WaitUntil([&] { return machine_->KevoReceived().size() >= 3; }, 5000));

  const auto log = machine_->KevoReceived();
  EXPECT_EQ(log[0].type, "sync.in.request.auth.grant");
  EXPECT_EQ(log[0].sourceApp, "PELK");
  EXPECT_NE(log[0].payload.find("<accesstoken></accesstoken>"), std::string::npos);
  EXPECT_NE(log[0].payload.find("<zidprofile></zidprofile>"), std::string::npos);
  EXPECT_NE(log[0].payload.find("<userid>G1</userid>"), std::string::npos);
  EXPECT_EQ(log[0].record["secrets"]["accesstoken"]["check"].asString(), "matches");
  EXPECT_EQ(log[0].record["secrets"]["accesstoken"]["length"].asInt(), 12);
  EXPECT_EQ(log[0].record["secrets"]["zidprofile"]["check"].asString(), "unchecked");
  EXPECT_EQ(log[1].type, "plain.type");
  EXPECT_FALSE(log[1].record["suite"].asBool());
  EXPECT_EQ(log[2].type, "sync.in.request.app.ping");
  EXPECT_FALSE(log[2].record["prefixed"].asBool());
  EXPECT_EQ(inbox_->Count("sync.out.response.app.ping", 300), 0) << "an unprefixed type is not answered";
  for (const std::string& file : {machine_->KevoLog(), machine_->KevoSentLog()}) {
    const std::string text = pelkor_test::ReadFile(file);
    EXPECT_EQ(text.find("s3cret-token"), std::string::npos) << file;
    EXPECT_EQ(text.find("c2VjcmV0LXByb2ZpbGU="), std::string::npos) << file;
  }
}

TEST_F(EngineTest, BroadcastsItsStartAndCleanShutDownButNotACrash) {
  Answer a;
  EXPECT_TRUE(inbox_->Next("sync.out.broadcast.app.startedup", 5000, &a));
  EXPECT_EQ(machine_->StopKevo(), 0);
  EXPECT_TRUE(inbox_->Next("sync.out.broadcast.app.shuttingdown", 5000, &a));

  machine_->StartKevo();
  EXPECT_TRUE(inbox_->Next("sync.out.broadcast.app.startedup", 5000, &a));
  machine_->KillKevo();
  EXPECT_FALSE(inbox_->Next("sync.out.broadcast.app.shuttingdown", 500, &a));
}

TEST_F(EngineTest, SendsUnsolicitedMessagesOnCommand) {
  // The peer node becomes a client by sending anything.
  Ask(kevo_, "sync.in.request.app.ping", Ping("p"), "sync.out.response.app.ping");
  const Answer observer = Ask(
      kevo_, "sync.in.request.observer.create",
      Fill(T5, {kUser, kJob, "o", kPrefix, "sync.in.request.observer.create", kZeroCloud}),
      "sync.out.response.observer.create");
  Ask(kevo_, "sync.in.request.job.create",
      Fill(T4, {kUser, kJob, machine_->JobFolder(), "/sync", "false", "false", "c", "ethereal",
                "sync.in.request.job.create", kZeroCloud}),
      "sync.out.response.job.create");

  machine_->KevoCommand(
      R"({"cmd": "jobstatus", "major": "idle", "minor": "item_errors", "errors": [)"
      R"({"path": "/AppSettings/VNTL/23/Presets/B/x.txt", "description": "d", "type": "access_denied", "code": "5"}]})");
  Answer a;
  ASSERT_TRUE(inbox_->Next("sync.out.notify.job.status", 5000, &a));
  EXPECT_EQ(a.Get("observerid"), observer.Get("observerid"));
  EXPECT_EQ(a.Get("majorstate"), "idle");
  EXPECT_EQ(a.Get("minorstate"), "item_errors");
  const auto errors = a.Items("errors", "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("path"), "/AppSettings/VNTL/23/Presets/B/x.txt");
  EXPECT_EQ(errors[0].at("type"), "access_denied");
  EXPECT_EQ(errors[0].at("code"), "5");

  machine_->KevoCommand("authfailed G1 rq-7");
  ASSERT_TRUE(inbox_->Next("sync.out.broadcast.auth.failed", 5000, &a));
  EXPECT_EQ(a.Get("userid"), "G1");
  EXPECT_EQ(a.Get("requestid"), "rq-7");

  machine_->KevoCommand(
      R"({"cmd": "fileevent", "events": [{"stage": "after", "operation": "move", "side": "local", )"
      R"("path": "/AppSettings/VNTL/23/Presets/B/a", "to": "/AppSettings/VNTL/23/Presets/B/b", )"
      R"("is_folder": "false"}, {"stage": "after", "operation": "create", "side": "local", )"
      R"("path": "/AppSettings/Other/1/S/C/x", "is_folder": "false"}]})");
  ASSERT_TRUE(inbox_->Next("sync.out.notify.job.fileevent", 5000, &a));
  const auto events = a.Items("events", "event");
  ASSERT_EQ(events.size(), 1u) << "only the events under the observed prefix";
  EXPECT_EQ(events[0].at("operation"), "move");
  EXPECT_EQ(events[0].at("to"), "/AppSettings/VNTL/23/Presets/B/b");

  machine_->KevoCommand(
      R"({"cmd": "send", "type": "sync.out.response.app.ping", "payload": "<message><status>odd</status></message>"})");
  ASSERT_TRUE(inbox_->Next("sync.out.response.app.ping", 5000, &a));
  EXPECT_EQ(a.Get("status"), "odd");
}

}  // namespace
}  // namespace sims_test
