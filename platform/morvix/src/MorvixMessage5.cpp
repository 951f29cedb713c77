#include "morvix/MorvixMessage5.h"

#include <string.h>

#include <algorithm>

#include "MorvixBase.h"
#include "MorvixHub.h"
#include "MorvixNode.h"

namespace varen {
namespace morvix {
namespace api5 {

namespace {

size_t SizeOf(const std::string& s) { return s.size() + 1; }

bool CopyOut(const std::string& s, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  size_t n = std::min(s.size(), size - 1);
  memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return n == s.size();
}

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

// ---- EndPoint

const EndPoint EndPoint::INVALID_ENDPOINT;

EndPoint::EndPoint() = default;
EndPoint::EndPoint(const EndPoint& other) = default;
EndPoint::~EndPoint() = default;
EndPoint& EndPoint::operator=(const EndPoint& other) = default;

bool EndPoint::operator==(const EndPoint& other) const {
  return id_ == other.id_ && appId_ == other.appId_ && appVersion_ == other.appVersion_;
}
bool EndPoint::operator!=(const EndPoint& other) const { return !(*this == other); }

size_t EndPoint::GetIdSize() const { return SizeOf(id_); }
size_t EndPoint::GetAppIdSize() const { return SizeOf(appId_); }
size_t EndPoint::GetAppVersionSize() const { return SizeOf(appVersion_); }
bool EndPoint::GetId(char* buffer, size_t size) const { return CopyOut(id_, buffer, size); }
bool EndPoint::GetAppId(char* buffer, size_t size) const { return CopyOut(appId_, buffer, size); }
bool EndPoint::GetAppVersion(char* buffer, size_t size) const {
  return CopyOut(appVersion_, buffer, size);
}
void EndPoint::SetId(const char* id) { id_ = Text(id); }
void EndPoint::SetAppId(const char* appId) { appId_ = Text(appId); }
void EndPoint::SetAppVersion(const char* appVersion) { appVersion_ = Text(appVersion); }

// ---- Messages

MorvixMessage::MorvixMessage(const char* type) : type_(Text(type)) {}
MorvixMessage::MorvixMessage(const MorvixMessage& other) = default;
MorvixMessage& MorvixMessage::operator=(const MorvixMessage& other) = default;
MorvixMessage::~MorvixMessage() = default;
size_t MorvixMessage::GetTypeSize() const { return SizeOf(type_); }
bool MorvixMessage::GetType(char* buffer, size_t size) const {
  return CopyOut(type_, buffer, size);
}

SuiteMessage::SuiteMessage(const char* type) : MorvixMessage(type) {}
SuiteMessage::SuiteMessage(const SuiteMessage& other) = default;
SuiteMessage& SuiteMessage::operator=(const SuiteMessage& other) = default;
SuiteMessage::~SuiteMessage() = default;
void SuiteMessage::SetSource(const EndPoint& source) { source_ = source; }
void SuiteMessage::SetDestination(const EndPoint& destination) { destination_ = destination; }
void SuiteMessage::SetPayload(const char* payload) { payload_ = Text(payload); }
size_t SuiteMessage::GetPayloadSize() const { return SizeOf(payload_); }
bool SuiteMessage::GetPayload(char* buffer, size_t size) const {
  return CopyOut(payload_, buffer, size);
}
const EndPoint& SuiteMessage::GetSource() const { return source_; }
const EndPoint& SuiteMessage::GetDestination() const { return destination_; }

IMorvixMessageListener::IMorvixMessageListener() = default;
IMorvixMessageListener::~IMorvixMessageListener() = default;

IMorvixMessageDispatcher::IMorvixMessageDispatcher() = default;
IMorvixMessageDispatcher::~IMorvixMessageDispatcher() = default;

}  // namespace api5

namespace detail {

using api5::EndPoint;
using api5::MorvixMessageErrorCode;

Hub& TheHub() {
  static Hub* hub = new Hub;  // never destroyed: library threads may still use it at exit
  return *hub;
}

namespace {

std::string TextOf(size_t size, bool (*get)(const void*, char*, size_t), const void* obj) {
  if (size <= 1) return std::string();
  std::string s(size, '\0');
  get(obj, &s[0], size);
  s.resize(strnlen(s.c_str(), size));
  return s;
}

std::string AppIdOf(const EndPoint& e) {
  return TextOf(e.GetAppIdSize(), [](const void* o, char* b, size_t n) {
    return static_cast<const EndPoint*>(o)->GetAppId(b, n); }, &e);
}
std::string AppVersionOf(const EndPoint& e) {
  return TextOf(e.GetAppVersionSize(), [](const void* o, char* b, size_t n) {
    return static_cast<const EndPoint*>(o)->GetAppVersion(b, n); }, &e);
}

EndPoint ToEndPoint(const std::string& id, const std::string& appId, const std::string& version) {
  EndPoint e;
  e.SetId(id.c_str());
  e.SetAppId(appId.c_str());
  e.SetAppVersion(version.c_str());
  return e;
}

// Runs on the node's deliverer thread: every listening listener, in the order added. The lock
// is let go around each Receive; entries added or removed meanwhile are honoured.
void DeliverToListeners(Node* from, WireMessage&& w) {
  std::unique_ptr<api5::MorvixMessage> message;
  if (w.kind == kKindSuite) {
    auto suite = std::make_unique<api5::SuiteMessage>(w.type.c_str());
    suite->SetPayload(w.payload.c_str());
    suite->SetSource(ToEndPoint(w.sourceId, w.sourceAppId, w.sourceVersion));
    if (!w.destinationId.empty()) {
      suite->SetDestination(ToEndPoint(from->Self()));
    }
    message = std::move(suite);
  } else {
    message = std::make_unique<api5::MorvixMessage>(w.type.c_str());
  }
  Hub& hub = TheHub();
  std::unique_lock<std::mutex> lock(hub.mu);
  if (hub.node.get() != from) return;  // a node that is being stopped
  uint64_t last = 0;
  for (;;) {
    auto it = std::find_if(hub.listeners.begin(), hub.listeners.end(),
                           [&](const ListenerEntry& e) { return e.seq > last && e.listening; });
    if (it == hub.listeners.end()) break;
    last = it->seq;
    api5::IMorvixMessageListener* listener = it->listener;
    hub.listenerInFlight = it->seq;
    hub.deliveringThread = std::this_thread::get_id();
    lock.unlock();
    try {
      listener->Receive(*message);
    } catch (const std::exception& e) {
      MORVIX_ERROR("Receive threw: %s", e.what());
    } catch (...) {
      MORVIX_ERROR("Receive threw an unknown exception");
    }
    lock.lock();
    hub.listenerInFlight = 0;
    hub.deliveringThread = std::thread::id();
    hub.idle.notify_all();
  }
  if (last == 0) MORVIX_INFO("message %s dropped: no listener is listening", w.type.c_str());
}

// Runs on the node's refresher thread after the list changed or a refresh was requested.
void CallEndPointsCallbacks(Node* from) {
  Hub& hub = TheHub();
  std::unique_lock<std::mutex> lock(hub.mu);
  if (hub.node.get() != from) return;
  uint64_t last = 0;
  for (;;) {
    auto it = std::find_if(hub.callbacks.begin(), hub.callbacks.end(),
                           [&](const CallbackEntry& e) { return e.seq > last; });
    if (it == hub.callbacks.end()) break;
    last = it->seq;
    api5::EndPointsCallback callback = it->callback;
    void* context = it->context;
    hub.callbackInFlight = it->seq;
    hub.callbackThread = std::this_thread::get_id();
    lock.unlock();
    try {
      callback(context);
    } catch (...) {
      MORVIX_ERROR("an endpoint callback threw");
    }
    lock.lock();
    hub.callbackInFlight = 0;
    hub.callbackThread = std::thread::id();
    hub.idle.notify_all();
  }
}

// Waits until the listener entry is not in a Receive, unless that Receive is on this thread.
void WaitListenerIdle(Hub& hub, std::unique_lock<std::mutex>& lock, uint64_t seq) {
  hub.idle.wait(lock, [&] {
    return hub.listenerInFlight != seq || hub.deliveringThread == std::this_thread::get_id();
  });
}

void WaitCallbackIdle(Hub& hub, std::unique_lock<std::mutex>& lock, uint64_t seq) {
  hub.idle.wait(lock, [&] {
    return hub.callbackInFlight != seq || hub.callbackThread == std::this_thread::get_id();
  });
}

}  // namespace

std::string IdOf(const EndPoint& e) {
  return TextOf(e.GetIdSize(), [](const void* o, char* b, size_t n) {
    return static_cast<const EndPoint*>(o)->GetId(b, n); }, &e);
}

EndPoint ToEndPoint(const Entry& entry) {
  return ToEndPoint(entry.id, entry.appId, entry.appVersion);
}

MorvixMessageErrorCode ToErrorCode(Node::SendResult r) {
  switch (r) {
    case Node::kSent: return api5::MORVIX_MESSAGE_SUCCESS;
    case Node::kNotFound: return api5::MORVIX_MESSAGE_NOT_FOUND;
    case Node::kTooLarge: return api5::MORVIX_MESSAGE_TOO_LARGE;
    case Node::kInvalid: return api5::MORVIX_MESSAGE_INVALID_ARGUMENT;
    default: return api5::MORVIX_MESSAGE_SEND_FAILED;
  }
}

class Dispatcher : public api5::IMorvixMessageDispatcher {
 public:
  bool released = false;  // under the hub's lock

