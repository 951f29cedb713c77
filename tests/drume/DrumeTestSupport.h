// Fixture of the sync-engine job tests: a manager with a real database and a real messaging
// connection, and an in-process peer node registered as "KEVO" that plays the sync engine with
// scriptable answers. Steps are shortened; the counts stay as the library has them.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "ManagerFixture.h"
#include "PelkorHelper.h"
#include "PelkorIncomingMsgParser.h"
#include "PelkorMessageOwner.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "Pelkor_Utility_Thread.h"
#include "ZIDLibClient.h"
#include "morvix/MorvixTestKit.h"
#include "pelkor_os/Os.h"

namespace drume_test {

namespace kit = varen::morvix::testkit;
using varen_pelkor::Pelkor_Manager;
using varen_pelkor::Pelkor_Message;
using varen_pelkor::Pelkor_MessageUtil;
using varen_pelkor::Pelkor_Store;
using varen_pelkor::Pelkor_Timing;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMillis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline long ElapsedMs(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

inline bool IsUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// One request as the engine received it.
struct Request {
  std::string type;  // without the suite prefix
  std::string payload;
  boost::property_tree::ptree message;  // the <message> element
  kit::Received raw;

  std::string Field(const std::string& name) const { return message.get<std::string>(name, ""); }
  bool Has(const std::string& name) const { return message.get_child_optional(name) != boost::none; }
};

// An answer of the engine to one request: the type and payload to send back, or none.
struct Answer {
  bool send = true;
  std::string type;
  std::string payload;
  int delayMs = 0;
};

inline Answer Silent() { return Answer{false, "", "", 0}; }

inline std::string Xml(const std::map<std::string, std::string>& fields,
                       const std::string& extra = "") {
  std::string out = "<message>";
  for (const auto& f : fields) out += "<" + f.first + ">" + f.second + "</" + f.first + ">";
  return out + extra + "</message>";
}

// Plays the sync engine on a peer node of its own. Every request is kept; each is answered by
// the rule of its type (a default answer of success unless the test sets another).
class FakeEngine {
 public:
  typedef std::function<Answer(const Request&)> Rule;

  FakeEngine() = default;
  ~FakeEngine() { Stop(); }

  bool Started() const { return node_ && node_->Started(); }
  kit::PeerNode& Node() { return *node_; }
  // The engine's endpoint goes away (the service ended).
  void Leave() {
    Stop();
    node_.reset();
  }

  // Joins the messaging library as "KEVO" (the rendezvous folder must be set by then).
  void Start() {
    if (!node_) node_.reset(new kit::PeerNode("KEVO", "1.0"));
    if (!node_->Started()) return;
    running_ = true;
    worker_ = std::thread([this] { Run(); });
  }
  void Stop() {
    running_ = false;
    if (worker_.joinable()) worker_.join();
    for (std::thread& t : delayed_) {
      if (t.joinable()) t.join();
    }
    delayed_.clear();
  }

  void SetRule(const std::string& requestType, Rule rule) {
    std::lock_guard<std::mutex> lock(mu_);
    rules_[requestType] = std::move(rule);
  }
  // The request type is heard but never answered.
  void Silence(const std::string& requestType) {
    SetRule(requestType, [](const Request&) { return Silent(); });
  }
  // The default answer of the type with another status.
  void AnswerStatus(const std::string& requestType, const std::string& status) {
    SetRule(requestType, [this, status](const Request& r) {
      Answer a = DefaultAnswer(r);
      a.payload = Replace(a.payload, "<status>success</status>", "<status>" + status + "</status>");
      return a;
    });
  }

  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  std::vector<std::string> Types() {
    std::vector<std::string> types;
    for (const Request& r : Requests()) types.push_back(r.type);
    return types;
  }
  int Count(const std::string& type) {
    int n = 0;
    for (const Request& r : Requests()) n += r.type == type ? 1 : 0;
    return n;
  }
  // The last request of the type, waiting for one up to the time given.
  bool Last(const std::string& type, Request* out, int timeoutMillis = 2000) {
    bool found = WaitFor([&] { return Count(type) > 0; }, timeoutMillis);
    if (!found) return false;
    for (const Request& r : Requests()) {
      if (r.type == type) *out = r;
    }
    return true;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }

  // An unsolicited message to the library's endpoint.
  bool Notify(const std::string& appId, const std::string& type, const std::string& payload) {
    varen::morvix::api5::EndPoint to;
    if (!node_->WaitForEndPoint(appId, 3000, &to)) return false;
    return node_->Send(to, type, payload) == varen::morvix::api5::MORVIX_MESSAGE_SUCCESS;
  }

  // Settings of the default answers.
  void SetAuthState(const std::string& state) {
    std::lock_guard<std::mutex> lock(mu_);
    authState_ = state;
  }
  void SetJobState(const std::string& major, const std::string& minor) {
    std::lock_guard<std::mutex> lock(mu_);
    majorState_ = major;
    minorState_ = minor;
  }
  std::atomic<int> observerCount{0};

  Answer DefaultAnswer(const Request& r) {
    std::string authState, majorState, minorState;
    {
      std::lock_guard<std::mutex> lock(mu_);
      authState = authState_;
      majorState = majorState_;
      minorState = minorState_;
    }
    const std::string id = r.Field("requestid");
    const std::string out =
        "sync.out.response." + r.type.substr(std::string("sync.in.request.").size());
    if (r.type == "sync.in.request.auth.getstatus") {
      return {true, out,
              Xml({{"status", "success"}, {"userid", r.Field("userid")}, {"requestid", id},
                   {"authstate", authState}})};
    }
    if (r.type == "sync.in.request.job.getstatus") {
      return {true, out,
              Xml({{"status", "success"}, {"requestid", id}, {"majorstate", majorState},
                   {"minorstate", minorState}})};
    }
    if (r.type == "sync.in.request.observer.create") {
      return {true, out,
              Xml({{"status", "success"}, {"requestid", id},
                   {"observerid", "obs-" + std::to_string(++observerCount)}})};
    }
    if (r.type == "sync.in.notify.auth.canupdate") {
      return Silent();
    }
    return {true, out, Xml({{"status", "success"}, {"requestid", id}})};
  }

  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

 private:
  void Run() {
    const std::string prefix = varen::morvix::api5::SuiteMessage::TYPE_PREFIX;
    while (running_) {
      kit::Received received;
      if (!node_->WaitForMessage(20, &received)) continue;
      Request request;
      request.raw = received;
      request.type = received.type.compare(0, prefix.size(), prefix) == 0
                         ? received.type.substr(prefix.size())
                         : received.type;
      request.payload = received.payload;
      try {
        std::istringstream in(received.payload);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(in, tree);
        request.message = tree.get_child("message");
      } catch (const std::exception&) {
      }
      Rule rule;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(request);
        auto found = rules_.find(request.type);
        if (found != rules_.end()) rule = found->second;
      }
      Answer answer = rule ? rule(request) : DefaultAnswer(request);
      if (!answer.send) continue;
      if (answer.delayMs > 0) {
        delayed_.emplace_back([this, received, answer] {
          std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
          node_->Reply(received, answer.type, answer.payload);
        });
      } else {
        node_->Reply(received, answer.type, answer.payload);
      }
    }
  }

  std::unique_ptr<kit::PeerNode> node_;
  std::thread worker_;
  std::vector<std::thread> delayed_;
  std::atomic<bool> running_{false};
  std::mutex mu_;
  std::vector<Request> requests_;
  std::map<std::string, Rule> rules_;
  std::string authState_ = "granted";
  std::string majorState_ = "idle";
  std::string minorState_ = "none";
};

// The messaging connection's owner: hands each sync-engine message of "KEVO" to the manager's
// handler of its type, as the library's receive dispatch does.
class EngineDispatch : public varen_pelkor::Pelkor_MessageOwner {
 public:
  explicit EngineDispatch(Pelkor_Manager* manager) : manager_(manager) {}

