// Messaging between the applications of one user on one machine.
//
// Every process that takes a dispatcher instance runs one node: it is reachable at an endpoint
// (id, application id, application version) and sees the endpoints of the other processes.
// Texts are NUL-terminated byte strings; every size getter counts the terminating NUL.
//
// Threads: incoming messages reach IMorvixMessageListener::Receive on one library thread, in
// the order each sender sent them; endpoint callbacks run on another library thread.
#pragma once

#include <stddef.h>

#include <string>

#if defined(__GNUC__)
#define MORVIX_MESSAGE5_API __attribute__((visibility("default")))
#else
#define MORVIX_MESSAGE5_API
#endif

namespace varen {
namespace morvix {
namespace api5 {

enum MorvixMessageErrorCode {
  MORVIX_MESSAGE_SUCCESS = 0,
  // The request was already in effect (same configuration, listener already added).
  MORVIX_MESSAGE_ALREADY_DONE = 1,
  MORVIX_MESSAGE_NOT_CONFIGURED = 2,
  MORVIX_MESSAGE_INVALID_ARGUMENT = 3,
  // The node is being updated; try again shortly.
  MORVIX_MESSAGE_BROKER_BUSY = 4,
  // SetConfig with values other than those the process is already configured with.
  MORVIX_MESSAGE_CONFIG_MISMATCH = 5,
  // The rendezvous folder was refused or a socket could not be set up.
  MORVIX_MESSAGE_TRANSPORT_ERROR = 6,
  // The call came through an instance that was given back with ReleaseInstance.
  MORVIX_MESSAGE_INSTANCE_RELEASED = 7,
  // Listener or callback not registered here; destination not reachable.
  MORVIX_MESSAGE_NOT_FOUND = 8,
  MORVIX_MESSAGE_SEND_FAILED = 9,
  // The encoded message would exceed the 16 MiB frame limit.
  MORVIX_MESSAGE_TOO_LARGE = 10
};

class MORVIX_MESSAGE5_API EndPoint {
 public:
  // Equal to no reachable endpoint: all three texts empty. A default EndPoint equals it.
  static const EndPoint INVALID_ENDPOINT;

  EndPoint();
  EndPoint(const EndPoint& other);
  virtual ~EndPoint();
  EndPoint& operator=(const EndPoint& other);
  // Equal when id, application id and application version are all equal.
  bool operator==(const EndPoint& other) const;
  bool operator!=(const EndPoint& other) const;

  // Sizes include the terminating NUL. The getters copy at most size - 1 bytes, always
  // terminate the buffer, and return false when the text did not fit (or buffer is null).
  size_t GetIdSize() const;
  size_t GetAppIdSize() const;
  size_t GetAppVersionSize() const;
  bool GetId(char* buffer, size_t size) const;
  bool GetAppId(char* buffer, size_t size) const;
  bool GetAppVersion(char* buffer, size_t size) const;

  // A null text is taken as empty.
  void SetId(const char* id);
  void SetAppId(const char* appId);
  void SetAppVersion(const char* appVersion);

 private:
  std::string id_;
  std::string appId_;
  std::string appVersion_;
};

// A message as it arrives. Messages that are not SuiteMessages carry only a type.
class MORVIX_MESSAGE5_API MorvixMessage {
 public:
  explicit MorvixMessage(const char* type);
  MorvixMessage(const MorvixMessage& other);
  MorvixMessage& operator=(const MorvixMessage& other);
  virtual ~MorvixMessage();

  size_t GetTypeSize() const;
  bool GetType(char* buffer, size_t size) const;

 private:
  std::string type_;
};

// The message the applications of the suite exchange: a type, a text payload, a source and a
// destination. Tell it apart from a plain MorvixMessage with dynamic_cast.
//
// Destination: an endpoint taken from the endpoint list (only its id is used for routing). A
// destination equal to EndPoint::INVALID_ENDPOINT (the default) makes Send a broadcast: the
// message goes to every endpoint in the sender's list, never back to the sender itself.
//
// Source: on arrival it is the sending process's endpoint; a source the sending process does
// not own (or none) arrives as EndPoint::INVALID_ENDPOINT, so a receiver may trust its
// application id. On sending, an unset source is filled with the sender's own endpoint.
class MORVIX_MESSAGE5_API SuiteMessage : public MorvixMessage {
 public:
  // Put in front of every type sent, expected in front of every type received.
  static constexpr const char TYPE_PREFIX[] = "vrn.suite.";

  explicit SuiteMessage(const char* type);
  SuiteMessage(const SuiteMessage& other);
  SuiteMessage& operator=(const SuiteMessage& other);
  ~SuiteMessage() override;

