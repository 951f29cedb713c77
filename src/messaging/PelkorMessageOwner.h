// What the messaging connection needs of the object that owns it (the manager). Kept apart
// from the manager so the messaging connection builds and is tested on its own.
#pragma once

#include <string>

namespace varen_pelkor {

// An incoming message that passed validation: a suite message whose type carried the prefix.
struct Pelkor_ReceivedMessage {
  std::string type;     // without the prefix, e.g. "sync.out.response.job.create"
  std::string payload;  // as it arrived; never to be logged without PayloadForLog
  // The sender as the transport proved it; all three empty when it could not be proved, so a
  // handler may trust sourceAppId when deciding whose messages it accepts.
  std::string sourceId;
  std::string sourceAppId;
  std::string sourceAppVersion;
};

class Pelkor_MessageOwner {
 public:
  virtual ~Pelkor_MessageOwner() = default;

  // The host's application id and the version it gave at connect (not the version key):
  // the process registers with the messaging library under these.
  virtual std::string GetAppId() const = 0;
  virtual std::string GetAppVersion() const = 0;
  // Whether the desktop file-sync service is marked running (kept by the peer heartbeat).
  // Called from any sending thread.
  virtual bool IsKestvaneRunning() = 0;
  virtual std::string GetVarenId() const = 0;
  // The sync-engine job folder; file events carry paths relative to it.
  virtual std::string GetDrumeFolder() const = 0;

  // Every validated incoming message, on the messaging library's delivery thread, one at a
  // time in arrival order. The receive dispatch (parsing and the hand-over to the handlers)
  // runs from here; it may send through the messaging connection. An exception it throws is
  // logged and the message dropped.
  virtual void OnMorvixMessage(const Pelkor_ReceivedMessage& message) = 0;
};

}  // namespace varen_pelkor