  std::string GetAppId() const override { return manager_->GetAppId(); }
  std::string GetAppVersion() const override { return manager_->GetAppVersion(); }
  bool IsKestvaneRunning() override { return manager_->IsKestvaneRunning(); }
  std::string GetVarenId() const override { return manager_->GetVarenId(); }
  std::string GetDrumeFolder() const override { return manager_->GetDrumeFolder(); }

  void OnMorvixMessage(const varen_pelkor::Pelkor_ReceivedMessage& received) override {
    if (received.sourceAppId != "KEVO" || received.type.compare(0, 5, "sync.") != 0) return;
    Pelkor_Message message;
    varen_pelkor::Pelkor_MsgParser_Drume parser;
    if (parser.ParseMsg(received.payload, message) != 0) return;
    const std::string& t = received.type;
    Pelkor_Manager& m = *manager_;
    varen_pelkor::Pelkor_Utility_Thread* aux = m.GetAuxThreads();
    if (t == "sync.out.broadcast.auth.failed") {
      aux->RunHandlerInNewThread(varen_pelkor::Pelkor_FunctionPtr_AuthFailed, &m, message);
    } else if (t == "sync.out.notify.auth.doupdate") {
      aux->RunHandlerInNewThread(varen_pelkor::Pelkor_FunctionPtr_CanUpdateAuth, &m, message);
    } else if (t == "sync.out.broadcast.app.startedup") {
      aux->RunHandlerInNewThread(varen_pelkor::Pelkor_FunctionPtr_KevoStartedUp, &m, message);
    } else if (t == "sync.out.broadcast.app.shuttingdown") {
      m.HandleKevoShutdownMsg();
    } else if (t == "sync.out.response.job.getstatus") {
      aux->RunHandlerInNewThread(varen_pelkor::Pelkor_FunctionPtr_JobStatus, &m, message);
    } else if (t == "sync.out.notify.job.status") {
      message.SetStatus("success");
      aux->RunHandlerInNewThread(varen_pelkor::Pelkor_FunctionPtr_JobStatus, &m, message);
    } else if (t == "sync.out.response.job.restart") {
      m.HandleJobRestartResponse(message);
    } else if (t == "sync.out.response.auth.getstatus") {
      m.HandleAuthStatusMsg(message);
    } else if (t == "sync.out.response.job.create") {
      m.HandleCreateJobResponseMsg(message);
    } else if (t == "sync.out.response.observer.create") {
      m.HandleCreateObserverResponseMsg(message);
    } else if (t == "sync.out.response.observer.destroy") {
      m.HandleDestroyObserverResponseMsg(message);
    } else if (t == "sync.out.response.job.enable") {
      m.HandleEnableJobResponseMsg(message);
    } else if (t == "sync.out.response.auth.grant") {
      m.HandleUserAuthorizationResponseMsg(message);
    } else if (t == "sync.out.response.app.ping") {
      m.SetKestvaneRunning(true, false);
    } else if (t == "sync.out.response.job.destroy") {
      m.HandleJobDestroyedResponseMsg(message);
    } else if (t == "sync.out.response.job.disable") {
      m.HandleJobDisabledResponseMsg(message);
    }
  }

