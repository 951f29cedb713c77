// The transport between processes: order and completeness, large payloads, peers that die,
// bad frames, forged sources, broadcasts, other users.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "MorvixTestUtil.h"

namespace morvix_test {
namespace {

class TransportTest : public MorvixTest {};

TEST_F(TransportTest, ThousandMessagesToAnotherProcessComeBackInOrder) {
  Register();
  EndPoint echo = StartEchoPeer("ECHO");
  ASSERT_NE(echo, EndPoint::INVALID_ENDPOINT);

  const int kCount = 1000;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(dispatcher_->Send(Message("seq", std::to_string(i), echo)), MORVIX_MESSAGE_SUCCESS)
        << "message " << i;
  }
  ASSERT_TRUE(collector_.WaitCount(kCount, 30000)) << "got " << collector_.Count();
  std::vector<Seen> seen = collector_.Seen_();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(seen[i].payload, std::to_string(i)) << "position " << i;
    EXPECT_EQ(seen[i].type, Prefixed("seq"));
    EXPECT_EQ(seen[i].source, echo);
    EXPECT_EQ(seen[i].destination, dispatcher_->GetOwnEndPoint());
  }
}

TEST_F(TransportTest, OneMebibytePayloadTravelsBothWaysIntact) {
  Register();
  EndPoint echo = StartEchoPeer("ECHO");
  ASSERT_NE(echo, EndPoint::INVALID_ENDPOINT);

  std::string payload(1024 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(1 + (i * 7919) % 255);
  ASSERT_EQ(dispatcher_->Send(Message("big", payload, echo)), MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(collector_.WaitCount(1, 20000));
  Seen s = collector_.Seen_()[0];
  ASSERT_EQ(s.payload.size(), payload.size());
  EXPECT_TRUE(s.payload == payload);
}

TEST_F(TransportTest, PeerKilledLeavesTheListWithinOneSweepAndTheCallbackFires) {
  const int kSweep = 300;
  kit::SetSweepPeriod(kSweep);
  Register();
  int registered = callbacks_;
  pid_t pid = SpawnPeer({"--app=VICTIM"});
  ASSERT_GT(pid, 0);
  // The node updates its list before it calls back: wait for the arrival's callback too, so it
  // cannot be taken for the departure's.
  ASSERT_TRUE(WaitFor([&] { return Listed("VICTIM") && callbacks_ > registered; }, 10000));
  std::string id = IdOf(Find("VICTIM"));
  int before = callbacks_;
  uint64_t refreshes = kit::RefreshCount();

  auto killed = std::chrono::steady_clock::now();
  KillPeer(pid, SIGKILL);  // no chance to remove its entry: only the sweep can notice
  ASSERT_TRUE(WaitFor([&] { return !Listed("VICTIM"); }, kSweep + 2000));
  auto gone = std::chrono::steady_clock::now();

  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(gone - killed).count(),
            kSweep + 1000);
  EXPECT_TRUE(WaitFor([&] { return callbacks_ > before; }, 2000)) << "no callback for the departure";
  EXPECT_EQ(kit::RefreshCount(), refreshes) << "nobody asked for a refresh";
  // The stale entry and socket were pruned, not just hidden.
  EXPECT_NE(access((dir_ + "/e/" + id + ".ep").c_str(), F_OK), 0);
  EXPECT_NE(access((dir_ + "/s/" + id).c_str(), F_OK), 0);
}

TEST_F(TransportTest, PeerThatEndsNormallyLeavesAtOnceWithoutWaitingForTheSweep) {
  kit::SetSweepPeriod(60 * 60 * 1000);
  Register();
  int registered = callbacks_;
  pid_t pid = SpawnPeer({"--app=LEAVER"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Listed("LEAVER") && callbacks_ > registered; }, 10000));
  int before = callbacks_;
  KillPeer(pid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return !Listed("LEAVER"); }, 3000));
  EXPECT_TRUE(WaitFor([&] { return callbacks_ > before; }, 2000)) << "no callback for the departure";
}

// Bad bytes on a connection: the node closes that connection and keeps serving.
struct BadFrame {
  const char* name;
  std::function<std::string()> bytes;
};

std::string WithLength(uint32_t length) {
  std::string h("MVX1", 4);
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return h;
}

class BadFrameTest : public MorvixTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(BadFrameTest, ConnectionIsClosedAndTheNodeKeepsServing) {
  Register();
  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started()) << peer.Error();
  std::string me = IdOf(dispatcher_->GetOwnEndPoint());

  // A good frame first on the same connection must still get through.
  kit::Frame good;
  good.type = Prefixed("before");
  good.payload = "ok";
  good.destinationId = me;
  kit::RawConnection raw(me);
  ASSERT_TRUE(raw.Connected());
  ASSERT_TRUE(raw.Write(kit::EncodeFrame(good)));
  raw.Write(GetParam().bytes());
  EXPECT_TRUE(raw.WaitClosed(5000));

  ASSERT_EQ(peer.Send(dispatcher_->GetOwnEndPoint(), "after", "still here"),
            MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(collector_.WaitCount(2, 5000));
  std::vector<Seen> seen = collector_.Seen_();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].payload, "ok");
  EXPECT_EQ(seen[1].payload, "still here");
}

