// The messaging side of a simulator: its endpoint, the log of every message received (and,
// when asked, of every message sent), the reply rules, and the queues that deliver answers
// later, twice or never.
//
// Threads: messages arrive on the messaging library's thread, are logged there and handed to
// one worker thread, which calls the simulator's handler in arrival order (a rule "immediate"
// runs the handler on the arriving thread instead). Delayed answers leave from a timer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "SimScript.h"
#include "SimSettings.h"
#include "SimXml.h"
#include "morvix/MorvixMessage5.h"

namespace pelkor_sim {

using varen::morvix::api5::EndPoint;

std::string IdOf(const EndPoint& e);
std::string AppIdOf(const EndPoint& e);

struct Incoming {
  std::string type;      // without the suite prefix
  bool prefixed = true;  // the type carried the suite prefix
  bool suite = true;     // a suite message (else only a type arrived)
  std::string payload;
  EndPoint source;       // INVALID_ENDPOINT when the sender did not prove it
  // The payload as a document; Root() is null when it did not parse or holds no element.
  ptree doc;
  std::string rootName;
  std::string parseError;

  const ptree* Root() const { return RootElement(doc, nullptr); }
  std::string Field(const std::string& name) const {
    const ptree* root = Root();
    return root == nullptr ? std::string() : ChildText(*root, name);
  }
};

struct Outgoing {
  EndPoint to;             // ignored for a broadcast
  bool broadcast = false;
  std::string type;        // without the suite prefix
  std::string payload;
  int delayMs = 0;
  ReplyMode mode = ReplyMode::kNormal;
};

// An answer or notice: root element `rootName` with `body` as its content, with the rule's
// fields and omissions applied, or the rule's verbatim payload with {name} replaced by the
// request's child texts (and {uuid} by a new id).
Outgoing Compose(const std::string& type, const std::string& rootName, const ptree& body,
                 const ReplyRule& rule, const Incoming* request);

// A log of one JSON object per line, each appended with a single write.
class JsonLineLog {
 public:
  explicit JsonLineLog(const std::string& path) : path_(path) {}
  void Append(const Json::Value& record);
  bool enabled() const { return !path_.empty(); }

 private:
  std::string path_;
  std::mutex mu_;
};

class Peer : public varen::morvix::api5::IMorvixMessageListener {
 public:
  using Handler = std::function<std::vector<Outgoing>(const Incoming&)>;

  // Settings read: log (received messages), sent_log, script, verbose, ready_file (made once
  // the simulator listens: its endpoint is listed a little earlier, and messages that arrive
  // before it listens are lost).
  Peer(const std::string& appId, const std::string& appVersion, const Settings& settings);
  ~Peer() override;

  // Registers, listens and starts the threads. False with a reason on failure.
  bool Start(Handler handler, std::string* error);
  // Stops listening, drains nothing, leaves the messaging library.
  void Stop();

  // Sends per each message's mode: now, later, twice or not at all.
  void Send(std::vector<Outgoing> messages);
  // Waits (bounded) for the endpoint list to be scanned, so that a broadcast reaches the
  // processes already running.
  void WaitForScan(int timeoutMillis);

  std::vector<EndPoint> EndPoints();
  // Endpoints that sent this simulator a message and are still listed.
  std::vector<EndPoint> Clients();
  const Script& script() const { return script_; }
  EndPoint Self();

  void Receive(const varen::morvix::api5::MorvixMessage& message) override;

 private:
  void Work();
  void Timer();
  void SendNow(const Outgoing& message);
  void LogReceived(const Incoming& in);

  std::string appId_;
  std::string appVersion_;
  Script script_;
  JsonLineLog log_;
  JsonLineLog sentLog_;
  bool verbose_ = false;
  std::string readyFile_;
  Handler handler_;
  varen::morvix::api5::IMorvixMessageDispatcher* dispatcher_ = nullptr;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<Incoming> inbox_;
  struct Timed {
    std::chrono::steady_clock::time_point due;
    unsigned long long order;
    Outgoing message;
  };
  std::vector<Timed> timed_;
  unsigned long long timedOrder_ = 0;
  std::map<std::string, EndPoint> clients_;
  unsigned long long receivedSeq_ = 0;
  unsigned long long sentSeq_ = 0;
  std::thread worker_;
  std::thread timer_;
};

}  // namespace pelkor_sim
