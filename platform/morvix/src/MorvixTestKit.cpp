#include "morvix/MorvixTestKit.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "MorvixBase.h"
#include "MorvixHub.h"
#include "MorvixNode.h"

namespace varen {
namespace morvix {
namespace testkit {

using detail::Hub;
using detail::Node;
using detail::TheHub;

void SetInstanceBusyCount(int count) {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  hub.busyCount = count;
}

void SetNeverReady(bool neverReady) {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  hub.neverReady = neverReady;
}

void SetRefreshDelay(int milliseconds) { detail::Knobs().refreshDelayMillis = milliseconds; }

void SetFailingReaderStarts(int count) {
  detail::Knobs().failingReaderStarts = count > 0 ? count : 0;
}

void ResetFailures() {
  SetInstanceBusyCount(0);
  SetNeverReady(false);
  SetRefreshDelay(0);
  SetFailingReaderStarts(0);
}

void SetSweepPeriod(int milliseconds) {
  detail::Knobs().sweepMillis = milliseconds > 0 ? milliseconds : 1;
}

void SetSendTimeout(int milliseconds) {
  detail::Knobs().sendTimeoutMillis = milliseconds > 0 ? milliseconds : 1;
}

uint64_t SendCount() { return TheHub().sends.load(); }
uint64_t RefreshCount() { return TheHub().refreshes.load(); }
void ResetCounters() {
  TheHub().sends = 0;
  TheHub().refreshes = 0;
}

std::string RendezvousDir() {
  std::string dir;
  std::string error;
  return detail::OpenRendezvous(&dir, &error) ? dir : std::string();
}

namespace {

detail::WireMessage ToWire(const Frame& f) {
  detail::WireMessage w;
  w.kind = f.kind;
  w.type = f.type;
  w.payload = f.payload;
  w.sourceId = f.sourceId;
  w.sourceAppId = f.sourceAppId;
  w.sourceVersion = f.sourceVersion;
  w.destinationId = f.destinationId;
  return w;
}

}  // namespace

std::string EncodeFrame(const Frame& frame) { return detail::EncodeFrameUnchecked(ToWire(frame)); }

// ---- RawConnection

RawConnection::RawConnection(const std::string& endpointId) {
  std::string dir = RendezvousDir();
  if (dir.empty() || !detail::IsValidEndpointId(endpointId)) return;
  std::string path = detail::SocketPath(dir, endpointId);
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof addr.sun_path) return;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::Write(const std::string& bytes) {
  return fd_ >= 0 && detail::WriteAll(fd_, bytes);
}

bool RawConnection::WaitClosed(int timeoutMillis) {
  if (fd_ < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left < 0) return false;
    pollfd p = {fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c;
    ssize_t n = recv(fd_, &c, 1, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// ---- PeerNode

struct PeerNode::State {
  std::shared_ptr<Node> node;
  std::string error;
  mutable std::mutex mu;
  std::condition_variable arrived;
  std::deque<Received> inbox;
};

PeerNode::PeerNode(const std::string& appId, const std::string& appVersion)
    : state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  auto deliver = [weak](Node*, detail::WireMessage&& w) {
    std::shared_ptr<State> s = weak.lock();
    if (!s) return;
    Received r;
    r.suite = w.kind == detail::kKindSuite;
    r.type = w.type;
    r.payload = w.payload;
    r.source.SetId(w.sourceId.c_str());
    r.source.SetAppId(w.sourceAppId.c_str());
    r.source.SetAppVersion(w.sourceVersion.c_str());
    r.broadcast = w.destinationId.empty();
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->inbox.push_back(std::move(r));
    }
    s->arrived.notify_all();
  };
  state_->node = Node::Start(appId, appVersion, deliver, [](Node*) {}, &state_->error);
}

PeerNode::~PeerNode() {
  if (state_->node) state_->node->Stop();
}

bool PeerNode::Started() const { return state_->node != nullptr; }
const std::string& PeerNode::Error() const { return state_->error; }

api5::EndPoint PeerNode::Self() const {
  return state_->node ? detail::ToEndPoint(state_->node->Self()) : api5::EndPoint::INVALID_ENDPOINT;
}

std::vector<api5::EndPoint> PeerNode::EndPoints() const {
  std::vector<api5::EndPoint> out;
  if (!state_->node) return out;
  for (const detail::Entry& e : state_->node->EndPoints()) out.push_back(detail::ToEndPoint(e));
  return out;
}

bool PeerNode::Refresh(int timeoutMillis) {
  if (!state_->node) return false;
  state_->node->RequestRefresh();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (state_->node->IsRefreshing()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool PeerNode::WaitForEndPoint(const std::string& appId, int timeoutMillis,
                               api5::EndPoint* found) {
  if (!state_->node) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    for (const detail::Entry& e : state_->node->EndPoints()) {
      if (e.appId == appId) {
        if (found != nullptr) *found = detail::ToEndPoint(e);
        return true;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    Refresh(50);
  }
}

bool PeerNode::WaitForNoEndPoint(const std::string& appId, int timeoutMillis) {
  if (!state_->node) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    bool listed = false;
    for (const detail::Entry& e : state_->node->EndPoints()) listed = listed || e.appId == appId;
    if (!listed) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    Refresh(50);
  }
}

api5::MorvixMessageErrorCode PeerNode::Send(const api5::EndPoint& to, const std::string& type,
                                            const std::string& payload) {
  Frame f;
  f.type = std::string(api5::SuiteMessage::TYPE_PREFIX) + type;
  f.payload = payload;
  f.destinationId = detail::IdOf(to);
  if (f.destinationId.empty()) return api5::MORVIX_MESSAGE_NOT_FOUND;
  return SendFrame(f);
}

api5::MorvixMessageErrorCode PeerNode::Broadcast(const std::string& type,
                                                 const std::string& payload) {
  Frame f;
  f.type = std::string(api5::SuiteMessage::TYPE_PREFIX) + type;
  f.payload = payload;
  return SendFrame(f);
}

api5::MorvixMessageErrorCode PeerNode::Reply(const Received& to, const std::string& type,
                                             const std::string& payload) {
  return Send(to.source, type, payload);
}

api5::MorvixMessageErrorCode PeerNode::SendPlain(const api5::EndPoint& to,
                                                 const std::string& type) {
  Frame f;
  f.kind = detail::kKindPlain;
  f.type = type;
  f.destinationId = detail::IdOf(to);
  if (f.destinationId.empty()) return api5::MORVIX_MESSAGE_NOT_FOUND;
  return SendFrame(f);
}

api5::MorvixMessageErrorCode PeerNode::SendFrame(const Frame& frame) {
  if (!state_->node) return api5::MORVIX_MESSAGE_TRANSPORT_ERROR;
  return detail::ToErrorCode(state_->node->Send(ToWire(frame)));
}

api5::MorvixMessageErrorCode PeerNode::SendRaw(const api5::EndPoint& to,
                                               const std::string& bytes) {
  if (!state_->node) return api5::MORVIX_MESSAGE_TRANSPORT_ERROR;
  return detail::ToErrorCode(state_->node->SendBytes(detail::IdOf(to), bytes));
}

bool PeerNode::WaitForMessage(int timeoutMillis, Received* message) {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (!state_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMillis),
                                [&] { return !state_->inbox.empty(); })) {
    return false;
  }
  if (message != nullptr) *message = std::move(state_->inbox.front());
  state_->inbox.pop_front();
  return true;
}

size_t PeerNode::PendingMessages() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->inbox.size();
}

}  // namespace testkit
}  // namespace morvix
}  // namespace varen
