// What reaches the owner, and giving the connection back while other threads still use it.
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MsgUtilTestSupport.h"

namespace msgutil_test {
namespace {

class ReceiveTest : public MsgUtilTest {
 protected:
  void SetUp() override {
    MsgUtilTest::SetUp();
    kevoNode_.reset(new kit::PeerNode("KEVO", "3.0"));
    ASSERT_TRUE(kevo().Started());
    ASSERT_EQ(0, util_.Init(&owner_));
    ASSERT_TRUE(kevo().WaitForEndPoint("TEST", 5000, &us_));
  }

  kit::PeerNode& kevo() { return *kevoNode_; }

  // Sends a last, well-formed message and waits for it: everything sent before it from the
  // same peer has been delivered (or dropped) by then.
  std::vector<Pelkor_ReceivedMessage> DrainWith(const std::string& lastType) {
    EXPECT_EQ(MORVIX_MESSAGE_SUCCESS, kevo().Send(us_, lastType, ""));
    EXPECT_TRUE(WaitFor([&] {
      std::vector<Pelkor_ReceivedMessage> r = owner_.Received();
      return !r.empty() && r.back().type == lastType;
    }, 5000));
    return owner_.Received();
  }

  std::unique_ptr<kit::PeerNode> kevoNode_;  // made once the rendezvous folder is set
  EndPoint us_;
};

TEST_F(ReceiveTest, OnlyPrefixedSuiteMessagesReachTheOwner) {
  const uint64_t refreshes = kit::RefreshCount();
  kit::Frame unprefixed;
  unprefixed.type = "sync.out.response.app.ping";
  unprefixed.payload = "<m/>";
  unprefixed.destinationId = Pelkor_MessageUtil::GetEndPointId(us_);
  ASSERT_EQ(MORVIX_MESSAGE_SUCCESS, kevo().SendFrame(unprefixed));
  ASSERT_EQ(MORVIX_MESSAGE_SUCCESS, kevo().SendPlain(us_, Prefixed("sync.out.response.app.ping")));

  std::vector<Pelkor_ReceivedMessage> got = DrainWith("last");
  ASSERT_EQ(1u, got.size());
  EXPECT_TRUE(Logged("Received morvix msg is not qualified: sync.out.response.app.ping!"));
  EXPECT_TRUE(Logged("Received Message is not a suite msg!"));
  EXPECT_EQ(2, CountExact("ValidateMorvixMsg() failed, status is -203!"));
  EXPECT_EQ(1u, kit::RefreshCount() - refreshes) << "an unplaceable sender asks for a refresh";
}

TEST_F(ReceiveTest, ASenderThatIsNotProvedArrivesWithoutIdentity) {
  // Claims to be a Ruvo endpoint of another process: delivered, but not as Ruvo.
  kit::Frame forged;
  forged.type = Prefixed("vrnproduct.files.setFilesSyncStatusResponse");
  forged.sourceId = "1-abcdef";
  forged.sourceAppId = "Ruvo";
  forged.sourceVersion = "1.0";
  forged.destinationId = Pelkor_MessageUtil::GetEndPointId(us_);
  ASSERT_EQ(MORVIX_MESSAGE_SUCCESS, kevo().SendFrame(forged));

  std::vector<Pelkor_ReceivedMessage> got = DrainWith("last");
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("vrnproduct.files.setFilesSyncStatusResponse", got[0].type);
  EXPECT_EQ("", got[0].sourceAppId);
  EXPECT_EQ("", got[0].sourceId);
  EXPECT_EQ("", got[0].payload) << "an empty payload is an empty text";
  EXPECT_EQ("KEVO", got[1].sourceAppId);
}

TEST_F(ReceiveTest, AnOwnerThatThrowsLosesOnlyThatMessage) {
  owner_.hook = [](const Pelkor_ReceivedMessage& m) {
    if (m.type == "bad") throw std::runtime_error("missing attribute status");
  };
  ASSERT_EQ(MORVIX_MESSAGE_SUCCESS, kevo().Send(us_, "bad", "<m/>"));
  std::vector<Pelkor_ReceivedMessage> got = DrainWith("good");
  ASSERT_EQ(2u, got.size());
  EXPECT_TRUE(Logged("Exception caught in message reception thread: missing attribute status"));
}

// The owner's handler is inside Receive and needs the peer list (to answer) when the
// connection is given back. Giving back waits for that Receive, so it must not hold what the
// handler needs.
TEST_F(ReceiveTest, TerminateWhileAHandlerLooksUpAPeerDoesNotDeadlock) {
  std::promise<void> entered;
  std::promise<void> proceed;
  std::shared_future<void> proceedFuture = proceed.get_future().share();
  std::atomic<int> answer{1};
  owner_.hook = [&](const Pelkor_ReceivedMessage& m) {
    if (m.type != "slow") return;
    entered.set_value();
    proceedFuture.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // Terminate is waiting now
    util_.FindEndPoint("KEVO");
    answer = util_.SendMorvixMessage("reply", "", "KEVO");
  };
  ASSERT_EQ(MORVIX_MESSAGE_SUCCESS, kevo().Send(us_, "slow", ""));
  entered.get_future().wait();

  std::future<int> terminated = std::async(std::launch::async, [&] { return (int)util_.Terminate(); });
  proceed.set_value();
  if (terminated.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "Terminate deadlocked with the handler in flight";
    std::_Exit(1);
  }
  EXPECT_EQ(0, terminated.get());
  EXPECT_EQ(-204, answer.load()) << "a connection being given back sends nothing";
  EXPECT_FALSE(util_.IsRegistered());
}

// Senders on other threads keep using the connection while it is given back: each send
// either goes out or fails cleanly, and none after the release goes out.
TEST_F(MsgUtilTest, SendersRacingTerminateGetResultsNotCrashes) {
  kit::PeerNode kevo("KEVO", "3.0");
  ASSERT_EQ(0, util_.Init(&owner_));
  pelkor_test::WriteFile(kit::RendezvousDir() + "/apps.conf", "kestvane\tKEVO\t/bin/true\n");
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      while (!stop) {
        int r = util_.SendMorvixMessage("sync.in.request.app.ping", "<m/>", "KEVO");
        if (r == 0) {
          ++sent;
        } else if (r != -204) {
          ++bad;
        }
        util_.IsAppRunning("kestvane");
      }
    });
  }
  ASSERT_TRUE(WaitFor([&] { return sent > 20; }, 10000));
  EXPECT_EQ(0, util_.Terminate());
  const uint64_t sendsAfter = kit::SendCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(0, bad.load());
  // Calls that had loaded the dispatcher before the release may still reach it (and fail);
  // after that, sends stop at the missing dispatcher.
  EXPECT_LE(kit::SendCount() - sendsAfter, 4u);
  EXPECT_EQ(-204, util_.SendMorvixMessage("x", "", "KEVO"));
  EXPECT_EQ(-205, util_.IsAppRunning("kestvane"));
}

}  // namespace
}  // namespace msgutil_test
