// Fixture of the messaging-connection tests: a machine of its own per case (rendezvous folder,
// temp folder with the log, registry root with the log level), a fake owner, short steps,
// and helpers to read the log back.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "PelkorHelper.h"
#include "PelkorMessageOwner.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Logger.h"
#include "TestSupport.h"
#include "morvix/MorvixTestKit.h"
#include "pelkor_os/Os.h"

namespace msgutil_test {

using namespace varen::morvix::api5;
namespace kit = varen::morvix::testkit;
using varen_pelkor::Pelkor_MessageOwner;
using varen_pelkor::Pelkor_MessageUtil;
using varen_pelkor::Pelkor_ReceivedMessage;
using varen_pelkor::Pelkor_Timing;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMillis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string Prefixed(const std::string& type) {
  return std::string(SuiteMessage::TYPE_PREFIX) + type;
}

// The owner as the messaging connection sees it; keeps every message handed to it.
class FakeOwner : public Pelkor_MessageOwner {
 public:
  FakeOwner(std::string appId, std::string appVersion)
      : appId_(std::move(appId)), appVersion_(std::move(appVersion)) {}

  std::string GetAppId() const override { return appId_; }
  std::string GetAppVersion() const override { return appVersion_; }
  bool IsKestvaneRunning() override { return kestvaneRunning; }
  std::string GetVarenId() const override { return "acc-1"; }
  std::string GetDrumeFolder() const override { return "C:\\jobs\\j1"; }

  void OnMorvixMessage(const Pelkor_ReceivedMessage& message) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      received_.push_back(message);
    }
    cv_.notify_all();
    if (hook) hook(message);
  }

  bool WaitCount(size_t n, int timeoutMillis) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMillis),
                        [&] { return received_.size() >= n; });
  }
  std::vector<Pelkor_ReceivedMessage> Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

  std::atomic<bool> kestvaneRunning{true};
  // Runs inside the delivery, after the message was kept.
  std::function<void(const Pelkor_ReceivedMessage&)> hook;

 private:
  std::string appId_;
  std::string appVersion_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pelkor_ReceivedMessage> received_;
};

class MsgUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Socket addresses must stay short: the rendezvous folder goes directly under /tmp.
    char tmpl[] = "/tmp/mu-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    setenv("MORVIX_DIR", (scratch_ + "/d").c_str(), 1);
    boost::filesystem::create_directories(scratch_ + "/t");
    boost::filesystem::create_directories(scratch_ + "/r");
    setenv("TMPDIR", (scratch_ + "/t").c_str(), 1);
    setenv("PELKOR_REGISTRY_ROOT", (scratch_ + "/r").c_str(), 1);
    ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "LogLevel",
                                         varen_os::RegType::Sz, "4"));
    varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");
    ASSERT_TRUE(varen_pelkor::Pelkor_Logger::HasInstance());
    kit::SetSweepPeriod(100);
    kit::SetSendTimeout(3000);
    timing_.shortStepMs = 10;
    timing_.secondStepMs = 50;
    util_.SetTiming(timing_);
  }

  void TearDown() override {
    kit::ResetFailures();
    util_.Terminate();
    varen_pelkor::Pelkor_Logger::DestroyInstance();
    boost::system::error_code ec;
    boost::filesystem::remove_all(scratch_, ec);
  }

  // The library's part of every log line so far (what follows glog's own prefix).
  std::vector<std::string> Lines() const { return pelkor_test::LogLines(scratch_ + "/t/Pelkor"); }
  std::string AllLog() const {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }
  // Lines whose text (after the level tag) is exactly `text`.
  int CountExact(const std::string& text) const {
    int n = 0;
    for (const std::string& l : Lines()) {
      size_t tag = l.find("] ", l.find("] [") + 1);
      if (tag != std::string::npos && l.substr(tag + 2) == text) ++n;
    }
    return n;
  }
  bool Logged(const std::string& text) const { return CountExact(text) > 0; }

  std::string scratch_;
  Pelkor_Timing timing_;
  FakeOwner owner_{"TEST", "1.0"};
  Pelkor_MessageUtil util_;
};

}  // namespace msgutil_test