 private:
  Pelkor_Manager* manager_;
};

constexpr int kStepMs = 20;  // one "second" of the library's waits in these tests

class DrumeFixture : public pelkor_test::ManagerFixture {
 protected:
  std::string guid_ = "5e1f0a3c-2b4d-4c6e-8f10-123456789abc";

  void SetUp() override {
    // Socket addresses must stay short; the folder goes with the fixture's temporary folder,
    // after the manager and its messaging connection.
    ASSERT_LT((root_ / "d").size(), 60u);
    setenv("MORVIX_DIR", (root_ / "d").c_str(), 1);
    boost::filesystem::create_directories(root_ / "registry");
    ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "LogLevel",
                                         varen_os::RegType::Sz, "4"));
    varen_pelkor::Pelkor_Logger::CreateInstance("CVTX", "19.0");
    kit::SetSweepPeriod(100);
    kit::SetSendTimeout(3000);

    ManagerFixture::SetUp();
    timing_.secondStepMs = kStepMs;
    timing_.shortStepMs = 5;
    manager_.SetTiming(timing_);
    manager_.SetUserGuid(guid_);
    manager_.SetKestvaneRunning(true, false);

    util_ = new Pelkor_MessageUtil();
    util_->SetTiming(timing_);
    ASSERT_EQ(0, util_->Init(&dispatch_));
    manager_.AdoptMessageUtil(util_);
    engine_.Start();
    ASSERT_TRUE(engine_.Started());
    varen::morvix::api5::EndPoint found;
    ASSERT_TRUE(engine_.Node().WaitForEndPoint("CVTX", 3000, &found));
  }

  void TearDown() override {
    // Nothing is delivered to the dispatch once the connection ended; the manager itself,
    // with its handler threads, goes after the fixture's members.
    util_->Terminate();
    engine_.Stop();
    ManagerFixture::TearDown();
    varen_pelkor::Pelkor_Logger::DestroyInstance();
  }

  std::vector<std::string> Lines() {
    return pelkor_test::LogLines(root_.path() + "/Pelkor");
  }
  bool Logged(const std::string& text) {
    for (const std::string& l : Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int CountLogged(const std::string& text) {
    int n = 0;
    for (const std::string& l : Lines()) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  // Until `count` handlers of the name have started on their threads and all have ended.
  bool WaitHandled(const std::string& handler, int count = 1, int timeoutMillis = 3000) {
    const std::string line = "Running " + handler + " in new thread !!";
    return WaitFor([&] { return CountLogged(line) >= count; }, timeoutMillis) &&
           WaitHandlersDone(timeoutMillis);
  }
  std::string AllLog() {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }

  // A status notification of the engine, and the wait until the manager applied it.
  void SendStatus(const std::string& major, const std::string& minor,
                  const std::string& errors = "") {
    ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.notify.job.status",
                               Xml({{"majorstate", major}, {"minorstate", minor}}, errors)));
  }
  bool WaitStates(const std::string& major, const std::string& minor, int timeoutMillis = 2000) {
    return WaitFor([&] {
      std::string a, b;
      manager_.GetJobStates(a, b);
      return a == major && b == minor;
    }, timeoutMillis);
  }
  // Until every handler thread started so far has ended.
  bool WaitHandlersDone(int timeoutMillis = 3000) {
    return WaitFor([&] {
      manager_.GetAuxThreads()->FreeCompletedReceiveThreads();
      return manager_.GetAuxThreads()->ThreadCount() == 0;
    }, timeoutMillis);
  }

  Pelkor_Timing timing_;
  EngineDispatch dispatch_{&manager_};
  FakeEngine engine_;
  Pelkor_MessageUtil* util_ = nullptr;
};