  MorvixMessageErrorCode Send(const api5::SuiteMessage& message) override {
    Hub& hub = TheHub();
    ++hub.sends;
    std::shared_ptr<Node> node;
    {
      std::lock_guard<std::mutex> lock(hub.mu);
      if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
      node = hub.node;
    }
    if (!node) return api5::MORVIX_MESSAGE_TRANSPORT_ERROR;
    WireMessage w;
    w.kind = kKindSuite;
    w.type = TextOf(message.GetTypeSize(), [](const void* o, char* b, size_t n) {
      return static_cast<const api5::SuiteMessage*>(o)->GetType(b, n); }, &message);
    w.payload = TextOf(message.GetPayloadSize(), [](const void* o, char* b, size_t n) {
      return static_cast<const api5::SuiteMessage*>(o)->GetPayload(b, n); }, &message);
    const EndPoint& source = message.GetSource();
    if (source != EndPoint::INVALID_ENDPOINT) {
      w.sourceId = IdOf(source);
      w.sourceAppId = AppIdOf(source);
      w.sourceVersion = AppVersionOf(source);
    }
    w.destinationId = IdOf(message.GetDestination());
    MorvixMessageErrorCode r = ToErrorCode(node->Send(std::move(w)));
    if (r != api5::MORVIX_MESSAGE_SUCCESS) {
      MORVIX_WARNING("send to %s failed with %d",
                     IdOf(message.GetDestination()).c_str(), static_cast<int>(r));
    }
    return r;
  }

