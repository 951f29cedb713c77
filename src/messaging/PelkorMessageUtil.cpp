#include "PelkorMessageUtil.h"

#include <cstring>
#include <exception>

#include <boost/chrono/duration.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "PelkorMessage.h"
#include "PelkorMessageOwner.h"
#include "Pelkor_Logger.h"

namespace varen_pelkor {

using varen::morvix::api5::EndPoint;
using varen::morvix::api5::IGroupName;
using varen::morvix::api5::IMorvixController;
using varen::morvix::api5::IMorvixMessageDispatcher;
using varen::morvix::api5::MorvixControlErrorCode;
using varen::morvix::api5::MorvixMessage;
using varen::morvix::api5::MorvixMessageErrorCode;
using varen::morvix::api5::SuiteMessage;

namespace {

const int kInstanceTries = 100;
const int kReadyTries = 20;
const int kRefreshTries = 20;
const char kKevoAppId[] = "KEVO";

// The library's sized getters: ask for the size, fill a buffer of that size, keep the text
// up to its first NUL.
template <typename Object, typename SizeFn, typename GetFn>
std::string SizedText(const Object& object, SizeFn size, GetFn get) {
  const size_t n = (object.*size)();
  if (n == 0) {
    return std::string();
  }
  std::string buffer(n, '\0');
  (object.*get)(&buffer[0], n);
  buffer.resize(strnlen(buffer.c_str(), n));
  return buffer;
}

}  // namespace

Pelkor_MessageUtil::Pelkor_MessageUtil() = default;

Pelkor_MessageUtil::~Pelkor_MessageUtil() {
  try {
    if (m_dispatcher.load() != nullptr || m_controller.load() != nullptr) {
      UnregisterMorvix();
    }
  } catch (...) {
  }
}

std::string Pelkor_MessageUtil::GenerateUUID() {
  // A fresh generator draws from the system's cryptographic source each time.
  boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

// ---- text adapters ------------------------------------------------------------------------

std::string Pelkor_MessageUtil::GetMsgType(const MorvixMessage& message) {
  return SizedText(message, &MorvixMessage::GetTypeSize, &MorvixMessage::GetType);
}

std::string Pelkor_MessageUtil::GetMsgPayload(const SuiteMessage& message) {
  const size_t size = message.GetPayloadSize();
  if (size <= 1) {
    return std::string();
  }
  std::string buffer(size, '\0');
  message.GetPayload(&buffer[0], size);
  buffer.resize(size - 1);  // the terminating NUL
  return buffer;
}

std::string Pelkor_MessageUtil::GetEndPointAppId(const EndPoint& endPoint) {
  return SizedText(endPoint, &EndPoint::GetAppIdSize, &EndPoint::GetAppId);
}

std::string Pelkor_MessageUtil::GetEndPointAppVersion(const EndPoint& endPoint) {
  return SizedText(endPoint, &EndPoint::GetAppVersionSize, &EndPoint::GetAppVersion);
}

std::string Pelkor_MessageUtil::GetEndPointId(const EndPoint& endPoint) {
  return SizedText(endPoint, &EndPoint::GetIdSize, &EndPoint::GetId);
}

std::vector<EndPoint> Pelkor_MessageUtil::GetEndPointList() {
  std::vector<EndPoint> list;
  IMorvixMessageDispatcher* dispatcher = m_dispatcher.load();
  if (dispatcher == nullptr) {
    return list;
  }
  EndPoint* array = nullptr;
  size_t count = 0;
  if (dispatcher->GetEndPoints(&array, &count) == varen::morvix::api5::MORVIX_MESSAGE_SUCCESS &&
      array != nullptr && count != 0) {
    list.assign(array, array + count);
  }
  if (array != nullptr) {
    dispatcher->ReleaseEndPoints(array);
  }
  return list;
}

// ---- waits --------------------------------------------------------------------------------

void Pelkor_MessageUtil::milliSleep() {
  try {
    boost::this_thread::sleep_for(boost::chrono::milliseconds(m_timing.shortStepMs));
  } catch (const boost::thread_interrupted&) {
    throw;  // the thread is being stopped: waiting on would keep it from stopping
  } catch (...) {
    PELKOR_LOG_INFO("Morvix dispatcher creation milliSleep exception");
  }
}

bool Pelkor_MessageUtil::WaitForRefresh(IMorvixMessageDispatcher* dispatcher, int rounds,
                                        bool warnEachStep, int& retries) {
  for (retries = 0; retries < rounds; ++retries) {
    if (!dispatcher->IsRefreshingEndPoints()) {
      return true;
    }
    if (warnEachStep) {
      PELKOR_LOG_WARNING("Refreshing end point not finished...");
    }
    milliSleep();
  }
  return false;
}

// ---- registration -------------------------------------------------------------------------

Pelkor_Error Pelkor_MessageUtil::Init(Pelkor_MessageOwner* owner) {
  PELKOR_LOG_INFO("Init message utility +++");
  if (m_dispatcher.load() == nullptr) {
    // A registered connection keeps the owner it registered for.
    m_owner = owner;
  }
  PELKOR_LOG_INFO("Register morvix messages...");
  Pelkor_Error status = RegisterMorvixMessage();
  if (status < 0) {
    PELKOR_LOG_ERROR("RegisterMorvixMessage() failed, status is %d!", status);
    return status;
  }
  status = RegisterMorvixControl();
  if (status < 0) {
    PELKOR_LOG_ERROR("RegisterMorvixControl() failed, status is %d!", status);
    return status;
  }
  return Pelkor_Error_Success;
}

Pelkor_Error Pelkor_MessageUtil::RegisterMorvixMessage() {
  const Pelkor_Error failed = Pelkor_Error_MessagingRegistration;
  boost::lock_guard<boost::mutex> registration(m_registrationMutex);
  PELKOR_LOG_INFO("RegisterMorvixMessage +++");
  Pelkor_MessageOwner* owner = m_owner.load();
  if (owner == nullptr) {
    PELKOR_LOG_ERROR("Pelkor manager not found!");
    return failed;
  }
  if (m_dispatcher.load() != nullptr) {
    PELKOR_LOG_ERROR("Morvix instance already exist!");
    return failed;
  }

  // The configuration is process-wide: the first connection sets it, later ones must match.
  const std::string appId = owner->GetAppId();
  const std::string appVersion = owner->GetAppVersion();
  PELKOR_LOG_INFO("Get morvix config...");
  const char* configuredId = nullptr;
  const char* configuredVersion = nullptr;
  MorvixMessageErrorCode result = IMorvixMessageDispatcher::GetConfig(&configuredId,
                                                                      &configuredVersion);
  if (result == varen::morvix::api5::MORVIX_MESSAGE_NOT_CONFIGURED) {
    PELKOR_LOG_INFO("Set morvix config...");
    result = IMorvixMessageDispatcher::SetConfig(appId.c_str(), appVersion.c_str());
    if (result > varen::morvix::api5::MORVIX_MESSAGE_ALREADY_DONE) {
      PELKOR_LOG_ERROR("IMorvixMessageDispatcher::SetConfig() failed, status is %d!", result);
      return failed;
    }
  } else if (result == varen::morvix::api5::MORVIX_MESSAGE_SUCCESS) {
    const std::string id = configuredId != nullptr ? configuredId : "";
    const std::string version = configuredVersion != nullptr ? configuredVersion : "";
    if (id != appId || version != appVersion) {
      PELKOR_LOG_ERROR("morvix appId and appVersion( \"%s\", \"%s\" ) do not match mine( \"%s\", "
                       "\"%s\" )!",
                       id.c_str(), version.c_str(), appId.c_str(), appVersion.c_str());
      return failed;
    }
  } else {
    PELKOR_LOG_ERROR("IMorvixMessageDispatcher::GetConfig() failed, status is %d!", result);
    return failed;
  }

  PELKOR_LOG_INFO("Getting morvix dispatcher instance...");
  IMorvixMessageDispatcher* dispatcher = nullptr;
  for (int tries = 0; tries < kInstanceTries; ++tries) {
    result = IMorvixMessageDispatcher::GetInstance(&dispatcher);
    if (result == varen::morvix::api5::MORVIX_MESSAGE_SUCCESS && dispatcher != nullptr) {
      PELKOR_LOG_INFO("Morvix dispatcher instance is available, retry count is %d!", tries);
      break;
    }
    dispatcher = nullptr;
    if (result != varen::morvix::api5::MORVIX_MESSAGE_BROKER_BUSY) {
      PELKOR_LOG_ERROR("Morvix dispatcher creation failed, status is %d", result);
      return failed;
    }
    PELKOR_LOG_ERROR("IPC Broker update in progress, retry...");
    milliSleep();
  }
  if (dispatcher == nullptr) {
    PELKOR_LOG_INFO("Morvix dispatcher creation timeout!");
    return failed;
  }
  // Held from here on, whatever fails next: unregistration gives it back.
  m_dispatcher = dispatcher;

  PELKOR_LOG_INFO("Checking dispatcher state...");
  int readyRetries = 0;
  for (; readyRetries < kReadyTries && !dispatcher->IsReady(); ++readyRetries) {
    PELKOR_LOG_WARNING("Morvix dispatcher not ready, waiting...");
    milliSleep();
  }
  if (readyRetries == kReadyTries) {
    PELKOR_LOG_INFO("Morvix dispatcher not ready and timeout!");
    return failed;
  }
  PELKOR_LOG_INFO("Morvix dispatcher is ready, retry count is %d!", readyRetries);

  PELKOR_LOG_INFO("Refreshing morvix endpoint...");
  result = dispatcher->RegisterEndPointsCallback(&Pelkor_MessageUtil::RefreshEndPointsCallback,
                                                 this);
  if (result > varen::morvix::api5::MORVIX_MESSAGE_ALREADY_DONE) {
    // Without the callback the peer list would never be filled.
    PELKOR_LOG_ERROR("RegisterEndPointsCallback() failed, status is %d!", result);
    return failed;
  }
  dispatcher->RefreshEndPoints();
  int refreshRetries = 0;
  if (!WaitForRefresh(dispatcher, kRefreshTries, true, refreshRetries)) {
    PELKOR_LOG_INFO("Morvix endpoint not ready and timeout!");
    return failed;
  }
  PELKOR_LOG_INFO("Refreshing endpoint finished, retry count is %d!", refreshRetries);

  PELKOR_LOG_INFO("Add morvix msg listener...");
  result = dispatcher->AddListener(this);
  if (result <= varen::morvix::api5::MORVIX_MESSAGE_ALREADY_DONE) {
    result = dispatcher->StartListening(this);
  }
  if (result > varen::morvix::api5::MORVIX_MESSAGE_ALREADY_DONE) {
    // Registered but deaf: every answer of the peers would be lost.
    PELKOR_LOG_ERROR("Adding the morvix msg listener failed, status is %d!", result);
    return failed;
  }
  return Pelkor_Error_Success;
}

Pelkor_Error Pelkor_MessageUtil::RegisterMorvixControl() {
  const Pelkor_Error failed = Pelkor_Error_NoController;
  boost::lock_guard<boost::mutex> registration(m_registrationMutex);
  Pelkor_MessageOwner* owner = m_owner.load();
  if (owner == nullptr) {
    PELKOR_LOG_ERROR("Pelkor manager not found!");
    return failed;
  }
  if (m_controller.load() != nullptr) {
    return Pelkor_Error_Success;
  }
  MorvixControlErrorCode result = IMorvixController::GetConfig(nullptr, nullptr);
  if (result == varen::morvix::api5::MORVIX_CONTROL_NOT_CONFIGURED) {
    result = IMorvixController::SetConfig(IGroupName::XQ, owner->GetAppId().c_str());
    if (result > varen::morvix::api5::MORVIX_CONTROL_ALREADY_DONE) {
      PELKOR_LOG_ERROR("IMorvixController::SetConfig() failed, status is %d!", result);
      return failed;
    }
  } else if (result != varen::morvix::api5::MORVIX_CONTROL_SUCCESS) {
    PELKOR_LOG_ERROR("IMorvixController::GetConfig() failed, status is %d!", result);
    return failed;
  }
  IMorvixController* controller = nullptr;
  result = IMorvixController::GetInstance(&controller);
  if (result != varen::morvix::api5::MORVIX_CONTROL_SUCCESS || controller == nullptr) {
    PELKOR_LOG_ERROR("IMorvixController creation failed with error code %d", result);
    return failed;
  }
  m_controller = controller;
  return Pelkor_Error_Success;
}

Pelkor_Error Pelkor_MessageUtil::Terminate() {
  PELKOR_LOG_INFO("Enter +++");
  if (m_dispatcher.load() != nullptr || m_controller.load() != nullptr) {
    PELKOR_LOG_INFO("Terminate morvix...");
    UnregisterMorvix();
  }
  PELKOR_LOG_INFO("Done.");
  return Pelkor_Error_Success;
}

void Pelkor_MessageUtil::UnregisterMorvix() {
  boost::lock_guard<boost::mutex> registration(m_registrationMutex);
  // Cleared first: a sender that comes later finds no dispatcher; one that loaded the pointer
  // before gets errors from the released instance.
  IMorvixMessageDispatcher* dispatcher = m_dispatcher.exchange(nullptr);
  if (dispatcher != nullptr) {
    // These wait for a Receive or callback in flight, which may itself need
    // m_endPointsMutex (to find a peer, or to store the list): they run without it.
    dispatcher->StopListening(this);
    dispatcher->RemoveListener(this);
    dispatcher->UnregisterEndPointsCallback(&Pelkor_MessageUtil::RefreshEndPointsCallback, this);
    {
      boost::lock_guard<boost::mutex> lock(m_endPointsMutex);
      m_endPoints.clear();
    }
    IMorvixMessageDispatcher::ReleaseInstance(dispatcher);
  }
  IMorvixController* controller = m_controller.exchange(nullptr);
  if (controller != nullptr) {
    IMorvixController::ReleaseInstance(controller);
  }
}

// ---- endpoints and sending ----------------------------------------------------------------

EndPoint Pelkor_MessageUtil::FindEndPoint(const std::string& appId) {
  boost::lock_guard<boost::mutex> lock(m_endPointsMutex);
  for (const EndPoint& endPoint : m_endPoints) {
    if (GetEndPointAppId(endPoint) == appId) {
      EndPoint found;
      found.SetAppId(GetEndPointAppId(endPoint).c_str());
      found.SetAppVersion(GetEndPointAppVersion(endPoint).c_str());
      found.SetId(GetEndPointId(endPoint).c_str());
      return found;
    }
  }
  return EndPoint::INVALID_ENDPOINT;
}

void Pelkor_MessageUtil::RefreshEndPointsCallback(void* context) {
  PELKOR_LOG_INFO("RefreshEndPointsCallback +++");
  if (context == nullptr) {
    return;
  }
  Pelkor_MessageUtil* self = static_cast<Pelkor_MessageUtil*>(context);
  // Asked outside the lock: finders wait only for the swap.
  std::vector<EndPoint> list = self->GetEndPointList();
  {
    boost::lock_guard<boost::mutex> lock(self->m_endPointsMutex);
    self->m_endPoints.swap(list);
  }
  PELKOR_LOG_INFO("Got end point list...");
}

Pelkor_Error Pelkor_MessageUtil::SendMorvixMessage(const std::string& type,
                                                   const std::string& payload,
                                                   const std::string& destinationAppId) {
  const Pelkor_Error failed = Pelkor_Error_SendFailed;
  IMorvixMessageDispatcher* dispatcher = m_dispatcher.load();
  if (dispatcher == nullptr) {
    PELKOR_LOG_ERROR("Pelkor morvix not found!");
    return failed;
  }
  PELKOR_LOG_INFO("MsgType \"%s\", msgPayload \"%s\"", type.c_str(),
                  PayloadForLog(payload).c_str());

  SuiteMessage message((std::string(SuiteMessage::TYPE_PREFIX) + type).c_str());
  message.SetPayload(payload.c_str());

  EndPoint destination = FindEndPoint(destinationAppId);
  if (destination == EndPoint::INVALID_ENDPOINT && destinationAppId == kKevoAppId) {
    Pelkor_MessageOwner* owner = m_owner.load();
    if (owner != nullptr && !owner->IsKestvaneRunning()) {
      PELKOR_LOG_INFO("Kestvane is not running, just return.");
      return failed;
    }
  }
  if (destination == EndPoint::INVALID_ENDPOINT) {
    PELKOR_LOG_ERROR("Invalid endpoint, refresh endpoint...");
    dispatcher->RefreshEndPoints();
    int retries = 0;
    if (!WaitForRefresh(dispatcher, kRefreshTries, false, retries)) {
      PELKOR_LOG_ERROR("Morvix endpoint not ready!");
      return failed;
    }
    PELKOR_LOG_INFO("Refreshing endpoint finished, retry count is %d!", retries);
    destination = FindEndPoint(destinationAppId);
  }
  if (destination == EndPoint::INVALID_ENDPOINT) {
    PELKOR_LOG_ERROR("%s is not running", destinationAppId.c_str());
    return failed;
  }

  message.SetDestination(destination);
  message.SetSource(dispatcher->GetOwnEndPoint());
  PELKOR_LOG_INFO("Send the message to %s...", destinationAppId.c_str());
  const MorvixMessageErrorCode result = dispatcher->Send(message);
  if (result != varen::morvix::api5::MORVIX_MESSAGE_SUCCESS) {
    PELKOR_LOG_ERROR("Sending the message to %s failed, status is %d!", destinationAppId.c_str(),
                     result);
    return failed;
  }
  return Pelkor_Error_Success;
}

// ---- receiving ----------------------------------------------------------------------------

Pelkor_Error Pelkor_MessageUtil::ValidateMorvixMsg(const MorvixMessage& message,
                                                   std::string& type, std::string& payload) {
  const std::string fullType = GetMsgType(message);
  const size_t prefixLength = std::strlen(SuiteMessage::TYPE_PREFIX);
  if (fullType.compare(0, prefixLength, SuiteMessage::TYPE_PREFIX) != 0) {
    PELKOR_LOG_WARNING("Received morvix msg is not qualified: %s!", fullType.c_str());
    // A sender we cannot place: our view of the peers may be out of date.
    IMorvixMessageDispatcher* dispatcher = m_dispatcher.load();
    if (dispatcher != nullptr) {
      dispatcher->RefreshEndPoints();
    }
    return Pelkor_Error_UnknownType;
  }
  const SuiteMessage* suite = dynamic_cast<const SuiteMessage*>(&message);
  if (suite == nullptr) {
    PELKOR_LOG_INFO("Received Message is not a suite msg!");
    return Pelkor_Error_UnknownType;
  }
  type = fullType.substr(prefixLength);
  payload = GetMsgPayload(*suite);
  return Pelkor_Error_Success;
}

void Pelkor_MessageUtil::Receive(const MorvixMessage& message) {
  // Nothing may leave the library's delivery thread.
  try {
    PELKOR_LOG_INFO("Morvix msg received +++");
    Pelkor_ReceivedMessage received;
    const Pelkor_Error status = ValidateMorvixMsg(message, received.type, received.payload);
    if (status != Pelkor_Error_Success) {
      PELKOR_LOG_WARNING("ValidateMorvixMsg() failed, status is %d!", status);
      return;
    }
    PELKOR_LOG_INFO("Message of type\"%s\" received, payload  is %s!", received.type.c_str(),
                    PayloadForLog(received.payload).c_str());
    const EndPoint& source = static_cast<const SuiteMessage&>(message).GetSource();
    received.sourceId = GetEndPointId(source);
    received.sourceAppId = GetEndPointAppId(source);
    received.sourceAppVersion = GetEndPointAppVersion(source);
    Pelkor_MessageOwner* owner = m_owner.load();
    if (owner != nullptr) {
      owner->OnMorvixMessage(received);
    }
  } catch (const std::exception& e) {
    PELKOR_LOG_ERROR("Exception caught in message reception thread: %s", e.what());
  } catch (...) {
    PELKOR_LOG_ERROR("Exception caught in message reception thread: %s", "unknown exception");
  }
}

}  // namespace varen_pelkor
