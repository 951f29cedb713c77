// Test kit of the messaging library: failure switches, counters, shortened waits, raw frames
// and extra in-process peer nodes. For tests only; production code never includes it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "morvix/MorvixMessage5.h"

namespace varen {
namespace morvix {
namespace testkit {

// ---- Failures of this process's dispatcher

// The next `count` GetInstance calls answer MORVIX_MESSAGE_BROKER_BUSY.
MORVIX_MESSAGE5_API void SetInstanceBusyCount(int count);
// While set, IsReady answers false.
MORVIX_MESSAGE5_API void SetNeverReady(bool neverReady);
// Every requested refresh (of any node in this process) takes this much longer before its
// rescan; IsRefreshingEndPoints stays true meanwhile.
MORVIX_MESSAGE5_API void SetRefreshDelay(int milliseconds);
// The next `count` connections that nodes of this process accept find no thread to read them,
// as when the system cannot start one.
MORVIX_MESSAGE5_API void SetFailingReaderStarts(int count);
// Clears the four switches above.
MORVIX_MESSAGE5_API void ResetFailures();

// ---- Waits (also settable through $MORVIX_SWEEP_MS and $MORVIX_SEND_TIMEOUT_MS)

// Period of the liveness sweep that prunes endpoints of processes that ended (default 2000).
// Takes effect at each node's next wake-up; set it before taking instances.
MORVIX_MESSAGE5_API void SetSweepPeriod(int milliseconds);
// How long a send may block on a peer that does not read (default 10000).
MORVIX_MESSAGE5_API void SetSendTimeout(int milliseconds);

// ---- Counters of calls through this process's dispatcher instances

MORVIX_MESSAGE5_API uint64_t SendCount();
MORVIX_MESSAGE5_API uint64_t RefreshCount();
MORVIX_MESSAGE5_API void ResetCounters();

// The rendezvous folder this process uses (created and checked); empty when refused.
MORVIX_MESSAGE5_API std::string RendezvousDir();

// ---- Frames

// Every field of a frame, as it goes over the wire.
struct Frame {
  uint8_t kind = 1;  // 1 suite message, 2 plain message; anything else is malformed
  std::string type;
  std::string payload;
  std::string sourceId;
  std::string sourceAppId;
  std::string sourceVersion;
  std::string destinationId;
};

// The frame's bytes, with no check of size or content (so tests can make bad ones).
MORVIX_MESSAGE5_API std::string EncodeFrame(const Frame& frame);

// A connection to an endpoint's socket that writes whatever it is given.
class MORVIX_MESSAGE5_API RawConnection {
 public:
  explicit RawConnection(const std::string& endpointId);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Write(const std::string& bytes);
  // True once the node closed its side, within the time given.
  bool WaitClosed(int timeoutMillis);

 private:
  int fd_ = -1;
};

// ---- Extra peer nodes in this process

struct Received {
  bool suite = false;       // false for a plain message
  std::string type;         // as it arrived, prefix included
  std::string payload;
  api5::EndPoint source;    // INVALID_ENDPOINT when the sender did not prove it
  bool broadcast = false;   // sent without a destination
};

// A node of its own (own endpoint, own application id and version) that keeps what it
// receives for the test to take.
class MORVIX_MESSAGE5_API PeerNode {
 public:
  PeerNode(const std::string& appId, const std::string& appVersion);
  // Leaves at once: the entry goes, the threads end.
  ~PeerNode();
  PeerNode(const PeerNode&) = delete;
  PeerNode& operator=(const PeerNode&) = delete;

  bool Started() const;
  const std::string& Error() const;
  api5::EndPoint Self() const;

  std::vector<api5::EndPoint> EndPoints() const;
  // Asks for a rescan and waits for it; false when it did not finish in time.
  bool Refresh(int timeoutMillis);
  // Waits until an endpoint of the application id is listed.
  bool WaitForEndPoint(const std::string& appId, int timeoutMillis, api5::EndPoint* found);
  // Waits until no endpoint of the application id is listed.
  bool WaitForNoEndPoint(const std::string& appId, int timeoutMillis);

  // A suite message; the type is sent with SuiteMessage::TYPE_PREFIX in front.
  api5::MorvixMessageErrorCode Send(const api5::EndPoint& to, const std::string& type,
                                    const std::string& payload);
  // The same to every endpoint this node lists.
  api5::MorvixMessageErrorCode Broadcast(const std::string& type, const std::string& payload);
  // To the source of a message this node received.
  api5::MorvixMessageErrorCode Reply(const Received& to, const std::string& type,
                                     const std::string& payload);
  // A plain (not suite) message with the type as given.
  api5::MorvixMessageErrorCode SendPlain(const api5::EndPoint& to, const std::string& type);
  // Every field as given (unprefixed types, forged sources); an empty source id is filled
  // with this node's own, an empty destination id broadcasts.
  api5::MorvixMessageErrorCode SendFrame(const Frame& frame);
  // The bytes as they are, over a connection of their own.
  api5::MorvixMessageErrorCode SendRaw(const api5::EndPoint& to, const std::string& bytes);

  // The next message not yet taken, waiting up to the time given.
  bool WaitForMessage(int timeoutMillis, Received* message);
  size_t PendingMessages() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace testkit
}  // namespace morvix
}  // namespace varen