  MorvixMessageErrorCode AddListener(api5::IMorvixMessageListener* listener) override {
    if (listener == nullptr) return api5::MORVIX_MESSAGE_INVALID_ARGUMENT;
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mu);
    if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
    if (FindListener(hub, listener) != hub.listeners.end()) return api5::MORVIX_MESSAGE_ALREADY_DONE;
    hub.listeners.push_back(ListenerEntry{hub.nextSeq++, this, listener, false});
    return api5::MORVIX_MESSAGE_SUCCESS;
  }

  MorvixMessageErrorCode RemoveListener(api5::IMorvixMessageListener* listener) override {
    Hub& hub = TheHub();
    std::unique_lock<std::mutex> lock(hub.mu);
    if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
    auto it = FindListener(hub, listener);
    if (it == hub.listeners.end()) return api5::MORVIX_MESSAGE_NOT_FOUND;
    uint64_t seq = it->seq;
    hub.listeners.erase(it);
    WaitListenerIdle(hub, lock, seq);
    return api5::MORVIX_MESSAGE_SUCCESS;
  }

  MorvixMessageErrorCode StartListening(api5::IMorvixMessageListener* listener) override {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mu);
    if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
    auto it = FindListener(hub, listener);
    if (it == hub.listeners.end()) return api5::MORVIX_MESSAGE_NOT_FOUND;
    it->listening = true;
    return api5::MORVIX_MESSAGE_SUCCESS;
  }

  MorvixMessageErrorCode StopListening(api5::IMorvixMessageListener* listener) override {
    Hub& hub = TheHub();
    std::unique_lock<std::mutex> lock(hub.mu);
    if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
    auto it = FindListener(hub, listener);
    if (it == hub.listeners.end()) return api5::MORVIX_MESSAGE_NOT_FOUND;
    it->listening = false;
    WaitListenerIdle(hub, lock, it->seq);
    return api5::MORVIX_MESSAGE_SUCCESS;
  }

