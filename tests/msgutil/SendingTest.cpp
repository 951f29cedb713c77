// Sending: the lookup-refresh-lookup rule, failed sends, and what the log shows of payloads.
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "MsgUtilTestSupport.h"

namespace msgutil_test {
namespace {

struct AbsentCase {
  const char* name;
  const char* destination;
  bool kestvaneRunning;
  uint64_t refreshes;
  const char* lastLine;
};

void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class SendToAbsentPeer : public MsgUtilTest, public ::testing::WithParamInterface<AbsentCase> {};

TEST_P(SendToAbsentPeer, RefreshesAtMostOnceThenFails) {
  const AbsentCase& c = GetParam();
  ASSERT_EQ(0, util_.Init(&owner_));
  owner_.kestvaneRunning = c.kestvaneRunning;
  const uint64_t refreshes = kit::RefreshCount();
  const uint64_t sends = kit::SendCount();

  EXPECT_EQ(-204, util_.SendMorvixMessage("sync.in.request.app.ping", "<m/>", c.destination));
  EXPECT_EQ(c.refreshes, kit::RefreshCount() - refreshes);
  EXPECT_EQ(sends, kit::SendCount()) << "nothing was sent";
  EXPECT_TRUE(Logged(c.lastLine)) << AllLog();
  EXPECT_EQ(c.refreshes == 1, Logged("Invalid endpoint, refresh endpoint..."));
}

INSTANTIATE_TEST_SUITE_P(
    MsgUtil, SendToAbsentPeer,
    ::testing::Values(
        AbsentCase{"kevo absent and the service not running", "KEVO", false, 0,
                   "Kestvane is not running, just return."},
        AbsentCase{"kevo absent while the service is marked running", "KEVO", true, 1,
                   "KEVO is not running"},
        AbsentCase{"ruvo absent whatever the service does", "Ruvo", false, 1,
                   "Ruvo is not running"}));

TEST_F(MsgUtilTest, APeerThatAppearsDuringASlowRefreshGetsTheMessage) {
  timing_.shortStepMs = 50;  // 20 rounds: one second for the refresh
  util_.SetTiming(timing_);
  ASSERT_EQ(0, util_.Init(&owner_));
  kit::SetRefreshDelay(200);
  const uint64_t refreshes = kit::RefreshCount();

  // The peer starts once the send has asked for the refresh, before the refresh rescans.
  std::unique_ptr<kit::PeerNode> kevo;
  std::thread starter([&] {
    if (WaitFor([&] { return kit::RefreshCount() > refreshes; }, 5000)) {
      kevo.reset(new kit::PeerNode("KEVO", "3.0"));
    }
  });
  const int status = util_.SendMorvixMessage("sync.in.request.job.create", "<m>j</m>", "KEVO");
  starter.join();
  ASSERT_TRUE(kevo && kevo->Started());
  EXPECT_EQ(0, status) << AllLog();
  EXPECT_EQ(1u, kit::RefreshCount() - refreshes);
  kit::Received in;
  ASSERT_TRUE(kevo->WaitForMessage(5000, &in));
  EXPECT_EQ(Prefixed("sync.in.request.job.create"), in.type);
  EXPECT_EQ("<m>j</m>", in.payload);
}

TEST_F(MsgUtilTest, ARefreshThatDoesNotEndInTimeFailsTheSend) {
  ASSERT_EQ(0, util_.Init(&owner_));
  kit::SetRefreshDelay(60000);
  EXPECT_EQ(-204, util_.SendMorvixMessage("x", "", "Ruvo"));
  EXPECT_TRUE(Logged("Morvix endpoint not ready!"));
  EXPECT_FALSE(Logged("Ruvo is not running"));
}

TEST_F(MsgUtilTest, AFailedSendIsReportedNotSwallowed) {
  ASSERT_EQ(0, util_.Init(&owner_));
  // A listed peer whose socket is gone: what a peer that ends between listing and sending
  // leaves behind. Its pid is ours, so the liveness sweep keeps it listed.
  const std::string id = std::to_string(getpid()) + "-deadbeef";
  const std::string dir = kit::RendezvousDir();
  pelkor_test::WriteFile(dir + "/e/." + id + ".tmp",
                         "v1\nKEVO\n3.0\n" + std::to_string(getpid()) + "\n");
  ASSERT_EQ(0, rename((dir + "/e/." + id + ".tmp").c_str(), (dir + "/e/" + id + ".ep").c_str()));
  ASSERT_TRUE(WaitFor([&] { return Pelkor_MessageUtil::GetEndPointId(util_.FindEndPoint("KEVO")) == id; },
                      5000));

  EXPECT_EQ(-204, util_.SendMorvixMessage("sync.in.request.app.ping", "", "KEVO"));
  EXPECT_TRUE(Logged("Send the message to KEVO..."));
  EXPECT_TRUE(Logged("Sending the message to KEVO failed, status is " +
                     std::to_string(MORVIX_MESSAGE_NOT_FOUND) + "!"))
      << AllLog();
}

TEST_F(MsgUtilTest, WithoutRegistrationNothingIsSent) {
  EXPECT_EQ(-204, util_.SendMorvixMessage("x", "", "KEVO"));
  EXPECT_TRUE(Logged("Pelkor morvix not found!"));
  EXPECT_EQ(0u, kit::SendCount());
}

const char kSecretPayload[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>u1</userid>"
    "\t<accesstoken>AT-s3cret</accesstoken>\t<refreshtoken>RT-s3cret</refreshtoken>"
    "\t<zidprofile>{\"token\":\"ZP-s3cret\"}</zidprofile>\t<requestid>r1</requestid></message>";
const char kLoggedPayload[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>u1</userid>"
    "\t<accesstoken></accesstoken>\t<refreshtoken></refreshtoken>"
    "\t<zidprofile></zidprofile>\t<requestid>r1</requestid></message>";

TEST_F(MsgUtilTest, TokensTravelWholeButTheLogShowsThemBlank) {
  kit::PeerNode kevo("KEVO", "3.0");
  ASSERT_EQ(0, util_.Init(&owner_));

  ASSERT_EQ(0, util_.SendMorvixMessage("sync.in.request.auth.grant", kSecretPayload, "KEVO"));
  kit::Received in;
  ASSERT_TRUE(kevo.WaitForMessage(5000, &in));
  EXPECT_EQ(kSecretPayload, in.payload);
  EXPECT_TRUE(Logged(std::string("MsgType \"sync.in.request.auth.grant\", msgPayload \"") +
                     kLoggedPayload + "\""))
      << AllLog();

  // The same holds for what comes in.
  ASSERT_EQ(MORVIX_MESSAGE_SUCCESS, kevo.Reply(in, "sync.out.response.auth.grant", kSecretPayload));
  ASSERT_TRUE(owner_.WaitCount(1, 5000));
  EXPECT_EQ(kSecretPayload, owner_.Received()[0].payload);
  EXPECT_TRUE(Logged(std::string("Message of type\"sync.out.response.auth.grant\" received, "
                                 "payload  is ") + kLoggedPayload + "!"))
      << AllLog();

  EXPECT_EQ(std::string::npos, AllLog().find("s3cret"));
}

TEST_F(MsgUtilTest, AVeryLongPayloadIsSentWholeAndLoggedCut) {
  kit::PeerNode kevo("KEVO", "3.0");
  ASSERT_EQ(0, util_.Init(&owner_));
  const std::string payload = "<message><a>" + std::string(300000, 'x') + "</a></message>";
  ASSERT_EQ(0, util_.SendMorvixMessage("sync.in.request.job.create", payload, "KEVO"));
  kit::Received in;
  ASSERT_TRUE(kevo.WaitForMessage(5000, &in));
  EXPECT_EQ(payload, in.payload);
  bool logged = false;
  for (const std::string& line : Lines()) {
    if (line.find("msgPayload \"<message><a>xxx") != std::string::npos) {
      logged = true;
      EXPECT_LT(line.size(), 1100u);
    }
  }
  EXPECT_TRUE(logged) << "the line is written, cut, rather than dropped";
}

}  // namespace
}  // namespace msgutil_test