  void SetSource(const EndPoint& source);
  void SetDestination(const EndPoint& destination);
  void SetPayload(const char* payload);

  size_t GetPayloadSize() const;
  bool GetPayload(char* buffer, size_t size) const;
  const EndPoint& GetSource() const;
  const EndPoint& GetDestination() const;

 private:
  std::string payload_;
  EndPoint source_;
  EndPoint destination_;
};

class MORVIX_MESSAGE5_API IMorvixMessageListener {
 public:
  IMorvixMessageListener();
  // Called on the library's delivery thread for every message to this process while the
  // listener is listening. The message is valid only during the call.
  virtual void Receive(const MorvixMessage& message) = 0;
  virtual ~IMorvixMessageListener();

 private:
  IMorvixMessageListener(const IMorvixMessageListener&) = delete;
  IMorvixMessageListener& operator=(const IMorvixMessageListener&) = delete;
};

// Called with its context on the library's refresh thread after the endpoint list changed and
// after every requested refresh.
typedef void (*EndPointsCallback)(void* context);

class MORVIX_MESSAGE5_API IMorvixMessageDispatcher {
 public:
  // The process-wide configuration. GetConfig: SUCCESS with both pointers set to texts that
  // stay valid for the life of the process, or NOT_CONFIGURED. SetConfig: SUCCESS, or
  // ALREADY_DONE when the same values are already set; CONFIG_MISMATCH for other values once
  // configured; INVALID_ARGUMENT for an empty application id or texts with line breaks.
  static MorvixMessageErrorCode GetConfig(const char** appId, const char** appVersion);
  static MorvixMessageErrorCode SetConfig(const char* appId, const char* appVersion);

  // Every instance is a handle on this process's node; the node starts with the first
  // instance and leaves when the last one is given back. NOT_CONFIGURED before SetConfig,
  // BROKER_BUSY to be retried, TRANSPORT_ERROR when the node cannot be set up.
  static MorvixMessageErrorCode GetInstance(IMorvixMessageDispatcher** instance);
  // Removes what the instance registered (waiting for calls in flight, except on the calling
  // library thread itself). The instance's memory stays valid; every later call through it
  // fails with INSTANCE_RELEASED.
  static MorvixMessageErrorCode ReleaseInstance(IMorvixMessageDispatcher* instance);

  // SUCCESS once the message was handed to the destination's socket (to every endpoint for a
  // broadcast, SUCCESS also when there is none); NOT_FOUND when the destination does not
  // listen; SEND_FAILED; TOO_LARGE; INVALID_ARGUMENT for an empty type.
  virtual MorvixMessageErrorCode Send(const SuiteMessage& message) = 0;
  // Listeners are called in the order they were added. AddListener of a listener already
  // added gives ALREADY_DONE.
  virtual MorvixMessageErrorCode AddListener(IMorvixMessageListener* listener) = 0;
  // Returns when no Receive of this listener is in flight (unless called from inside it).
  virtual MorvixMessageErrorCode RemoveListener(IMorvixMessageListener* listener) = 0;
  virtual MorvixMessageErrorCode StartListening(IMorvixMessageListener* listener) = 0;
  // Returns when no Receive of this listener is in flight (unless called from inside it).
  virtual MorvixMessageErrorCode StopListening(IMorvixMessageListener* listener) = 0;
  virtual MorvixMessageErrorCode RegisterEndPointsCallback(EndPointsCallback callback,
                                                           void* context) = 0;
  // Returns when no call of this callback is in flight (unless called from inside it).
  virtual MorvixMessageErrorCode UnregisterEndPointsCallback(EndPointsCallback callback,
                                                             void* context) = 0;
  // IsRefreshingEndPoints is true from before RefreshEndPoints returns until the rescan is
  // done and the endpoint callbacks have run.
  virtual MorvixMessageErrorCode RefreshEndPoints() = 0;
  virtual bool IsRefreshingEndPoints() = 0;
  virtual EndPoint GetOwnEndPoint() = 0;
  virtual bool IsReady() = 0;
  // The other processes' endpoints as of the last scan, sorted by id. The array (null when
  // the count is 0) is given back with ReleaseEndPoints.
  virtual MorvixMessageErrorCode GetEndPoints(EndPoint** endPoints, size_t* count) = 0;
  virtual void ReleaseEndPoints(EndPoint* endPoints) = 0;

 protected:
  IMorvixMessageDispatcher();
  virtual ~IMorvixMessageDispatcher();

 private:
  IMorvixMessageDispatcher(const IMorvixMessageDispatcher&) = delete;
  IMorvixMessageDispatcher& operator=(const IMorvixMessageDispatcher&) = delete;
};

}  // namespace api5
}  // namespace morvix
}  // namespace varen