std::string Garbage() { return "GET / HTTP/1.1\r\nHost: x\r\n\r\n"; }
std::string Oversized() { return WithLength(16u * 1024u * 1024u + 1u); }
std::string Undersized() { return WithLength(3) + std::string(3, '\0'); }
std::string UnknownKind() {
  kit::Frame f;
  f.kind = 9;
  f.type = "x";
  return kit::EncodeFrame(f);
}
std::string CountsDoNotAddUp() {
  kit::Frame f;
  f.type = "abc";
  std::string b = kit::EncodeFrame(f);
  b[4] = static_cast<char>(b[4] + 5);  // claims five more bytes than the strings hold
  return b + std::string(5, 'z');
}
std::string StringRunsPastTheFrame() {
  kit::Frame f;
  f.type = "abc";
  std::string b = kit::EncodeFrame(f);
  b[9] = 100;  // the type's count now exceeds the frame
  return b;
}
std::string NulInsideAString() {
  kit::Frame f;
  f.type = std::string("a\0b", 3);
  return kit::EncodeFrame(f);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(BadFrame{"Garbage", Garbage}, BadFrame{"Oversized", Oversized},
                      BadFrame{"Undersized", Undersized}, BadFrame{"UnknownKind", UnknownKind},
                      BadFrame{"CountsDoNotAddUp", CountsDoNotAddUp},
                      BadFrame{"StringRunsPastTheFrame", StringRunsPastTheFrame},
                      BadFrame{"NulInsideAString", NulInsideAString}),
    [](const ::testing::TestParamInfo<BadFrame>& info) { return std::string(info.param.name); });

TEST_F(TransportTest, FrameOfExactlyTheLimitIsAcceptedAndOneByteMoreIsRefused) {
  Register();
  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started()) << peer.Error();
  std::string me = IdOf(dispatcher_->GetOwnEndPoint());

  const size_t kLimit = 16u * 1024u * 1024u;
  kit::Frame f;
  f.type = Prefixed("edge");
  f.destinationId = me;
  size_t fixed = 1 + 6 * 4 + f.type.size() + f.destinationId.size();
  f.payload.assign(kLimit - fixed, 'p');
  ASSERT_EQ(kit::EncodeFrame(f).size(), 8 + kLimit);
  EXPECT_EQ(peer.SendRaw(dispatcher_->GetOwnEndPoint(), kit::EncodeFrame(f)),
            MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(collector_.WaitCount(1, 20000));
  EXPECT_EQ(collector_.Seen_()[0].payload.size(), f.payload.size());

  // Through the dispatcher, a message one byte over the limit is refused before sending.
  std::string over(kLimit, 'q');
  EXPECT_EQ(dispatcher_->Send(Message("edge", over, peer.Self())), MORVIX_MESSAGE_TOO_LARGE);
  EXPECT_FALSE(peer.WaitForMessage(200, nullptr));
}

TEST_F(TransportTest, SourceNotOwnedByTheSenderArrivesAsInvalid) {
  Register();
  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started()) << peer.Error();
  std::string me = IdOf(dispatcher_->GetOwnEndPoint());
  // An endpoint of another live process (pid 1): its entry is genuine, but not the sender's.
  WriteText(dir_ + "/e/1-abcdef.ep", "v1\nKEVO\n1.0\n1\n");
  EndPoint self = peer.Self();

  struct Claim {
    const char* what;
    std::string id, app, version;
    bool trusted;
  } claims[] = {
      {"own endpoint", IdOf(self), "PEER", "1.0", true},
      {"another process's endpoint", "1-abcdef", "KEVO", "1.0", false},
      {"own id with another app id", IdOf(self), "KEVO", "1.0", false},
      {"own id with another version", IdOf(self), "PEER", "2.0", false},
      {"an id nobody has", "4242-0123456789abcdef", "KEVO", "1.0", false},
      {"a malformed id", "../../etc/passwd", "KEVO", "1.0", false},
  };
  for (const Claim& c : claims) {
    kit::Frame f;
    f.type = Prefixed("claim");
    f.payload = c.what;
    f.sourceId = c.id;
    f.sourceAppId = c.app;
    f.sourceVersion = c.version;
    f.destinationId = me;
    ASSERT_EQ(peer.SendFrame(f), MORVIX_MESSAGE_SUCCESS) << c.what;
  }
  const size_t n = sizeof claims / sizeof claims[0];
  ASSERT_TRUE(collector_.WaitCount(n, 5000));
  std::vector<Seen> seen = collector_.Seen_();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(seen[i].payload, claims[i].what);
    if (claims[i].trusted) {
      EXPECT_EQ(seen[i].source, self) << claims[i].what;
    } else {
      EXPECT_EQ(seen[i].source, EndPoint::INVALID_ENDPOINT) << claims[i].what;
    }
  }
}

