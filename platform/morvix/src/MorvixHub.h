// The process-wide state behind every dispatcher instance: the configuration, the one node,
// the listeners and callbacks, and the test kit's failure switches and counters.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MorvixNode.h"
#include "morvix/MorvixMessage5.h"

namespace varen {
namespace morvix {
namespace detail {

class Dispatcher;

struct ListenerEntry {
  uint64_t seq;
  Dispatcher* owner;
  api5::IMorvixMessageListener* listener;
  bool listening;
};

struct CallbackEntry {
  uint64_t seq;
  Dispatcher* owner;
  api5::EndPointsCallback callback;
  void* context;
};

struct Hub {
  std::mutex mu;
  std::condition_variable idle;  // a listener or callback call ended

  // Set once and never freed, so GetConfig can hand out pointers for the process's life.
  const std::string* appId = nullptr;
  const std::string* appVersion = nullptr;

  std::shared_ptr<Node> node;
  int users = 0;
  std::vector<Dispatcher*> instances;  // every instance made; released ones stay valid

  std::vector<ListenerEntry> listeners;  // in the order they were added
  std::vector<CallbackEntry> callbacks;
  uint64_t nextSeq = 1;
  uint64_t listenerInFlight = 0;  // seq of the entry whose Receive runs, 0 for none
  std::thread::id deliveringThread;
  uint64_t callbackInFlight = 0;
  std::thread::id callbackThread;

  // Test kit.
  int busyCount = 0;
  bool neverReady = false;
  std::atomic<uint64_t> sends{0};
  std::atomic<uint64_t> refreshes{0};
};

Hub& TheHub();

// Shared by the dispatcher and the test kit.
api5::MorvixMessageErrorCode ToErrorCode(Node::SendResult result);
api5::EndPoint ToEndPoint(const Entry& entry);
std::string IdOf(const api5::EndPoint& endPoint);

}  // namespace detail
}  // namespace morvix
}  // namespace varen
