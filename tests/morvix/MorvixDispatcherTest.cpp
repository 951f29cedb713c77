// The dispatcher inside one process: configuration, instances, readiness, refreshes,
// listeners and callbacks with their in-flight guarantees, released instances, the folder.
#include "MorvixTestUtil.h"

namespace morvix_test {
namespace {

// Drives one process's dispatcher, with peer nodes from the test kit as the other side. Register
// in the shared fixture sets up the dispatcher, a collector that is already listening and an
// endpoints callback, and tests add their own listeners and callbacks beside these. Messages and
// callbacks arrive while the test goes on, so results are waited for and shared values are atomic
// or locked. Switches in the kit cause busy answers, slow refreshes or a long sweep period, so
// rare states can be reached on purpose.
class DispatcherTest : public MorvixTest {};

// Sizes include the terminating NUL, so a buffer of the reported size always fits: "12-ab" needs 6
// bytes and an empty text needs 1.
TEST(MorvixTexts, SizesCountTheNulAndShortBuffersAreRefusedButTerminated) {
  EndPoint e;
  EXPECT_EQ(e, EndPoint::INVALID_ENDPOINT);
  EXPECT_EQ(e.GetIdSize(), 1u);
  e.SetId("12-ab");
  // A null text is stored as an empty one.
  e.SetAppId(nullptr);
  EXPECT_NE(e, EndPoint::INVALID_ENDPOINT);
  EXPECT_EQ(e.GetIdSize(), 6u);
  EXPECT_EQ(e.GetAppIdSize(), 1u);
  char buf[6];
  EXPECT_TRUE(e.GetId(buf, sizeof buf));
  EXPECT_STREQ(buf, "12-ab");
  // Three bytes hold "12" and the NUL; the call still answers false, so a caller can tell a cut
  // text from a whole one.
  EXPECT_FALSE(e.GetId(buf, 3));
  EXPECT_STREQ(buf, "12");
  EXPECT_FALSE(e.GetId(nullptr, 6));
  EXPECT_FALSE(e.GetId(buf, 0));

  // The copy has its own texts: changing its version leaves the original alone, and the version
  // takes part in the comparison.
  EndPoint copy(e);
  EXPECT_EQ(copy, e);
  copy.SetAppVersion("2");
  EXPECT_NE(copy, e);

  SuiteMessage m("t");
  EXPECT_EQ(m.GetPayloadSize(), 1u);
  m.SetPayload("payload");
  EXPECT_EQ(m.GetPayloadSize(), 8u);
  EXPECT_EQ(m.GetTypeSize(), 2u);
  EXPECT_EQ(m.GetDestination(), EndPoint::INVALID_ENDPOINT);
  // Receivers see the base type and use dynamic_cast to learn whether the suite's fields are
  // there; a plain message has to give null.
  const MorvixMessage& plain = m;
  EXPECT_NE(dynamic_cast<const SuiteMessage*>(&plain), nullptr);
  MorvixMessage notSuite("x");
  const MorvixMessage& notSuiteRef = notSuite;
  EXPECT_EQ(dynamic_cast<const SuiteMessage*>(&notSuiteRef), nullptr);
}

// Refused values leave the process unconfigured, so the first valid pair still answers success.
// After that the pair is fixed: the same one is "already done", and a change in either part is a
// mismatch.
TEST_F(DispatcherTest, ConfigurationIsSetOnceForTheProcess) {
  const char* app = nullptr;
  const char* version = nullptr;
  IMorvixMessageDispatcher* d = nullptr;
  EXPECT_EQ(IMorvixMessageDispatcher::GetConfig(&app, &version), MORVIX_MESSAGE_NOT_CONFIGURED);
  EXPECT_EQ(IMorvixMessageDispatcher::GetInstance(&d), MORVIX_MESSAGE_NOT_CONFIGURED);
  EXPECT_EQ(IMorvixMessageDispatcher::SetConfig("", "1.0"), MORVIX_MESSAGE_INVALID_ARGUMENT);
  EXPECT_EQ(IMorvixMessageDispatcher::SetConfig(nullptr, "1.0"), MORVIX_MESSAGE_INVALID_ARGUMENT);
  // A line break inside the id would add a line to the entry file, which holds one field per line.
  EXPECT_EQ(IMorvixMessageDispatcher::SetConfig("A\nB", "1.0"), MORVIX_MESSAGE_INVALID_ARGUMENT);

  EXPECT_EQ(IMorvixMessageDispatcher::SetConfig("TEST", "1.0"), MORVIX_MESSAGE_SUCCESS);
  EXPECT_EQ(IMorvixMessageDispatcher::SetConfig("TEST", "1.0"), MORVIX_MESSAGE_ALREADY_DONE);
  EXPECT_EQ(IMorvixMessageDispatcher::SetConfig("TEST", "1.1"), MORVIX_MESSAGE_CONFIG_MISMATCH);
  EXPECT_EQ(IMorvixMessageDispatcher::SetConfig("OTHER", "1.0"), MORVIX_MESSAGE_CONFIG_MISMATCH);
  ASSERT_EQ(IMorvixMessageDispatcher::GetConfig(&app, &version), MORVIX_MESSAGE_SUCCESS);
  EXPECT_STREQ(app, "TEST");
  EXPECT_STREQ(version, "1.0");
}

TEST_F(DispatcherTest, BusyAnswersTheGivenNumberOfTimesThenAnInstance) {
  IMorvixMessageDispatcher::SetConfig("TEST", "1.0");
  kit::SetInstanceBusyCount(3);
  IMorvixMessageDispatcher* d = nullptr;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(IMorvixMessageDispatcher::GetInstance(&d), MORVIX_MESSAGE_BROKER_BUSY);
    // A busy answer hands out no instance, so callers can retry with the same pointer.
    EXPECT_EQ(d, nullptr);
  }
  ASSERT_EQ(IMorvixMessageDispatcher::GetInstance(&d), MORVIX_MESSAGE_SUCCESS);
  EXPECT_TRUE(d->IsReady());
  // This affects an instance that already exists and was ready a moment ago; readiness has to be
  // asked for again, not remembered.
  kit::SetNeverReady(true);
  EXPECT_FALSE(d->IsReady());
  kit::ResetFailures();
  EXPECT_TRUE(d->IsReady());
  IMorvixMessageDispatcher::ReleaseInstance(d);
}

TEST_F(DispatcherTest, OwnEndpointIsPublishedWholeAndNotListedAmongThePeers) {
  Register();
  EndPoint self = dispatcher_->GetOwnEndPoint();
  std::string id = IdOf(self);
  EXPECT_EQ(AppIdOf(self), "TEST");
  // The id begins with the pid and a dash, so for pid 12 it would look like "12-ab".
  EXPECT_EQ(id.substr(0, id.find('-')), std::to_string(getpid()));
  // The same four lines that other processes read to find this node.
  EXPECT_EQ(ReadText(dir_ + "/e/" + id + ".ep"),
            "v1\nTEST\n1.0\n" + std::to_string(getpid()) + "\n");
  struct stat st;
  // lstat does not follow links, so the socket itself has to be at this path.
  ASSERT_EQ(lstat((dir_ + "/s/" + id).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may connect to the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(EndPoints().empty());
}

TEST_F(DispatcherTest, NewPeerIsPushedToTheCallbackUnasked) {
  kit::SetSweepPeriod(60 * 60 * 1000);  // only inotify can tell
  Register();
  // Counted before the peer starts, so an earlier callback is not mistaken for this one.
  int before = callbacks_;
  kit::PeerNode peer("PEER", "2.5");
  ASSERT_TRUE(peer.Started());
  ASSERT_TRUE(WaitFor([&] { return Listed("PEER"); }, 3000));
  // The list changes just before the callback runs.
  EXPECT_TRUE(WaitFor([&] { return callbacks_ > before; }, 2000)) << "no callback for the arrival";
  // No refresh was requested, so the arrival was noticed without one.
  EXPECT_EQ(kit::RefreshCount(), 0u);
  EXPECT_EQ(Find("PEER"), peer.Self());
}

// The refreshing flag is up before RefreshEndPoints returns and drops only after the
// callbacks ran, with and without a slow rescan.
class RefreshTest : public MorvixTest, public ::testing::WithParamInterface<int> {};

// Shared with the callback through its context pointer; the two results are atomic because the
// test reads them while callbacks may run.
struct RefreshProbe {
  IMorvixMessageDispatcher* d = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> flagDownDuringCall{false};
};

TEST_P(RefreshTest, FlagCoversTheWholeRefreshIncludingCallbacks) {
  Register();
  RefreshProbe probe;
  probe.d = dispatcher_;
  // It captures nothing, so it converts to the plain function pointer the dispatcher takes; all
  // state comes through the context.
  auto callback = [](void* c) {
    auto* p = static_cast<RefreshProbe*>(c);
    if (!p->d->IsRefreshingEndPoints()) p->flagDownDuringCall = true;
    // Stretches the callback, so a flag that drops too early is down long enough for the test to
    // see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Counted at the very end, so a count that has grown means a callback ran to its end.
    ++p->calls;
  };
  ASSERT_EQ(dispatcher_->RegisterEndPointsCallback(callback, &probe), MORVIX_MESSAGE_SUCCESS);
  kit::SetRefreshDelay(GetParam());

  for (int round = 0; round < 3; ++round) {
    int before = probe.calls;
    ASSERT_EQ(dispatcher_->RefreshEndPoints(), MORVIX_MESSAGE_SUCCESS);
    // Without a delay the refresh may be over before this line, so the flag is checked only in the
    // slow case.
    if (GetParam() > 0) {
      EXPECT_TRUE(dispatcher_->IsRefreshingEndPoints());
    }
    ASSERT_TRUE(WaitFor([&] { return !dispatcher_->IsRefreshingEndPoints(); }, 5000));
    // The flag is already down here. If no call had been counted yet, a caller that waits for the
    // flag would read the list before its callbacks had run.
    EXPECT_GT(probe.calls, before) << "flag dropped before the callback ran";
  }
  EXPECT_FALSE(probe.flagDownDuringCall);
  // The probe is a local, so it has to be taken off before the test returns.
  EXPECT_EQ(dispatcher_->UnregisterEndPointsCallback(callback, &probe), MORVIX_MESSAGE_SUCCESS);
  EXPECT_EQ(kit::RefreshCount(), 3u);
}

// The parameter is the delay of the rescan: none, and one long enough to catch the refresh under
// way.
INSTANTIATE_TEST_SUITE_P(Delays, RefreshTest, ::testing::Values(0, 150));

TEST_F(DispatcherTest, ListenerAndCallbackBookkeeping) {
  Register();
  Collector other;
  auto cb = [](void*) {};
  EXPECT_EQ(dispatcher_->AddListener(nullptr), MORVIX_MESSAGE_INVALID_ARGUMENT);
  // Register has already added the fixture's collector, so adding it again changes nothing and
  // says so.
  EXPECT_EQ(dispatcher_->AddListener(&collector_), MORVIX_MESSAGE_ALREADY_DONE);
  EXPECT_EQ(dispatcher_->RemoveListener(&other), MORVIX_MESSAGE_NOT_FOUND);
  EXPECT_EQ(dispatcher_->StartListening(&other), MORVIX_MESSAGE_NOT_FOUND);
  EXPECT_EQ(dispatcher_->StopListening(&other), MORVIX_MESSAGE_NOT_FOUND);
  EXPECT_EQ(dispatcher_->RegisterEndPointsCallback(nullptr, nullptr),
            MORVIX_MESSAGE_INVALID_ARGUMENT);
  EXPECT_EQ(dispatcher_->RegisterEndPointsCallback(&MorvixTest::OnEndPoints, this),
            MORVIX_MESSAGE_ALREADY_DONE);
  // A registration is the pair of function and context. The context here is registered, but with
  // another function, so nothing is found.
  EXPECT_EQ(dispatcher_->UnregisterEndPointsCallback(cb, this), MORVIX_MESSAGE_NOT_FOUND);
  SuiteMessage empty("");
  // The message has an empty type, which is refused before any destination matters.
  EXPECT_EQ(dispatcher_->Send(empty), MORVIX_MESSAGE_INVALID_ARGUMENT);
}

TEST_F(DispatcherTest, OnlyListeningListenersReceiveInTheOrderAdded) {
  Register();
  IMorvixMessageDispatcher* second = nullptr;
  ASSERT_EQ(IMorvixMessageDispatcher::GetInstance(&second), MORVIX_MESSAGE_SUCCESS);
  EXPECT_EQ(second->GetOwnEndPoint(), dispatcher_->GetOwnEndPoint()) << "one node per process";
  // The hooks run during delivery while the test thread goes on, so the list needs a lock.
  std::mutex mu;
  std::vector<std::string> order;
  Collector idle;
  Collector late;
  collector_.hook = [&](const Seen&) { std::lock_guard<std::mutex> l(mu); order.push_back("first"); };
  late.hook = [&](const Seen&) { std::lock_guard<std::mutex> l(mu); order.push_back("second"); };
  ASSERT_EQ(second->AddListener(&idle), MORVIX_MESSAGE_SUCCESS);  // added, never listening
  ASSERT_EQ(second->AddListener(&late), MORVIX_MESSAGE_SUCCESS);
  ASSERT_EQ(second->StartListening(&late), MORVIX_MESSAGE_SUCCESS);

  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(peer.Send(dispatcher_->GetOwnEndPoint(), "one", "1"), MORVIX_MESSAGE_SUCCESS);
  // The first listener is called before this one, so once this one has the message, the first has
  // it too.
  ASSERT_TRUE(late.WaitCount(1, 5000));
  // Stopping leaves the listener added but passes it over from the next message on. It also ends
  // the use of this test's locals, which the hook refers to while the collector itself outlives
  // them.
  ASSERT_EQ(dispatcher_->StopListening(&collector_), MORVIX_MESSAGE_SUCCESS);
  ASSERT_EQ(peer.Send(dispatcher_->GetOwnEndPoint(), "two", "2"), MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(late.WaitCount(2, 5000));

  // Removing waits for the hooks still running, so `order` is complete afterwards.
  second->RemoveListener(&late);
  second->RemoveListener(&idle);
  IMorvixMessageDispatcher::ReleaseInstance(second);
  EXPECT_EQ(collector_.Count(), 1u);
  EXPECT_EQ(idle.Count(), 0u);
  std::lock_guard<std::mutex> l(mu);
  // Message "one" gives "first" and "second"; message "two" reaches only the second listener and
  // adds one more "second".
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "second"}));
}

// Calls that a listener makes on itself from inside Receive must not wait for that Receive.
enum class SelfCall { kRemove, kStop };

class SelfCallTest : public MorvixTest, public ::testing::WithParamInterface<SelfCall> {};

TEST_P(SelfCallTest, ListenerTakingItselfOffInsideReceiveDoesNotDeadlock) {
  Register();
  Collector quitter;
  // Starts at -1, so a hook that did not run is not taken for success.
  std::atomic<int> result{-1};
  // If the call waited for running Receives to end, it would wait for the very one it is made
  // from, and delivery would stop for good.
  quitter.hook = [&](const Seen&) {
    result = GetParam() == SelfCall::kRemove ? dispatcher_->RemoveListener(&quitter)
                                             : dispatcher_->StopListening(&quitter);
  };
  ASSERT_EQ(dispatcher_->AddListener(&quitter), MORVIX_MESSAGE_SUCCESS);
  ASSERT_EQ(dispatcher_->StartListening(&quitter), MORVIX_MESSAGE_SUCCESS);
  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(peer.Send(dispatcher_->GetOwnEndPoint(), "m", std::to_string(i)),
              MORVIX_MESSAGE_SUCCESS);
  }
  // The fixture's collector gets all three messages only if delivery went on after the first one,
  // in which the other listener took itself off.
  ASSERT_TRUE(collector_.WaitCount(3, 5000)) << "delivery stalled";
  EXPECT_EQ(result, MORVIX_MESSAGE_SUCCESS);
  // It left during its first message, so the second and third must not reach it.
  EXPECT_EQ(quitter.Count(), 1u);
  // After a mere stop the listener is still added, and the dispatcher would keep a pointer to a
  // local. After a removal this finds nothing, so the result is ignored.
  dispatcher_->RemoveListener(&quitter);
}

