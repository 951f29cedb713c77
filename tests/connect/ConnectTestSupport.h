// Shared by the connection suites: a machine of its own per case (home, preferences, registry
// root with the log level, temp folder with the log, rendezvous folder), short steps, the
// library's log lines, and in-process peers playing the plug-in ("KEVO") and the application
// manager ("Ruvo").
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "PelkorHelper.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "Pelkor_Timing.h"
#include "TestSupport.h"
#include "morvix/MorvixMessage5.h"
#include "morvix/MorvixTestKit.h"
#include "pelkor/Pelkor.h"
#include "pelkor_os/Os.h"

namespace connect_test {

namespace kit = varen::morvix::testkit;
using varen::morvix::api5::EndPoint;
using varen::morvix::api5::SuiteMessage;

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

// The text of the first element `name` in an XML payload ("" when absent).
inline std::string Element(const std::string& payload, const std::string& name) {
  const std::string open = "<" + name + ">";
  size_t start = payload.find(open);
  if (start == std::string::npos) return std::string();
  start += open.size();
  size_t end = payload.find("</" + name + ">", start);
  return end == std::string::npos ? std::string() : payload.substr(start, end - start);
}

// A plug-in or application-manager payload: a root of the category, the type and the given
// children (already XML).
inline std::string PeerPayload(const std::string& category, const std::string& type,
                               const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + category + "><version>1.0</version><type>" +
         type + "</type><session_id>s-1</session_id>" + children + "</" + category + ">";
}

// A machine of its own: every folder the library and the messaging library touch, the log at
// information level, and short steps for every wait.
class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Socket addresses must stay short: the scratch folder goes directly under /tmp.
    char tmpl[] = "/tmp/pc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    for (const char* sub : {"t", "r", "home", "prefs", "cloud"}) {
      boost::filesystem::create_directories(scratch_ + "/" + sub);
    }
    setenv("MORVIX_DIR", (scratch_ + "/d").c_str(), 1);
    setenv("TMPDIR", (scratch_ + "/t").c_str(), 1);
    setenv("PELKOR_REGISTRY_ROOT", (scratch_ + "/r").c_str(), 1);
    setenv("USERPROFILE", (scratch_ + "/home").c_str(), 1);
    ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "LogLevel",
                                         varen_os::RegType::Sz, "4"));
    kit::SetSweepPeriod(100);
    kit::SetSendTimeout(3000);
    varen_pelkor::Pelkor_Timing& timing = varen_pelkor::Pelkor_Timing::Default();
    timing.secondStepMs = 20;
    timing.shortStepMs = 5;
    // Ticks only where a case asks for them.
    timing.keepAlivePeriodMs = 60000;
  }

  void TearDown() override {
    kit::ResetFailures();
    varen_pelkor::Pelkor_Logger::DestroyInstance();
    boost::system::error_code ec;
    boost::filesystem::remove_all(scratch_, ec);
  }

  std::string Prefs() const { return scratch_ + "/prefs"; }
  std::string Cloud() const { return scratch_ + "/cloud"; }

  // The library's lines: "[source:function:line] [Level] text".
  std::vector<std::string> Lines() const { return pelkor_test::LogLines(scratch_ + "/t/Pelkor"); }

  // How many lines were written under the source file and function with exactly this text.
  int Count(const std::string& source, const std::string& function,
            const std::string& text) const {
    const std::string head = "[" + source + ":" + function + ":";
    int n = 0;
    for (const std::string& line : Lines()) {
      if (line.compare(0, head.size(), head) != 0) continue;
      size_t level = line.find("] [");
      size_t tag = level == std::string::npos ? level : line.find("] ", level + 2);
      if (tag != std::string::npos && line.substr(tag + 2) == text) ++n;
    }
    return n;
  }
  // How many lines hold the text anywhere.
  int CountContaining(const std::string& text) const {
    int n = 0;
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  ::testing::AssertionResult Logged(const std::string& source, const std::string& function,
                                    const std::string& text) const {
    if (Count(source, function, text) > 0) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "no line [" << source << ":" << function << ":...] " << text << " among:";
    for (const std::string& line : Lines()) failure << "\n  " << line;
    return failure;
  }

  std::string scratch_;
};

// A peer that keeps what it receives; messages of other types than the one waited for are
// set aside, not lost.
class Peer {
 public:
  Peer(const std::string& appId) : node_(appId, "1.0") {}

  bool Started() const { return node_.Started(); }
  kit::PeerNode& Node() { return node_; }

  // The next message of this type (prefix included in what arrived), waiting up to timeout.
  bool Next(const std::string& type, int timeoutMillis, kit::Received* out) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->type == Prefixed(type)) {
          *out = *it;
          kept_.erase(it);
          return true;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      kit::Received message;
      if (node_.WaitForMessage(static_cast<int>(left.count()), &message)) {
        kept_.push_back(message);
      }
    }
  }
  // Whether a message of this type arrives within the time.
  bool Gets(const std::string& type, int timeoutMillis) {
    kit::Received message;
    return Next(type, timeoutMillis, &message);
  }

  // Sends to the library, found by its application id.
  bool SendTo(const std::string& libraryAppId, const std::string& type,
              const std::string& payload) {
    EndPoint library;
    if (!node_.WaitForEndPoint(libraryAppId, 3000, &library)) return false;
    return node_.Send(library, type, payload) == varen::morvix::api5::MORVIX_MESSAGE_SUCCESS;
  }

 private:
  kit::PeerNode node_;
  std::vector<kit::Received> kept_;
};

}  // namespace connect_test