  MorvixMessageErrorCode RegisterEndPointsCallback(api5::EndPointsCallback callback,
                                                   void* context) override {
    if (callback == nullptr) return api5::MORVIX_MESSAGE_INVALID_ARGUMENT;
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mu);
    if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
    if (FindCallback(hub, callback, context) != hub.callbacks.end()) {
      return api5::MORVIX_MESSAGE_ALREADY_DONE;
    }
    hub.callbacks.push_back(CallbackEntry{hub.nextSeq++, this, callback, context});
    return api5::MORVIX_MESSAGE_SUCCESS;
  }

  MorvixMessageErrorCode UnregisterEndPointsCallback(api5::EndPointsCallback callback,
                                                     void* context) override {
    Hub& hub = TheHub();
    std::unique_lock<std::mutex> lock(hub.mu);
    if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
    auto it = FindCallback(hub, callback, context);
    if (it == hub.callbacks.end()) return api5::MORVIX_MESSAGE_NOT_FOUND;
    uint64_t seq = it->seq;
    hub.callbacks.erase(it);
    WaitCallbackIdle(hub, lock, seq);
    return api5::MORVIX_MESSAGE_SUCCESS;
  }

  MorvixMessageErrorCode RefreshEndPoints() override {
    Hub& hub = TheHub();
    ++hub.refreshes;
    std::lock_guard<std::mutex> lock(hub.mu);
    if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
    if (!hub.node) return api5::MORVIX_MESSAGE_TRANSPORT_ERROR;
    hub.node->RequestRefresh();
    return api5::MORVIX_MESSAGE_SUCCESS;
  }

  bool IsRefreshingEndPoints() override {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mu);
    return !released && hub.node && hub.node->IsRefreshing();
  }

  EndPoint GetOwnEndPoint() override {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mu);
    if (released || !hub.node) return EndPoint::INVALID_ENDPOINT;
    return ToEndPoint(hub.node->Self());
  }

  bool IsReady() override {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mu);
    return !released && hub.node && !hub.neverReady;
  }

  MorvixMessageErrorCode GetEndPoints(EndPoint** endPoints, size_t* count) override {
    if (endPoints == nullptr || count == nullptr) return api5::MORVIX_MESSAGE_INVALID_ARGUMENT;
    *endPoints = nullptr;
    *count = 0;
    std::vector<Entry> list;
    {
      Hub& hub = TheHub();
      std::lock_guard<std::mutex> lock(hub.mu);
      if (released) return api5::MORVIX_MESSAGE_INSTANCE_RELEASED;
      if (!hub.node) return api5::MORVIX_MESSAGE_TRANSPORT_ERROR;
      list = hub.node->EndPoints();
    }
    if (list.empty()) return api5::MORVIX_MESSAGE_SUCCESS;
    EndPoint* array = new EndPoint[list.size()];
    for (size_t i = 0; i < list.size(); ++i) {
      array[i] = ToEndPoint(list[i]);
    }
    *endPoints = array;
    *count = list.size();
    return api5::MORVIX_MESSAGE_SUCCESS;
  }

  void ReleaseEndPoints(EndPoint* endPoints) override { delete[] endPoints; }

 private:
  std::vector<ListenerEntry>::iterator FindListener(Hub& hub,
                                                    api5::IMorvixMessageListener* listener) {
    return std::find_if(hub.listeners.begin(), hub.listeners.end(), [&](const ListenerEntry& e) {
      return e.owner == this && e.listener == listener;
    });
  }
  std::vector<CallbackEntry>::iterator FindCallback(Hub& hub, api5::EndPointsCallback callback,
                                                    void* context) {
    return std::find_if(hub.callbacks.begin(), hub.callbacks.end(), [&](const CallbackEntry& e) {
      return e.owner == this && e.callback == callback && e.context == context;
    });
  }
};

}  // namespace detail

