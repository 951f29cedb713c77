// A connection for which the node cannot start a reader thread, as when the system has no
// thread to give: the connection is refused and the process goes on.
#include "MorvixTestUtil.h"

namespace morvix_test {
namespace {

class ReaderStartTest : public MorvixTest {
 protected:
  void TearDown() override {
    kit::ResetFailures();
    MorvixTest::TearDown();
  }
};

TEST_F(ReaderStartTest, AConnectionWithoutAReaderIsRefusedAndTheNodeKeepsServing) {
  Register();
  const std::string me = IdOf(dispatcher_->GetOwnEndPoint());
  kit::SetFailingReaderStarts(1);
  kit::Frame lost;
  lost.type = Prefixed("lost");
  lost.payload = "nobody reads this";
  lost.destinationId = me;
  kit::RawConnection raw(me);
  ASSERT_TRUE(raw.Connected());
  raw.Write(kit::EncodeFrame(lost));
  EXPECT_TRUE(raw.WaitClosed(5000));

  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started()) << peer.Error();
  ASSERT_EQ(peer.Send(dispatcher_->GetOwnEndPoint(), "after", "still here"),
            MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(collector_.WaitCount(1, 5000));
  std::vector<Seen> seen = collector_.Seen_();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("still here", seen[0].payload);
}

}  // namespace
}  // namespace morvix_test
