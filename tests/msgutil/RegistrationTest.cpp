// Registration with the message dispatcher: the process-wide configuration, the retries and
// time-outs, the peer list, and giving everything back.
#include <atomic>
#include <functional>
#include <string>

#include <boost/thread/thread.hpp>

#include "MsgUtilTestSupport.h"

namespace msgutil_test {
namespace {

TEST_F(MsgUtilTest, RegistersWithAKevoPeerUpAndTalksToIt) {
  kit::PeerNode kevo("KEVO", "3.0");
  ASSERT_TRUE(kevo.Started()) << kevo.Error();

  ASSERT_EQ(0, util_.Init(&owner_));
  EXPECT_TRUE(Logged("Morvix dispatcher is ready, retry count is 0!"));
  EXPECT_TRUE(Logged("Add morvix msg listener..."));

  // The peer is known as soon as Init returns: the first refresh is waited for.
  EndPoint found = util_.FindEndPoint("KEVO");
  EXPECT_EQ(kevo.Self(), found);
  EXPECT_EQ("3.0", Pelkor_MessageUtil::GetEndPointAppVersion(found));
  EXPECT_EQ(EndPoint::INVALID_ENDPOINT, util_.FindEndPoint("Ruvo"));
  EXPECT_EQ(EndPoint::INVALID_ENDPOINT, util_.FindEndPoint("kevo")) << "app ids match exactly";

  ASSERT_EQ(0, util_.SendMorvixMessage("sync.in.request.app.ping", "<message>p</message>", "KEVO"));
  kit::Received in;
  ASSERT_TRUE(kevo.WaitForMessage(5000, &in));
  EXPECT_TRUE(in.suite);
  EXPECT_EQ(Prefixed("sync.in.request.app.ping"), in.type);
  EXPECT_EQ("<message>p</message>", in.payload);
  EXPECT_EQ("TEST", Pelkor_MessageUtil::GetEndPointAppId(in.source)) << "proved source";
  EXPECT_FALSE(in.broadcast);

  // The peer's answer reaches the owner without the prefix and with the proved sender.
  ASSERT_EQ(MORVIX_MESSAGE_SUCCESS, kevo.Reply(in, "sync.out.response.app.ping", "<m>r</m>"));
  ASSERT_TRUE(owner_.WaitCount(1, 5000));
  Pelkor_ReceivedMessage got = owner_.Received()[0];
  EXPECT_EQ("sync.out.response.app.ping", got.type);
  EXPECT_EQ("<m>r</m>", got.payload);
  EXPECT_EQ("KEVO", got.sourceAppId);
  EXPECT_EQ("3.0", got.sourceAppVersion);
  EXPECT_EQ(Pelkor_MessageUtil::GetEndPointId(kevo.Self()), got.sourceId);

  // Every line of the connection is attributed to its one source file.
  for (const std::string& line : Lines()) {
    if (line.find("Morvix") != std::string::npos || line.find("morvix") != std::string::npos) {
      EXPECT_EQ(0u, line.find("[PelkorMessageUtil.cpp:")) << line;
    }
  }
}

TEST_F(MsgUtilTest, PeersThatComeAndGoReachTheListUnasked) {
  ASSERT_EQ(0, util_.Init(&owner_));
  EXPECT_EQ(EndPoint::INVALID_ENDPOINT, util_.FindEndPoint("Ruvo"));
  const uint64_t refreshes = kit::RefreshCount();
  {
    kit::PeerNode ruvo("Ruvo", "1.0");
    ASSERT_TRUE(ruvo.Started());
    EXPECT_TRUE(WaitFor([&] { return util_.FindEndPoint("Ruvo") == ruvo.Self(); }, 5000));
  }
  EXPECT_TRUE(WaitFor([&] { return util_.FindEndPoint("Ruvo") == EndPoint::INVALID_ENDPOINT; },
                      5000));
  EXPECT_EQ(refreshes, kit::RefreshCount()) << "no refresh was asked for";
}

TEST_F(MsgUtilTest, LaterConnectionsOfTheProcessMustMatchTheFirstConfiguration) {
  ASSERT_EQ(0, util_.Init(&owner_));

  struct Other {
    const char* appId;
    const char* version;
    const char* mismatchLine;
  };
  const Other others[] = {
      {"TEST", "2.0",
       "morvix appId and appVersion( \"TEST\", \"1.0\" ) do not match mine( \"TEST\", \"2.0\" )!"},
      {"OTHR", "1.0",
       "morvix appId and appVersion( \"TEST\", \"1.0\" ) do not match mine( \"OTHR\", \"1.0\" )!"},
      {"TEST", "1.0 ", nullptr},  // byte for byte: a trailing blank differs
  };
  for (const Other& o : others) {
    SCOPED_TRACE(std::string(o.appId) + " " + o.version);
    FakeOwner owner(o.appId, o.version);
    Pelkor_MessageUtil other;
    other.SetTiming(timing_);
    EXPECT_EQ(-201, other.Init(&owner));
    EXPECT_FALSE(other.IsRegistered());
    if (o.mismatchLine != nullptr) {
      EXPECT_TRUE(Logged(o.mismatchLine));
    }
  }
  EXPECT_TRUE(Logged("RegisterMorvixMessage() failed, status is -201!"));

  // Same id and version: a second connection with its own listener.
  FakeOwner sameOwner("TEST", "1.0");
  Pelkor_MessageUtil same;
  same.SetTiming(timing_);
  ASSERT_EQ(0, same.Init(&sameOwner));

  kit::PeerNode kevo("KEVO", "3.0");
  EndPoint us;
  ASSERT_TRUE(kevo.WaitForEndPoint("TEST", 5000, &us));
  ASSERT_EQ(MORVIX_MESSAGE_SUCCESS, kevo.Send(us, "sync.out.broadcast.app.startedup", ""));
  EXPECT_TRUE(owner_.WaitCount(1, 5000));
  EXPECT_TRUE(sameOwner.WaitCount(1, 5000));

  // One connection going leaves the other working.
  util_.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !(same.FindEndPoint("KEVO") == EndPoint::INVALID_ENDPOINT); },
                      5000));
  EXPECT_EQ(0, same.SendMorvixMessage("sync.in.request.app.ping", "", "KEVO"));
  kit::Received in;
  EXPECT_TRUE(kevo.WaitForMessage(5000, &in));
}