INSTANTIATE_TEST_SUITE_P(Calls, SelfCallTest, ::testing::Values(SelfCall::kRemove, SelfCall::kStop),
                         [](const ::testing::TestParamInfo<SelfCall>& i) {
                           // The returned text becomes part of the test's name, so it has to be
                           // unique and made of letters, digits or underscores.
                           return i.param == SelfCall::kRemove ? "Remove" : "Stop";
                         });

// From another thread, taking a listener off waits for its Receive in flight.
class InFlightTest : public MorvixTest, public ::testing::WithParamInterface<SelfCall> {};

TEST_P(InFlightTest, TakingAListenerOffWaitsForItsReceiveInFlight) {
  Register();
  Collector slow;
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  // The two flags mark the start and the end of the hook, with a pause between them that is long
  // enough for the test to act.
  slow.hook = [&](const Seen&) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    left = true;
  };
  ASSERT_EQ(dispatcher_->AddListener(&slow), MORVIX_MESSAGE_SUCCESS);
  ASSERT_EQ(dispatcher_->StartListening(&slow), MORVIX_MESSAGE_SUCCESS);
  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(peer.Send(dispatcher_->GetOwnEndPoint(), "m", "x"), MORVIX_MESSAGE_SUCCESS);
  // Without this wait the call below could come before the message, and there would be no Receive
  // to wait for.
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }, 5000));
  MorvixMessageErrorCode r = GetParam() == SelfCall::kRemove ? dispatcher_->RemoveListener(&slow)
                                                             : dispatcher_->StopListening(&slow);
  EXPECT_EQ(r, MORVIX_MESSAGE_SUCCESS);
  // The flag is set after the pause, so finding it set right after the call shows that the call
  // waited. Callers rely on this to destroy a listener once it is taken off.
  EXPECT_TRUE(left) << "returned while Receive was still running";
  // Needed for the stop case, where the listener is still added and is about to go out of scope.
  dispatcher_->RemoveListener(&slow);
}