namespace api5 {

MorvixMessageErrorCode IMorvixMessageDispatcher::GetConfig(const char** appId,
                                                           const char** appVersion) {
  detail::Hub& hub = detail::TheHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (hub.appId == nullptr) return MORVIX_MESSAGE_NOT_CONFIGURED;
  if (appId != nullptr) *appId = hub.appId->c_str();
  if (appVersion != nullptr) *appVersion = hub.appVersion->c_str();
  return MORVIX_MESSAGE_SUCCESS;
}

MorvixMessageErrorCode IMorvixMessageDispatcher::SetConfig(const char* appId,
                                                           const char* appVersion) {
  std::string id = Text(appId);
  std::string version = Text(appVersion);
  if (id.empty() || !detail::IsEntryText(id) || !detail::IsEntryText(version)) {
    MORVIX_ERROR("refused configuration: application id empty or texts unfit");
    return MORVIX_MESSAGE_INVALID_ARGUMENT;
  }
  detail::Hub& hub = detail::TheHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (hub.appId != nullptr) {
    if (*hub.appId == id && *hub.appVersion == version) return MORVIX_MESSAGE_ALREADY_DONE;
    MORVIX_ERROR("refused configuration (%s, %s): process is configured as (%s, %s)",
                 id.c_str(), version.c_str(), hub.appId->c_str(), hub.appVersion->c_str());
    return MORVIX_MESSAGE_CONFIG_MISMATCH;
  }
  hub.appId = new std::string(id);
  hub.appVersion = new std::string(version);
  return MORVIX_MESSAGE_SUCCESS;
}

MorvixMessageErrorCode IMorvixMessageDispatcher::GetInstance(IMorvixMessageDispatcher** instance) {
  if (instance == nullptr) return MORVIX_MESSAGE_INVALID_ARGUMENT;
  *instance = nullptr;
  detail::Hub& hub = detail::TheHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  if (hub.appId == nullptr) return MORVIX_MESSAGE_NOT_CONFIGURED;
  if (hub.busyCount > 0) {
    --hub.busyCount;
    return MORVIX_MESSAGE_BROKER_BUSY;
  }
  if (!hub.node) {
    std::string error;
    // Node threads that call back wait for this lock, and by then hub.node is set.
    hub.node = detail::Node::Start(*hub.appId, *hub.appVersion, detail::DeliverToListeners,
                                   detail::CallEndPointsCallbacks, &error);
    if (!hub.node) {
      MORVIX_ERROR("cannot start the messaging node: %s", error.c_str());
      return MORVIX_MESSAGE_TRANSPORT_ERROR;
    }
  }
  ++hub.users;
  detail::Dispatcher* d = new detail::Dispatcher;
  hub.instances.push_back(d);
  *instance = d;
  return MORVIX_MESSAGE_SUCCESS;
}

MorvixMessageErrorCode IMorvixMessageDispatcher::ReleaseInstance(IMorvixMessageDispatcher* instance) {
  detail::Hub& hub = detail::TheHub();
  std::shared_ptr<detail::Node> stopping;
  {
    std::unique_lock<std::mutex> lock(hub.mu);
    auto it = std::find(hub.instances.begin(), hub.instances.end(), instance);
    if (instance == nullptr || it == hub.instances.end()) return MORVIX_MESSAGE_INVALID_ARGUMENT;
    detail::Dispatcher* d = *it;
    if (d->released) return MORVIX_MESSAGE_INSTANCE_RELEASED;
    d->released = true;
    std::vector<uint64_t> listenerSeqs;
    std::vector<uint64_t> callbackSeqs;
    for (const detail::ListenerEntry& e : hub.listeners) {
      if (e.owner == d) listenerSeqs.push_back(e.seq);
    }
    for (const detail::CallbackEntry& e : hub.callbacks) {
      if (e.owner == d) callbackSeqs.push_back(e.seq);
    }
    hub.listeners.erase(std::remove_if(hub.listeners.begin(), hub.listeners.end(),
                                       [&](const detail::ListenerEntry& e) { return e.owner == d; }),
                        hub.listeners.end());
    hub.callbacks.erase(std::remove_if(hub.callbacks.begin(), hub.callbacks.end(),
                                       [&](const detail::CallbackEntry& e) { return e.owner == d; }),
                        hub.callbacks.end());
    for (uint64_t seq : listenerSeqs) detail::WaitListenerIdle(hub, lock, seq);
    for (uint64_t seq : callbackSeqs) detail::WaitCallbackIdle(hub, lock, seq);
    if (--hub.users == 0) stopping = std::move(hub.node);
  }
  if (stopping) {
    if (stopping->IsNodeThread()) {
      // Released from inside a Receive or a callback: that thread cannot join itself.
      std::thread([stopping] { stopping->Stop(); }).detach();
    } else {
      stopping->Stop();
    }
  }
  return MORVIX_MESSAGE_SUCCESS;
}

}  // namespace api5
}  // namespace morvix
}  // namespace varen