TEST_F(TransportTest, BroadcastReachesEveryOtherEndpointButNotTheSender) {
  Register();
  kit::PeerNode a("PEERA", "1.0");
  kit::PeerNode b("PEERB", "1.0");
  ASSERT_TRUE(a.Started() && b.Started());
  ASSERT_TRUE(WaitFor([&] { return Listed("PEERA") && Listed("PEERB"); }, 5000));

  SuiteMessage m(Prefixed("hello.all").c_str());
  m.SetPayload("to everyone");
  m.SetSource(dispatcher_->GetOwnEndPoint());
  ASSERT_EQ(dispatcher_->Send(m), MORVIX_MESSAGE_SUCCESS);
  for (kit::PeerNode* p : {&a, &b}) {
    kit::Received r;
    ASSERT_TRUE(p->WaitForMessage(5000, &r));
    EXPECT_EQ(r.payload, "to everyone");
    EXPECT_TRUE(r.broadcast);
    EXPECT_EQ(r.source, dispatcher_->GetOwnEndPoint());
  }
  EXPECT_FALSE(collector_.WaitCount(1, 200)) << "the sender got its own broadcast";

  // A broadcast arrives without a destination; a reply goes back to its sender only.
  ASSERT_TRUE(a.WaitForEndPoint("PEERB", 5000, nullptr));
  ASSERT_TRUE(a.WaitForEndPoint("TEST", 5000, nullptr));
  ASSERT_EQ(a.Broadcast("from.a", "x"), MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(collector_.WaitCount(1, 5000));
  EXPECT_EQ(collector_.Seen_()[0].destination, EndPoint::INVALID_ENDPOINT);
  kit::Received atB;
  ASSERT_TRUE(b.WaitForMessage(5000, &atB));
  ASSERT_EQ(b.Reply(atB, "answer", "y"), MORVIX_MESSAGE_SUCCESS);
  kit::Received answer;
  ASSERT_TRUE(a.WaitForMessage(5000, &answer));
  EXPECT_EQ(answer.payload, "y");
  EXPECT_FALSE(answer.broadcast);
  EXPECT_FALSE(collector_.WaitCount(2, 200));
}

TEST_F(TransportTest, SendingToAPeerThatLeftFailsWithoutKillingTheSender) {
  Register();
  EndPoint gone;
  {
    kit::PeerNode peer("GONE", "1.0");
    ASSERT_TRUE(peer.Started());
    gone = peer.Self();
    ASSERT_EQ(dispatcher_->Send(Message("first", "1", gone)), MORVIX_MESSAGE_SUCCESS);
    ASSERT_TRUE(peer.WaitForMessage(5000, nullptr));
  }
  // The kept connection is now closed at the far end; without MSG_NOSIGNAL this would raise
  // SIGPIPE and end the test program.
  EXPECT_EQ(dispatcher_->Send(Message("second", "2", gone)), MORVIX_MESSAGE_NOT_FOUND);
  EXPECT_EQ(dispatcher_->Send(Message("third", "3", gone)), MORVIX_MESSAGE_NOT_FOUND);
}

TEST_F(TransportTest, PlainMessagesArriveAsNonSuiteMessages) {
  Register();
  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(peer.SendPlain(dispatcher_->GetOwnEndPoint(), "plain.type"), MORVIX_MESSAGE_SUCCESS);
  ASSERT_EQ(peer.Send(dispatcher_->GetOwnEndPoint(), "suite.type", ""), MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(collector_.WaitCount(2, 5000));
  std::vector<Seen> seen = collector_.Seen_();
  EXPECT_FALSE(seen[0].suite);
  EXPECT_EQ(seen[0].type, "plain.type");
  EXPECT_TRUE(seen[1].suite);
  EXPECT_EQ(seen[1].type, Prefixed("suite.type"));
  EXPECT_EQ(seen[1].payload, "");
}

TEST_F(TransportTest, ConnectionOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Register();
  std::string me = IdOf(dispatcher_->GetOwnEndPoint());
  // The rendezvous folder keeps other users out already; a link in an open folder lets one
  // reach the socket, so the node's own check is what is tested.
  std::string open = scratch_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  chmod(scratch_.c_str(), 0755);
  chmod(open.c_str(), 0777);
  std::string link = open + "/sock";
  ASSERT_EQ(::link((dir_ + "/s/" + me).c_str(), link.c_str()), 0);
  chmod(link.c_str(), 0777);

  kit::Frame f;
  f.type = Prefixed("intruder");
  f.destinationId = me;
  std::string frame = kit::EncodeFrame(f);
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, link.c_str(), link.size() + 1);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: connected, wrote, and the node closed the connection. 1-4: could not try.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) _exit(2);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    ssize_t ignored = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    (void)ignored;
    char c;
    alarm(5);
    ssize_t n = recv(fd, &c, 1, 0);
    _exit(n <= 0 ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(collector_.WaitCount(1, 300)) << "a message of another user was delivered";
}

}  // namespace
}  // namespace morvix_test