TEST_F(MsgUtilTest, ASecondRegistrationOfTheSameObjectOrOneWithoutOwnerFails) {
  Pelkor_MessageUtil orphan;
  EXPECT_EQ(-201, orphan.Init(nullptr));
  EXPECT_TRUE(Logged("Pelkor manager not found!"));

  ASSERT_EQ(0, util_.Init(&owner_));
  EXPECT_EQ(-201, util_.Init(&owner_));
  EXPECT_TRUE(Logged("Morvix instance already exist!"));
  EXPECT_TRUE(util_.IsRegistered()) << "the first registration stays";
}

// One failure of the dispatcher per row, with its retry line and its count.
struct FailureCase {
  const char* name;
  std::function<void()> arrange;
  int status;
  const char* stepLine;  // written once per retry
  int steps;
  const char* lastLine;
  bool keepsDispatcher;  // a failure after the instance was taken keeps it until Terminate
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RegistrationFailure : public MsgUtilTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RegistrationFailure, RetriesTheFixedNumberOfStepsThenGivesUp) {
  const FailureCase& c = GetParam();
  timing_.shortStepMs = 2;
  util_.SetTiming(timing_);
  c.arrange();
  kit::PeerNode kevo("KEVO", "3.0");

  EXPECT_EQ(c.status, util_.Init(&owner_));
  EXPECT_EQ(c.steps, CountExact(c.stepLine));
  EXPECT_TRUE(Logged(c.lastLine)) << AllLog();
  EXPECT_EQ(c.keepsDispatcher, util_.IsRegistered());
  // Peers see what was kept (the switches off first: they slow the peer's refreshes too).
  kit::ResetFailures();
  if (c.keepsDispatcher) {
    EXPECT_TRUE(kevo.WaitForEndPoint("TEST", 5000, nullptr));
  }

  EXPECT_EQ(0, util_.Terminate());
  EXPECT_EQ(0, util_.Terminate()) << "twice is harmless";
  EXPECT_FALSE(util_.IsRegistered());
  EXPECT_TRUE(kevo.WaitForNoEndPoint("TEST", 5000)) << "the instance was given back";
}

INSTANTIATE_TEST_SUITE_P(
    MsgUtil, RegistrationFailure,
    ::testing::Values(
        FailureCase{"busy a few times", [] { kit::SetInstanceBusyCount(3); }, 0,
                    "IPC Broker update in progress, retry...", 3,
                    "Morvix dispatcher instance is available, retry count is 3!", true},
        FailureCase{"busy for ever", [] { kit::SetInstanceBusyCount(1000000); }, -201,
                    "IPC Broker update in progress, retry...", 100,
                    "Morvix dispatcher creation timeout!", false},
        FailureCase{"never ready", [] { kit::SetNeverReady(true); }, -201,
                    "Morvix dispatcher not ready, waiting...", 20,
                    "Morvix dispatcher not ready and timeout!", true},
        FailureCase{"refresh never ends", [] { kit::SetRefreshDelay(60000); }, -201,
                    "Refreshing end point not finished...", 20,
                    "Morvix endpoint not ready and timeout!", true}));

TEST_F(MsgUtilTest, TerminateWithoutRegistrationOnlyLogs) {
  EXPECT_EQ(0, util_.Terminate());
  EXPECT_TRUE(Logged("Enter +++"));
  EXPECT_TRUE(Logged("Done."));
  EXPECT_FALSE(Logged("Terminate morvix..."));
}

// An interrupted thread stops waiting at once instead of finishing its retries.
TEST_F(MsgUtilTest, WaitsLetThreadInterruptionThrough) {
  struct Case {
    const char* name;
    bool freshObject;  // else the registered one
    std::function<void()> arrange;
    std::function<void(Pelkor_MessageUtil&)> run;
  };
  const Case cases[] = {
      {"dispatcher retries", true, [] { kit::SetInstanceBusyCount(1000000); },
       [this](Pelkor_MessageUtil& u) { u.Init(&owner_); }},
      {"endpoint refresh of a send", false, [] { kit::SetRefreshDelay(60000); },
       [](Pelkor_MessageUtil& u) { u.SendMorvixMessage("x", "", "Ruvo"); }},
  };
  ASSERT_EQ(0, util_.Init(&owner_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pelkor_MessageUtil fresh;
    Pelkor_MessageUtil* target = c.freshObject ? &fresh : &util_;
    Pelkor_Timing slow = timing_;
    slow.shortStepMs = 1000;  // a full run of retries would take far longer than the test
    target->SetTiming(slow);
    c.arrange();
    std::atomic<bool> interrupted{false};
    boost::thread worker([&] {
      try {
        c.run(*target);
      } catch (const boost::thread_interrupted&) {
        interrupted = true;
      }
    });
    boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
    worker.interrupt();
    ASSERT_TRUE(worker.try_join_for(boost::chrono::seconds(5)));
    EXPECT_TRUE(interrupted);
    kit::ResetFailures();
  }
}

}  // namespace
}  // namespace msgutil_test
