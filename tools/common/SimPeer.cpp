#include "SimPeer.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace pelkor_sim {

using namespace varen::morvix::api5;

namespace {

std::string Text(size_t size, const std::function<bool(char*, size_t)>& get) {
  if (size == 0) return "";
  std::string s(size, '\0');
  if (!get(&s[0], s.size())) return "";
  s.resize(strlen(s.c_str()));
  return s;
}

// {name} becomes the request's child text of that name, {uuid} a new id.
std::string Substitute(const std::string& text, const Incoming* request) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('{', pos);
    const size_t close = open == std::string::npos ? open : text.find('}', open);
    if (open == std::string::npos || close == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    const std::string name = text.substr(open + 1, close - open - 1);
    if (name == "uuid") {
      out += NewUuid();
    } else if (request != nullptr) {
      out += request->Field(name);
    }
    pos = close + 1;
  }
  return out;
}

Json::Value SecretChecks(const std::map<std::string, std::string>& found,
                         const std::map<std::string, std::string>& expected) {
  Json::Value out(Json::objectValue);
  for (const auto& f : found) {
    Json::Value s(Json::objectValue);
    s["length"] = static_cast<Json::UInt64>(f.second.size());
    auto e = expected.find(f.first);
    s["check"] = e == expected.end() ? "unchecked" : (e->second == f.second ? "matches" : "differs");
    out[f.first] = s;
  }
  return out;
}

}  // namespace

std::string IdOf(const EndPoint& e) {
  return Text(e.GetIdSize(), [&](char* b, size_t n) { return e.GetId(b, n); });
}

std::string AppIdOf(const EndPoint& e) {
  return Text(e.GetAppIdSize(), [&](char* b, size_t n) { return e.GetAppId(b, n); });
}

Outgoing Compose(const std::string& type, const std::string& rootName, const ptree& body,
                 const ReplyRule& rule, const Incoming* request) {
  Outgoing out;
  out.type = type;
  out.delayMs = rule.delayMs;
  out.mode = rule.mode;
  if (rule.hasPayload) {
    out.payload = Substitute(rule.payload, request);
    return out;
  }
  ptree root = body;
  for (const auto& f : rule.fields) SetChild(&root, f.first, f.second);
  for (const std::string& name : rule.omit) root.erase(name);
  ptree doc;
  doc.push_back(std::make_pair(rootName, root));
  out.payload = WriteXml(doc);
  return out;
}

void JsonLineLog::Append(const Json::Value& record) {
  if (path_.empty()) return;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  const std::string line = Json::writeString(w, record) + "\n";
  std::lock_guard<std::mutex> lock(mu_);
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    fprintf(stderr, "cannot append to %s: %s\n", path_.c_str(), strerror(errno));
    return;
  }
  // One write per record, so that a reader never sees half a line followed by another record.
  const ssize_t n = write(fd, line.data(), line.size());
  if (n != static_cast<ssize_t>(line.size())) {
    fprintf(stderr, "short write to %s\n", path_.c_str());
  }
  close(fd);
}

Peer::Peer(const std::string& appId, const std::string& appVersion, const Settings& settings)
    : appId_(appId),
      appVersion_(appVersion),
      script_(settings.Get("script")),
      log_(settings.Get("log")),
      sentLog_(settings.Get("sent_log")),
      verbose_(settings.GetBool("verbose", false)),
      readyFile_(settings.Get("ready_file")) {}

Peer::~Peer() { Stop(); }

