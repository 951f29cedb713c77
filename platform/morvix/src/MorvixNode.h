// One node: a listening socket, a published entry, and the threads that serve them.
//
// Threads: an acceptor (admits connections of this user only), a reader per connection
// (decodes frames, checks the claimed source), one deliverer (hands messages to the owner in
// arrival order), one refresher (rescans the entries on request, on inotify events and on a
// periodic liveness sweep, then tells the owner).
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MorvixBase.h"
#include "MorvixFrame.h"

namespace varen {
namespace morvix {
namespace detail {

// Settable waits, so tests need not wait for the defaults.
struct NodeKnobs {
  std::atomic<int> sweepMillis;         // liveness sweep period ($MORVIX_SWEEP_MS, 2000)
  std::atomic<int> sendTimeoutMillis;   // a blocked send gives up ($MORVIX_SEND_TIMEOUT_MS, 10000)
  std::atomic<int> refreshDelayMillis;  // extra time every requested refresh takes (0)
  std::atomic<int> failingReaderStarts;  // accepted connections whose reader fails to start (0)
};
NodeKnobs& Knobs();

class Node {
 public:
  // Runs on the deliverer thread for each message, in arrival order.
  using DeliverFn = std::function<void(Node* node, WireMessage&& message)>;
  // Runs on the refresher thread after the endpoint list changed or a refresh was requested.
  using ChangedFn = std::function<void(Node* node)>;

  enum SendResult { kSent, kNotFound, kFailed, kTooLarge, kInvalid };

  // Null (reason in *error) when the rendezvous folder is refused or the socket cannot be set
  // up. The first scan of the entries is done before this returns.
  static std::shared_ptr<Node> Start(const std::string& appId, const std::string& appVersion,
                                     DeliverFn deliver, ChangedFn changed, std::string* error);
  ~Node();

  // Removes the entry, then ends and joins every thread. Never call it on a node thread.
  void Stop();
  bool IsNodeThread() const;

  const Entry& Self() const { return self_; }
  const std::string& Dir() const { return dir_; }
  std::vector<Entry> EndPoints() const;

  // Marks a refresh as running before it returns; it stops running once the rescan is done
  // and the owner was told.
  void RequestRefresh();
  bool IsRefreshing() const;

  // An empty destination id sends to every endpoint in the list (never to this node). An
  // empty source id is filled with this node's own endpoint.
  SendResult Send(WireMessage message);
  // Connects to the endpoint's socket and writes the bytes as they are.
  SendResult SendBytes(const std::string& endpointId, const std::string& bytes);

 private:
  struct OutConn {
    std::mutex mu;
    int fd = -1;
    ~OutConn();
  };

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  void AcceptLoop();
  void ReadLoop(uint64_t connId, int fd, pid_t peerPid);
  void DeliverLoop();
  void RefreshLoop();
  void Rescan(bool requested, uint64_t generation);
  void ReapFinishedReaders();
  // A connection's reader thread; throws std::system_error when it cannot be started.
  std::thread StartReader(uint64_t connId, int fd, pid_t peerPid);
  SendResult SendTo(const std::string& endpointId, const std::string& frame);
  SendResult Connect(const std::string& endpointId, int* fd);

  std::string dir_;
  Entry self_;
  DeliverFn deliver_;
  ChangedFn changed_;

  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};  // written once by Stop and never drained
  int wakePipe_[2] = {-1, -1};  // wakes the refresher for a requested refresh
  int inotifyFd_ = -1;

  std::thread acceptor_;
  std::thread deliverer_;
  std::thread refresher_;
  std::thread::id delivererId_;
  std::thread::id refresherId_;

  std::mutex stopMu_;  // held for the whole of Stop
  bool stopped_ = false;

  mutable std::mutex mu_;
  bool stopping_ = false;
  std::deque<WireMessage> queue_;
  size_t queuedBytes_ = 0;
  std::condition_variable queueCv_;  // deliverer: a message or stop
  std::condition_variable spaceCv_;  // readers: room in the queue or stop
  std::condition_variable stopCv_;   // refresher: stop during a delayed refresh
  std::vector<Entry> endpoints_;
  uint64_t refreshRequested_ = 0;
  uint64_t refreshDone_ = 0;
  std::map<uint64_t, std::thread> readers_;
  std::vector<uint64_t> finishedReaders_;
  std::set<int> connFds_;
  uint64_t nextConnId_ = 1;

  std::mutex outMu_;
  std::map<std::string, std::shared_ptr<OutConn>> outConns_;
};

}  // namespace detail
}  // namespace morvix
}  // namespace varen