INSTANTIATE_TEST_SUITE_P(Calls, InFlightTest, ::testing::Values(SelfCall::kRemove, SelfCall::kStop),
                         [](const ::testing::TestParamInfo<SelfCall>& i) {
                           return i.param == SelfCall::kRemove ? "Remove" : "Stop";
                         });

// One probe serves two behaviours: slow makes the callback linger, otherwise it unregisters
// itself. The dispatcher pointer has to be set before the probe is registered, since the callback
// uses it.
struct CallbackProbe {
  IMorvixMessageDispatcher* d = nullptr;
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  std::atomic<int> selfUnregister{-1};
  bool slow = false;
};

void ProbeCallback(void* context) {
  auto* p = static_cast<CallbackProbe*>(context);
  p->entered = true;
  if (p->slow) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else {
    // The call names the running callback and its own context, the same pair it was registered
    // with, so it must return without waiting for itself.
    p->selfUnregister = p->d->UnregisterEndPointsCallback(&ProbeCallback, p);
  }
  // Set last, so it also tells that the call above has returned.
  p->left = true;
}

TEST_F(DispatcherTest, UnregisteringACallbackWaitsForItOrNotWhenCalledFromInsideIt) {
  Register();
  CallbackProbe inside;
  inside.d = dispatcher_;
  ASSERT_EQ(dispatcher_->RegisterEndPointsCallback(&ProbeCallback, &inside), MORVIX_MESSAGE_SUCCESS);
  ASSERT_EQ(dispatcher_->RefreshEndPoints(), MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return inside.left.load(); }, 5000)) << "deadlocked";
  EXPECT_EQ(inside.selfUnregister, MORVIX_MESSAGE_SUCCESS);

  // Registered after the first probe took itself off, so this callback is the slow one being
  // measured.
  CallbackProbe slow;
  slow.d = dispatcher_;
  slow.slow = true;
  ASSERT_EQ(dispatcher_->RegisterEndPointsCallback(&ProbeCallback, &slow), MORVIX_MESSAGE_SUCCESS);
  ASSERT_EQ(dispatcher_->RefreshEndPoints(), MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return slow.entered.load(); }, 5000));
  // Called from the test thread while the callback sleeps, so here the call has to wait; the probe
  // may be destroyed afterwards.
  EXPECT_EQ(dispatcher_->UnregisterEndPointsCallback(&ProbeCallback, &slow), MORVIX_MESSAGE_SUCCESS);
  EXPECT_TRUE(slow.left) << "returned while the callback was still running";
}

