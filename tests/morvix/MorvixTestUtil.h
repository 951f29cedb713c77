// Fixture of the messaging tests: a private rendezvous folder per test, a listener that keeps
// what it receives, an endpoint-callback counter and helper processes.
#pragma once

#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morvix/MorvixMessage5.h"
#include "morvix/MorvixTestKit.h"

extern char** environ;

namespace morvix_test {

using namespace varen::morvix::api5;
namespace kit = varen::morvix::testkit;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMillis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string IdOf(const EndPoint& e) {
  std::string s(e.GetIdSize(), '\0');
  e.GetId(&s[0], s.size());
  return s.substr(0, strlen(s.c_str()));
}

inline std::string AppIdOf(const EndPoint& e) {
  std::string s(e.GetAppIdSize(), '\0');
  e.GetAppId(&s[0], s.size());
  return s.substr(0, strlen(s.c_str()));
}

inline std::string TypeOf(const MorvixMessage& m) {
  std::string s(m.GetTypeSize(), '\0');
  m.GetType(&s[0], s.size());
  return s.substr(0, strlen(s.c_str()));
}

inline std::string PayloadOf(const SuiteMessage& m) {
  std::string s(m.GetPayloadSize(), '\0');
  m.GetPayload(&s[0], s.size());
  s.resize(m.GetPayloadSize() - 1);
  return s;
}

inline std::string Prefixed(const std::string& type) {
  return std::string(SuiteMessage::TYPE_PREFIX) + type;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// What a Collector saw of one message.
struct Seen {
  bool suite = false;
  std::string type;
  std::string payload;
  EndPoint source;
  EndPoint destination;
};

// A listener that keeps every message; an optional hook runs inside Receive.
class Collector : public IMorvixMessageListener {
 public:
  void Receive(const MorvixMessage& message) override {
    Seen s;
    s.type = TypeOf(message);
    if (const SuiteMessage* suite = dynamic_cast<const SuiteMessage*>(&message)) {
      s.suite = true;
      s.payload = PayloadOf(*suite);
      s.source = suite->GetSource();
      s.destination = suite->GetDestination();
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(s);
    }
    cv_.notify_all();
    if (hook) hook(s);
  }

  bool WaitCount(size_t n, int timeoutMillis) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMillis),
                        [&] { return seen_.size() >= n; });
  }
  std::vector<Seen> Seen_() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.size();
  }

  std::function<void(const Seen&)> hook;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

class MorvixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mvx-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    dir_ = scratch_ + "/d";
    setenv("MORVIX_DIR", dir_.c_str(), 1);
    kit::SetSweepPeriod(100);
    kit::SetSendTimeout(5000);
  }

  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
    }
    if (dispatcher_ != nullptr) {
      dispatcher_->StopListening(&collector_);
      dispatcher_->RemoveListener(&collector_);
      dispatcher_->UnregisterEndPointsCallback(&MorvixTest::OnEndPoints, this);
      IMorvixMessageDispatcher::ReleaseInstance(dispatcher_);
      dispatcher_ = nullptr;
    }
    nftw(scratch_.c_str(),
         [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }

  // Configures the process as TEST 1.0 and takes an instance with the collector listening and
  // the endpoint callback counting.
  void Register() {
    IMorvixMessageDispatcher::SetConfig("TEST", "1.0");
    ASSERT_EQ(IMorvixMessageDispatcher::GetInstance(&dispatcher_), MORVIX_MESSAGE_SUCCESS);
    ASSERT_EQ(dispatcher_->RegisterEndPointsCallback(&MorvixTest::OnEndPoints, this),
              MORVIX_MESSAGE_SUCCESS);
    ASSERT_EQ(dispatcher_->AddListener(&collector_), MORVIX_MESSAGE_SUCCESS);
    ASSERT_EQ(dispatcher_->StartListening(&collector_), MORVIX_MESSAGE_SUCCESS);
  }

  static void OnEndPoints(void* context) { ++static_cast<MorvixTest*>(context)->callbacks_; }

  std::vector<EndPoint> EndPoints(IMorvixMessageDispatcher* d = nullptr) {
    if (d == nullptr) d = dispatcher_;
    EndPoint* array = nullptr;
    size_t count = 0;
    std::vector<EndPoint> out;
    if (d->GetEndPoints(&array, &count) != MORVIX_MESSAGE_SUCCESS) return out;
    out.assign(array, array + count);
    d->ReleaseEndPoints(array);
    return out;
  }

  bool Listed(const std::string& appId) {
    for (const EndPoint& e : EndPoints()) {
      if (AppIdOf(e) == appId) return true;
    }
    return false;
  }

  EndPoint Find(const std::string& appId) {
    for (const EndPoint& e : EndPoints()) {
      if (AppIdOf(e) == appId) return e;
    }
    return EndPoint::INVALID_ENDPOINT;
  }

  // The helper program as a second process, with the environment of this one.
  pid_t SpawnPeer(const std::vector<std::string>& args) {
    std::vector<std::string> all{MORVIX_PEER_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, MORVIX_PEER_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) {
      return -1;
    }
    children_.push_back(pid);
    return pid;
  }

  // The helper answering as `appId`, listening and listed here.
  EndPoint StartEchoPeer(const std::string& appId) {
    std::string ready = scratch_ + "/ready-" + appId;
    if (SpawnPeer({"--app=" + appId, "--ready=" + ready}) <= 0) return EndPoint::INVALID_ENDPOINT;
    if (!WaitFor([&] { return access(ready.c_str(), F_OK) == 0 && Listed(appId); }, 10000)) {
      return EndPoint::INVALID_ENDPOINT;
    }
    return Find(appId);
  }

  // Ends a helper that SpawnPeer started and reaps it.
  void KillPeer(pid_t pid, int signal) {
    kill(pid, signal);
    int status;
    waitpid(pid, &status, 0);
    for (size_t i = 0; i < children_.size(); ++i) {
      if (children_[i] == pid) children_.erase(children_.begin() + static_cast<long>(i));
    }
  }

  SuiteMessage Message(const std::string& type, const std::string& payload, const EndPoint& to) {
    SuiteMessage m(Prefixed(type).c_str());
    m.SetPayload(payload.c_str());
    m.SetSource(dispatcher_->GetOwnEndPoint());
    m.SetDestination(to);
    return m;
  }

  std::string scratch_;
  std::string dir_;
  IMorvixMessageDispatcher* dispatcher_ = nullptr;
  Collector collector_;
  std::atomic<int> callbacks_{0};
  std::vector<pid_t> children_;
};

}  // namespace morvix_test