// The secret of identity environment 0, as the installation sets it up.
constexpr char kIdentitySecret[] = "3d0e7c52-6b1a-4f3e-8c2d-70e5b4a19f06";

// The same with the real identity module laid out next to the sync service's installation,
// its control file answering for the fixture's user.
class IdentityFixture : public DrumeFixture {
 protected:
  const std::string controlPath_ = root_ / "zid.json";
  pelkor_test::ScopedEnv control_{"ZIDLIB_CONTROL", controlPath_};
  const std::string token_ = "zid-secret-access-token-42";
  const std::string answer_ = "{\"userId\":\"" + guid_ +
                              "\",\"displayName\":\"Ann Example\",\"access_token\":\"" + token_ +
                              "\",\"refresh_token\":\"zid-secret-refresh\"}";

  void SetUp() override {
    DrumeFixture::SetUp();
    ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey,
                                         varen_pelkor::ZIDLibClient::kSecretSettingEnv0,
                                         varen_os::RegType::Sz, kIdentitySecret));
    const std::string install = root_ / "Program Files/Varen/Kevo/bin";
    const std::string modules = root_ / "Program Files/Common Files/Varen/Urma/Kolix/P7/x64";
    boost::filesystem::create_directories(install);
    boost::filesystem::create_directories(modules);
    boost::filesystem::copy_file(ZIDLIB_MODULE_FILE, modules + "/ZIDLib.dll",
                                 boost::filesystem::copy_options::overwrite_existing);
    pelkor_test::WriteFile(root_ / "d/apps.conf", "kestvane\tKEVO\t" + install + "/Kevo.exe\n");
    WriteControl("\"answer\": " + Quote(answer_));
  }

  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  void WriteControl(const std::string& members) {
    pelkor_test::WriteFile(
        controlPath_, "{\"client_secret\": \"" + std::string(kIdentitySecret) + "\", "
                      "\"accounts\": [{\"email\": \"someone@else\", \"userId\": \"G-other\"}, "
                      "{\"email\": \"USER@Example\", \"userId\": \"" + guid_ + "\"}], " +
                          members + "}");
  }
};

}  // namespace drume_test