bool Peer::Start(Handler handler, std::string* error) {
  handler_ = std::move(handler);
  MorvixMessageErrorCode rc = IMorvixMessageDispatcher::SetConfig(appId_.c_str(), appVersion_.c_str());
  if (rc != MORVIX_MESSAGE_SUCCESS && rc != MORVIX_MESSAGE_ALREADY_DONE) {
    *error = "messaging configuration refused: " + std::to_string(rc);
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    rc = IMorvixMessageDispatcher::GetInstance(&dispatcher_);
    if (rc != MORVIX_MESSAGE_BROKER_BUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (rc != MORVIX_MESSAGE_SUCCESS || dispatcher_ == nullptr) {
    dispatcher_ = nullptr;
    *error = "no messaging instance: " + std::to_string(rc);
    return false;
  }
  worker_ = std::thread(&Peer::Work, this);
  timer_ = std::thread(&Peer::Timer, this);
  rc = dispatcher_->AddListener(this);
  if (rc == MORVIX_MESSAGE_SUCCESS) rc = dispatcher_->StartListening(this);
  if (rc != MORVIX_MESSAGE_SUCCESS) {
    *error = "cannot listen: " + std::to_string(rc);
    Stop();
    return false;
  }
  if (!readyFile_.empty()) {
    const std::string pid = std::to_string(getpid()) + "\n";
    const int fd = open(readyFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
      fprintf(stderr, "cannot write %s: %s\n", readyFile_.c_str(), strerror(errno));
    }
    if (fd >= 0) close(fd);
  }
  return true;
}

void Peer::Stop() {
  if (dispatcher_ == nullptr) return;
  dispatcher_->StopListening(this);
  dispatcher_->RemoveListener(this);
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (timer_.joinable()) timer_.join();
  IMorvixMessageDispatcher::ReleaseInstance(dispatcher_);
  dispatcher_ = nullptr;
}

void Peer::WaitForScan(int timeoutMillis) {
  if (dispatcher_ == nullptr) return;
  dispatcher_->RefreshEndPoints();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (dispatcher_->IsRefreshingEndPoints() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<EndPoint> Peer::EndPoints() {
  std::vector<EndPoint> out;
  if (dispatcher_ == nullptr) return out;
  EndPoint* list = nullptr;
  size_t count = 0;
  if (dispatcher_->GetEndPoints(&list, &count) != MORVIX_MESSAGE_SUCCESS) return out;
  out.assign(list, list + count);
  dispatcher_->ReleaseEndPoints(list);
  return out;
}

std::vector<EndPoint> Peer::Clients() {
  std::vector<EndPoint> listed = EndPoints();
  std::vector<EndPoint> out;
  std::lock_guard<std::mutex> lock(mu_);
  for (const EndPoint& e : listed) {
    if (clients_.count(IdOf(e)) != 0) out.push_back(e);
  }
  return out;
}

EndPoint Peer::Self() {
  return dispatcher_ == nullptr ? EndPoint() : dispatcher_->GetOwnEndPoint();
}

void Peer::Receive(const MorvixMessage& message) {
  Incoming in;
  const std::string type =
      Text(message.GetTypeSize(), [&](char* b, size_t n) { return message.GetType(b, n); });
  const std::string prefix = SuiteMessage::TYPE_PREFIX;
  in.prefixed = type.compare(0, prefix.size(), prefix) == 0;
  in.type = in.prefixed ? type.substr(prefix.size()) : type;
  const SuiteMessage* suite = dynamic_cast<const SuiteMessage*>(&message);
  in.suite = suite != nullptr;
  if (suite != nullptr) {
    in.payload =
        Text(suite->GetPayloadSize(), [&](char* b, size_t n) { return suite->GetPayload(b, n); });
    in.source = suite->GetSource();
  }
  if (!in.payload.empty()) {
    if (ParseXml(in.payload, &in.doc, &in.parseError)) {
      RootElement(in.doc, &in.rootName);
    }
  }
  LogReceived(in);
  // Like every application of the suite, a simulator answers only suite messages whose type
  // carries the suite prefix; the others are only logged.
  if (!in.prefixed || !in.suite) return;
  if (in.source != EndPoint::INVALID_ENDPOINT) {
    std::lock_guard<std::mutex> lock(mu_);
    clients_[IdOf(in.source)] = in.source;
  }
  if (script_.Find({in.type}).mode == ReplyMode::kImmediate) {
    try {
      Send(handler_(in));
    } catch (const std::exception& e) {
      fprintf(stderr, "%s: handling %s failed: %s\n", appId_.c_str(), in.type.c_str(), e.what());
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    inbox_.push_back(std::move(in));
  }
  cv_.notify_all();
}

void Peer::LogReceived(const Incoming& in) {
  if (verbose_) {
    fprintf(stderr, "%s <- %s from %s\n", appId_.c_str(), in.type.c_str(),
            AppIdOf(in.source).c_str());
  }
  if (!log_.enabled()) return;
  std::map<std::string, std::string> secrets;
  Json::Value r(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(mu_);
    r["seq"] = static_cast<Json::UInt64>(++receivedSeq_);
  }
  r["time_ms"] = static_cast<Json::Int64>(NowMillis());
  r["type"] = in.type;
  r["prefixed"] = in.prefixed;
  r["suite"] = in.suite;
  r["source_app"] = AppIdOf(in.source);
  r["source_id"] = IdOf(in.source);
  r["payload"] = RedactSecrets(in.payload, &secrets);
  if (!secrets.empty()) r["secrets"] = SecretChecks(secrets, script_.ExpectedSecrets());
  if (!in.parseError.empty()) r["parse_error"] = in.parseError;
  log_.Append(r);
}

void Peer::Send(std::vector<Outgoing> messages) {
  for (Outgoing& m : messages) {
    if (m.mode == ReplyMode::kNever) {
      if (sentLog_.enabled()) {
        Json::Value r(Json::objectValue);
        r["time_ms"] = static_cast<Json::Int64>(NowMillis());
        r["type"] = m.type;
        r["dropped"] = true;
        sentLog_.Append(r);
      }
      continue;
    }
    const int copies = m.mode == ReplyMode::kTwice ? 2 : 1;
    if (m.mode == ReplyMode::kImmediate || m.delayMs <= 0) {
      for (int i = 0; i < copies; ++i) SendNow(m);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m.delayMs);
      for (int i = 0; i < copies; ++i) timed_.push_back(Timed{due, timedOrder_++, m});
    }
    cv_.notify_all();
  }
}

void Peer::SendNow(const Outgoing& m) {
  if (dispatcher_ == nullptr) return;
  SuiteMessage message((std::string(SuiteMessage::TYPE_PREFIX) + m.type).c_str());
  message.SetPayload(m.payload.c_str());
  if (!m.broadcast) message.SetDestination(m.to);
  const MorvixMessageErrorCode rc = dispatcher_->Send(message);
  if (verbose_ || rc != MORVIX_MESSAGE_SUCCESS) {
    fprintf(stderr, "%s -> %s to %s: %d\n", appId_.c_str(), m.type.c_str(),
            m.broadcast ? "*" : AppIdOf(m.to).c_str(), static_cast<int>(rc));
  }
  if (!sentLog_.enabled()) return;
  Json::Value r(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(mu_);
    r["seq"] = static_cast<Json::UInt64>(++sentSeq_);
  }
  r["time_ms"] = static_cast<Json::Int64>(NowMillis());
  r["type"] = m.type;
  r["to_app"] = m.broadcast ? std::string("*") : AppIdOf(m.to);
  r["to_id"] = m.broadcast ? std::string() : IdOf(m.to);
  r["payload"] = RedactSecrets(m.payload, nullptr);
  r["result"] = static_cast<int>(rc);
  sentLog_.Append(r);
}

void Peer::Work() {
  for (;;) {
    Incoming in;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !inbox_.empty(); });
      if (stopping_) return;
      in = std::move(inbox_.front());
      inbox_.pop_front();
    }
    try {
      Send(handler_(in));
    } catch (const std::exception& e) {
      fprintf(stderr, "%s: handling %s failed: %s\n", appId_.c_str(), in.type.c_str(), e.what());
    }
  }
}

void Peer::Timer() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (timed_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = std::min_element(timed_.begin(), timed_.end(), [](const Timed& a, const Timed& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (first->due > std::chrono::steady_clock::now()) {
      // A copy: the wait gives up the lock, and a send meanwhile may move the list's elements.
      const auto due = first->due;
      cv_.wait_until(lock, due);
      continue;
    }
    Outgoing m = first->message;
    timed_.erase(first);
    lock.unlock();
    SendNow(m);
    lock.lock();
  }
}

}  // namespace pelkor_sim
