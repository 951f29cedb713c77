// What the messaging connection needs of the object that owns it (the manager), and what the
// receive dispatch and the file-event handlers hand their messages to. Kept apart from the
// manager, which lies above the messaging subsystem, so that messaging builds and is tested on
// its own.
#pragma once

#include <string>

namespace varen_pelkor {

class Pelkor_Message;
struct Pelkor_StoreKey;
struct Pelkor_SyncFile;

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

// The manager as the receive dispatch and the file-event handlers see it: its handlers of the
// peers' messages and the few of its fields those read. Everything here is called on the
// messaging library's delivery thread.
class Pelkor_MessageHandlers : public Pelkor_MessageOwner {
 public:
  // Plug-in messages are ignored in the Drume workflow.
  virtual bool IsDrumeWorkflow() const = 0;

  // ---- the plug-in's and the application manager's messages -----------------------------
  virtual int OnPluginOnline(const Pelkor_Message& message) = 0;
  virtual int OnPluginOffline() = 0;
  virtual void OnTaskSentOut(const Pelkor_Message& message) = 0;
  virtual void OnAskSyncStateResponse(const Pelkor_Message& message) = 0;
  virtual void OnEnableSyncResponse(const Pelkor_Message& message) = 0;

  // ---- the sync engine's messages -------------------------------------------------------
  virtual void HandleKevoShutdownMsg() = 0;
  virtual void HandleAuthStatusMsg(const Pelkor_Message& message) = 0;
  virtual void HandleCreateObserverResponseMsg(const Pelkor_Message& message) = 0;
  virtual void HandleUserAuthorizationResponseMsg(const Pelkor_Message& message) = 0;
  virtual void SetKestvaneRunning(bool running, bool syncOn) = 0;
  // The flags the job answers set on "success", and the wake-up of every job waiter.
  virtual void SetJobCreated(bool value) = 0;
  virtual void SetObserverDestroyed(bool value) = 0;
  virtual void SetJobEnabled(bool value) = 0;
  virtual void SetJobDisabled() = 0;
  virtual void SetJobDestroyed() = 0;
  virtual void SetJobRestarted(bool value) = 0;
  virtual void NotifyJobResponse() = 0;
  // Hands a message whose handler sends and waits itself to an auxiliary thread of that kind,
  // which works on its own copy; false when there are no auxiliary threads to take it.
  virtual bool RunInAuxThread(int kind, const Pelkor_Message& message) = 0;

  // ---- file events ----------------------------------------------------------------------
  virtual std::string GetCloudName() const = 0;
  virtual bool IsStoreOpened(const Pelkor_StoreKey& key) = 0;
  // The record's file in the cloud folder; empty when it has no place there.
  virtual std::string GetRemotePathForFile(const Pelkor_SyncFile& record) = 0;
  virtual int OnPPAddFileCompleted(const Pelkor_SyncFile& record) = 0;
  virtual int OnPPDeleteFileCompleted(const Pelkor_SyncFile& record) = 0;
  virtual int OnDrumeFileErrorNotification(const Pelkor_SyncFile& record,
                                           const std::string& errorType,
                                           const std::string& errorCode,
                                           const std::string& operation) = 0;
  virtual int OnLocalFileOverwritten(const Pelkor_SyncFile& record,
                                     const Pelkor_SyncFile& moveTarget) = 0;
  virtual int OnPluginAddFile(const Pelkor_SyncFile& record) = 0;
  virtual int OnPluginDeleteFile(const Pelkor_SyncFile& record) = 0;
  // A file utilities' code as the library's status, the way the manager maps it.
  virtual int MapFileUtilsError(int code) = 0;
};

}  // namespace varen_pelkor