// Two instances share one node. Releasing the first must leave the node reachable for the second,
// and releasing the second must withdraw it from what other peers see.
TEST_F(DispatcherTest, ReleasedInstanceAnswersEveryCallWithAnErrorAndTheLastOneTakesTheNodeAway) {
  Register();
  kit::PeerNode watcher("WATCH", "1.0");
  ASSERT_TRUE(watcher.Started());
  ASSERT_TRUE(watcher.WaitForEndPoint("TEST", 5000, nullptr));
  IMorvixMessageDispatcher* second = nullptr;
  ASSERT_EQ(IMorvixMessageDispatcher::GetInstance(&second), MORVIX_MESSAGE_SUCCESS);

  IMorvixMessageDispatcher* d = dispatcher_;
  // The test releases the instance itself, so the fixture must not hold on to it.
  dispatcher_ = nullptr;
  ASSERT_EQ(IMorvixMessageDispatcher::ReleaseInstance(d), MORVIX_MESSAGE_SUCCESS);
  // The other instance keeps the node.
  EXPECT_TRUE(second->IsReady());
  EXPECT_TRUE(watcher.Refresh(2000));
  EXPECT_TRUE(watcher.WaitForEndPoint("TEST", 100, nullptr));
  // The listener went with its instance.
  ASSERT_EQ(watcher.Send(second->GetOwnEndPoint(), "m", "x"), MORVIX_MESSAGE_SUCCESS);
  // The message went to the shared node, which still exists, but no listener of the released
  // instance may see it.
  EXPECT_FALSE(collector_.WaitCount(1, 200));

  Collector other;
  // Deliberately not null, and the count not zero, so the checks below show that a refused call
  // still clears both outputs. The pointer is never followed.
  EndPoint* array = reinterpret_cast<EndPoint*>(1);
  size_t count = 7;
  SuiteMessage m(Prefixed("x").c_str());
  // The released object can still be called. Calls that return a code give the same error, and the
  // others answer false or an invalid endpoint.
  EXPECT_EQ(d->Send(m), MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(d->AddListener(&other), MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(d->RemoveListener(&collector_), MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(d->StartListening(&other), MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(d->StopListening(&collector_), MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(d->RegisterEndPointsCallback(&MorvixTest::OnEndPoints, this),
            MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(d->UnregisterEndPointsCallback(&MorvixTest::OnEndPoints, this),
            MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(d->RefreshEndPoints(), MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_FALSE(d->IsRefreshingEndPoints());
  EXPECT_FALSE(d->IsReady());
  EXPECT_EQ(d->GetOwnEndPoint(), EndPoint::INVALID_ENDPOINT);
  EXPECT_EQ(d->GetEndPoints(&array, &count), MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(IMorvixMessageDispatcher::ReleaseInstance(d), MORVIX_MESSAGE_INSTANCE_RELEASED);
  EXPECT_EQ(IMorvixMessageDispatcher::ReleaseInstance(nullptr), MORVIX_MESSAGE_INVALID_ARGUMENT);

  ASSERT_EQ(IMorvixMessageDispatcher::ReleaseInstance(second), MORVIX_MESSAGE_SUCCESS);
  // Peers notice the departure after a while, not at once, hence the time limit.
  EXPECT_TRUE(watcher.WaitForNoEndPoint("TEST", 3000));
  EXPECT_EQ(second->GetOwnEndPoint(), EndPoint::INVALID_ENDPOINT);

  // A new instance brings a new node.
  IMorvixMessageDispatcher* again = nullptr;
  // No new SetConfig is needed: the configuration outlives the last instance.
  ASSERT_EQ(IMorvixMessageDispatcher::GetInstance(&again), MORVIX_MESSAGE_SUCCESS);
  EXPECT_TRUE(watcher.WaitForEndPoint("TEST", 3000, nullptr));
  IMorvixMessageDispatcher::ReleaseInstance(again);
}

// Releasing the last instance takes down the node whose delivery is making the call, so a release
// that waited for that delivery would never return.
TEST_F(DispatcherTest, ReleasingTheLastInstanceFromInsideReceiveDoesNotDeadlock) {
  Register();
  kit::PeerNode watcher("WATCH", "1.0");
  ASSERT_TRUE(watcher.Started());
  std::atomic<int> result{-1};
  // The hook needs a pointer of its own, as the fixture's is cleared before the message is sent.
  IMorvixMessageDispatcher* d = dispatcher_;
  collector_.hook = [&](const Seen&) { result = IMorvixMessageDispatcher::ReleaseInstance(d); };
  dispatcher_ = nullptr;
  ASSERT_EQ(watcher.Send(d->GetOwnEndPoint(), "bye", ""), MORVIX_MESSAGE_SUCCESS);
  // The release happens inside the hook, so its result is waited for, with -1 standing for not yet
  // called.
  ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }, 5000));
  EXPECT_EQ(result, MORVIX_MESSAGE_SUCCESS);
  EXPECT_TRUE(watcher.WaitForNoEndPoint("TEST", 3000));
}

TEST_F(DispatcherTest, CountersCountSendsAndRefreshes) {
  Register();
  kit::PeerNode peer("PEER", "1.0");
  ASSERT_TRUE(peer.Started());
  // Reset after the set-up, so only what follows is counted.
  kit::ResetCounters();
  // The results are ignored because the counter is what is tested here.
  for (int i = 0; i < 3; ++i) dispatcher_->Send(Message("m", "x", peer.Self()));
  dispatcher_->RefreshEndPoints();
  EXPECT_EQ(kit::SendCount(), 3u);
  EXPECT_EQ(kit::RefreshCount(), 1u);
  ASSERT_TRUE(peer.WaitForMessage(5000, nullptr));
  kit::ResetCounters();
  EXPECT_EQ(kit::SendCount(), 0u);
}

TEST_F(DispatcherTest, MissingRendezvousFolderIsCreatedPrivate) {
  Register();
  struct stat st;
  for (const std::string& d : {dir_, dir_ + "/s", dir_ + "/e"}) {
    ASSERT_EQ(lstat(d.c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask also covers the set-id and sticky bits, so the mode has to be 0700 and nothing
    // more.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
  }
  EXPECT_EQ(kit::RendezvousDir(), dir_);
}

// A rendezvous folder that others could reach or swap is refused.
struct BadFolder {
  const char* name;
  // Builds the folder under the given scratch path before the dispatcher is first asked for an
  // instance.
  std::function<std::string(const std::string& scratch)> make;  // returns MORVIX_DIR
  bool needsRoot;
};

class BadFolderTest : public MorvixTest, public ::testing::WithParamInterface<BadFolder> {};

TEST_P(BadFolderTest, NodeRefusesToStart) {
  // Giving a folder to another owner needs root, so without it that case is skipped, not failed.
  if (GetParam().needsRoot && getuid() != 0) GTEST_SKIP() << "needs root";
  std::string d = GetParam().make(scratch_);
  // Replaces the fixture's folder, and has to come before GetInstance, which is where the folder
  // is checked.
  setenv("MORVIX_DIR", d.c_str(), 1);
  IMorvixMessageDispatcher::SetConfig("TEST", "1.0");
  IMorvixMessageDispatcher* instance = nullptr;
  EXPECT_EQ(IMorvixMessageDispatcher::GetInstance(&instance), MORVIX_MESSAGE_TRANSPORT_ERROR);
  EXPECT_EQ(instance, nullptr);
  // After a refusal no folder is reported as in use, so an empty text tells that no node was
  // started.
  EXPECT_EQ(kit::RendezvousDir(), "");
}

// Each row breaks one rule and leaves the rest in order, so a refusal points to that rule. The 90
// characters of the long name, with the scratch path, the subfolder and the endpoint id added,
// have to fit in the 108 bytes that Linux allows for a socket path. The row names become test
// names, so they stay free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Folders, BadFolderTest,
    ::testing::Values(
        BadFolder{"SymbolicLink",
                  [](const std::string& s) {
                    // The target is private and would be accepted by itself; the link in front of
                    // it is what gets refused.
                    mkdir((s + "/real").c_str(), 0700);
                    symlink((s + "/real").c_str(), (s + "/d").c_str());
                    return s + "/d";
                  },
                  false},
        BadFolder{"OpenToOthers",
                  [](const std::string& s) {
                    mkdir((s + "/d").c_str(), 0700);
                    // The mode given to mkdir is reduced by the umask, so chmod sets the exact
                    // bits. Reading by others is already too much.
                    chmod((s + "/d").c_str(), 0755);
                    return s + "/d";
                  },
                  false},
        BadFolder{"SubfolderOpenToOthers",
                  [](const std::string& s) {
                    mkdir((s + "/d").c_str(), 0700);
                    mkdir((s + "/d/s").c_str(), 0700);
                    // The outer folder is private here, so the check has to look at the subfolders
                    // too.
                    chmod((s + "/d/s").c_str(), 0777);
                    return s + "/d";
                  },
                  false},
        BadFolder{"RegularFile",
                  [](const std::string& s) {
                    // A path that exists but is not a folder is refused, not replaced.
                    WriteText(s + "/d", "x");
                    return s + "/d";
                  },
                  false},
        BadFolder{"OwnedBySomeoneElse",
                  [](const std::string& s) {
                    mkdir((s + "/d").c_str(), 0700);
                    if (chown((s + "/d").c_str(), 65534, 65534) != 0) return std::string();
                    return s + "/d";
                  },
                  true},
        BadFolder{"TooLongForSocketAddresses",
                  [](const std::string& s) { return s + "/" + std::string(90, 'x'); }, false},
        BadFolder{"Relative", [](const std::string&) { return std::string("relative/dir"); },
                  false}),
    [](const ::testing::TestParamInfo<BadFolder>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace morvix_test
