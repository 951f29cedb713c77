// Authorisation of the user with the sync engine: the user GUID, the status request, the access
// grant and its answer, and the handling of a failed authorisation reported by the engine.
// Access tokens and identity profiles never reach a log line: payloads that carry them are
// logged through PayloadForLog.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <memory>

#include <boost/algorithm/string/predicate.hpp>

#include "PelkorHelper.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "Pelkor_ManagerDrumePayloads.h"
#include "ZIDLibClient.h"

namespace varen_pelkor {

namespace {
const char kKestvaneAppName[] = "kestvane";
const char kTypeGrant[] = "sync.in.request.auth.grant";
const char kTypeCanUpdate[] = "sync.in.notify.auth.canupdate";
const char kNameNotAvailable[] = "NameNotAvailable";
const char kEmptyProfile[] = "{}";
}  // namespace

std::string Pelkor_Manager::GetUserGuid() {
  boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
  return m_userGuid;
}

void Pelkor_Manager::SetUserGuid(const std::string& guid) {
  boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
  m_userGuid = guid;
}

int Pelkor_Manager::GetUserGUID() {
  if (!GetUserGuid().empty()) {
    return 0;
  }
  std::string guid;
  if (!LookUpUserGuid(guid)) {
    PELKOR_LOG_ERROR("fetchUserGUIDFromMailId() failed in GetUserGUID() ");
    return Pelkor_Error_AuthFailed;
  }
  // The GUID names the job folder: one that could leave the library's folder is no GUID.
  if (!PelkorHelper::IsSafeComponent(guid)) {
    PELKOR_LOG_ERROR("Refused user GUID \"%s\" from the identity library!", guid.c_str());
    return Pelkor_Error_AuthFailed;
  }
  boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
  m_userGuid = guid;
  return 0;
}

void Pelkor_Manager::SetUserAuthorized(bool authorized, bool answered) {
  boost::lock_guard<boost::mutex> lock(m_authMutex);
  m_authorized = authorized;
  m_authAnswered = answered;
}

bool Pelkor_Manager::IsUserAuthorized() {
  boost::lock_guard<boost::mutex> lock(m_authMutex);
  return m_authorized;
}

void Pelkor_Manager::SetAuthErrorCode(int code) {
  boost::lock_guard<boost::mutex> lock(m_authMutex);
  m_authErrorCode = code;
}

int Pelkor_Manager::GetAuthErrorCode() {
  boost::lock_guard<boost::mutex> lock(m_authMutex);
  return m_authErrorCode;
}

int Pelkor_Manager::SendUserAuthorization() {
  const std::string userGuid = GetUserGuid();
  if (m_accessTokenFromHost.empty() && !FetchIdentityToken(userGuid)) {
    PELKOR_LOG_ERROR("SendUserAuthorization() failed in fetchUserGUIDFromMailId()");
    return Pelkor_Error_NoAccessToken;
  }
  std::string name;
  std::string token;
  std::string profile;
  GetIdentityGrantValues(name, token, profile);
  if (!m_accessTokenFromHost.empty()) {
    token = m_accessTokenFromHost;
  }
  if (token.empty()) {
    // An answer without a token grants nothing; the engine would only refuse it.
    PELKOR_LOG_ERROR("SendUserAuthorization() failed, the identity answer holds no access token!");
    return Pelkor_Error_NoAccessToken;
  }
  if (name.empty()) {
    name = kNameNotAvailable;
  }
  if (profile.empty()) {
    profile = kEmptyProfile;
  }
  const std::string type = kTypeGrant;
  const std::string payload =
      DrumeGrantPayload(userGuid, name, m_varenId, token, Base64Encode(profile),
                        Pelkor_MessageUtil::GenerateUUID(), type);
  PELKOR_LOG_INFO("in SendUserAuthorization() payload %s ", PayloadForLog(payload).c_str());
  int status = SendDrumeRequest(type, payload);
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in SendUserAuthorization() , status is %d!",
                     type.c_str(), status);
    return status;
  }
  status = WaitforDrumeResponse(m_authMutex, m_authCondition, type, m_authAnswered,
                                kDrumeResponseSeconds);
  if (status < 0) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in SendUserAuthorization() for %s , status is %d!",
                     type.c_str(), status);
    return status;
  }
  boost::lock_guard<boost::mutex> lock(m_authMutex);
  if (!m_authorized) {
    // The answered flag may have been set by something other than a refused grant (a status
    // answer, a failure broadcast), which leaves no code: still a failure.
    return m_authErrorCode < 0 ? m_authErrorCode : Pelkor_Error_AuthFailed;
  }
  return 0;
}

void Pelkor_Manager::HandleAuthStatusMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleAuthStatusMsg +++");
  if (message.GetUserId() != GetUserGuid()) {
    return;  // another user's answer; the request waits on
  }
  {
    boost::lock_guard<boost::mutex> lock(m_jobMutex);
    m_authStatusAnswered = true;
  }
  if (message.GetStatus() != "success") {
    PELKOR_LOG_ERROR("Did not get a successful response for auth status request");
  } else if (message.GetAuthState() == "granted") {
    SetUserAuthorized(true, true);
    PELKOR_LOG_INFO("User is already authorized with Drume");
  } else {
    SetUserAuthorized(false, true);
  }
  WakeJobWaiters();
}

void Pelkor_Manager::HandleUserAuthorizationResponseMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleUserAuthorizationResponseMsg +++");
  {
    boost::lock_guard<boost::mutex> lock(m_authMutex);
    if (message.GetStatus() == "success") {
      m_authorized = true;
      m_authAnswered = true;
    } else {
      m_authorized = false;
      m_authAnswered = true;
      m_authErrorCode = message.GetStatus() == "too_many_users" ? Pelkor_Error_TooManyUsers
                                                                : Pelkor_Error_AuthFailed;
    }
  }
  m_authCondition.notify_all();
}

void Pelkor_Manager::notifyCanUpdate() {
  {
    boost::lock_guard<boost::mutex> lock(m_canUpdateMutex);
    m_canUpdate = true;
  }
  m_canUpdateCondition.notify_all();
  PELKOR_LOG_INFO("Received a do update auth from drume");
}

void Pelkor_Manager::ErrorOutWithAuthFail() {
  SetUserAuthorized(false, true);
  if (!IsSyncing()) {
    return;
  }
  NotifyError("User authurization has failed", Pelkor_Error_AuthFailed);
  int status = StopSync();
  if (status < 0) {
    PELKOR_LOG_ERROR("StopSync() failed, status is %d!", status);
  }
}

void Pelkor_Manager::HandleAuthFailedBroadcastMsg(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("HandleAuthFailedBroadcastMsg +++");
  if (message.GetUserId() != GetUserGuid()) {
    return;
  }
  if (!m_accessTokenFromHost.empty()) {
    // Only the host can give a new token: the failure is reported at once.
    ErrorOutWithAuthFail();
    return;
  }
  std::string guid;
  if (!LookUpUserGuid(guid) || !PelkorHelper::IsSafeComponent(guid)) {
    ErrorOutWithAuthFail();
    return;
  }
  {
    boost::lock_guard<boost::mutex> lock(m_userGuidMutex);
    m_userGuid = guid;
  }
  const std::string type = kTypeCanUpdate;
  int status = SendDrumeRequest(type, DrumeUserPayload(guid, message.GetRequestId(), type));
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in HandleAuthFailed() , status is %d!",
                     type.c_str(), status);
    ErrorOutWithAuthFail();
    return;
  }
  status = WaitforDrumeResponse(m_canUpdateMutex, m_canUpdateCondition, type, m_canUpdate,
                                kDrumeResponseSeconds);
  if (status == 0) {
    return;  // the update itself runs in HandleCanUpdateAuthResponse
  }
  bool stillStopped = false;
  {
    boost::unique_lock<boost::mutex> lock(m_stateMutex);
    if (m_jobMajorState != "stopped") {
      PELKOR_LOG_INFO("Waiting for can update failed but the job's major state is %s. Doing nothing.",
                      m_jobMajorState.c_str());
      return;
    }
    // A status with another major state wakes this wait; it lasts 20 steps at most.
    m_jobStateCondition.wait_for(
        lock, boost::chrono::milliseconds(m_timing.secondStepMs) * kDrumeResponseSeconds,
        [this] { return m_jobMajorState != "stopped"; });
    stillStopped = m_jobMajorState == "stopped";
  }
  if (stillStopped) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in HandleAuthFailed() for %s , status is %d!",
                     type.c_str(), status);
    ErrorOutWithAuthFail();
  }
}

void Pelkor_Manager::HandleCanUpdateAuthResponse(const Pelkor_Message& message) {
  if (message.GetUserId() != GetUserGuid()) {
    return;
  }
  notifyCanUpdate();
  int status = SendUserAuthorization();
  if (status < 0) {
    PELKOR_LOG_ERROR("SendUserAuthorization() failed in HandleCanUpdateAuthResponse(), status is %d!",
                     status);
  }
  bool stopped = false;
  {
    boost::unique_lock<boost::mutex> lock(m_stateMutex);
    m_jobStateCondition.wait_for(
        lock, boost::chrono::milliseconds(m_timing.secondStepMs) * kDrumeResponseSeconds,
        [this] { return m_jobMajorState != "stopped"; });
    stopped = m_jobMajorState == "stopped";
  }
  if (stopped) {
    ErrorOutWithAuthFail();
  }
}

// ---- the identity client --------------------------------------------------------------

int Pelkor_Manager::GetCommonZIDLibPath(std::string& path) {
  std::string servicePath;
  const int lookup = m_messageUtil == nullptr
                         ? static_cast<int>(Pelkor_Error_NoController)
                         : static_cast<int>(m_messageUtil->GetAppPath(kKestvaneAppName, servicePath));
  return ZIDLibClient::GetCommonZIDLibPath(lookup, servicePath, path);
}

int Pelkor_Manager::InitZIDLibClient() {
  std::string servicePath;
  const int lookup = m_messageUtil == nullptr
                         ? static_cast<int>(Pelkor_Error_NoController)
                         : static_cast<int>(m_messageUtil->GetAppPath(kKestvaneAppName, servicePath));
  // The client id, the scope and the secret of the configured identity environment (a
  // setting, never logged) are the client's own.
  std::unique_ptr<ZIDLibClient> client;
  int status = ZIDLibClient::CreateForManager(lookup, servicePath, m_timing, client);
  if (status < 0) {
    return status;
  }
  ReleaseZIDLibClient();
  m_zidClient = client.release();
  return 0;
}

void Pelkor_Manager::ReleaseZIDLibClient() {
  delete m_zidClient;
  m_zidClient = nullptr;
}

bool Pelkor_Manager::LookUpUserGuid(std::string& guid) {
  return m_zidClient != nullptr && m_zidClient->fetchUserGUIDFromMailId(m_varenId, guid);
}

bool Pelkor_Manager::FetchIdentityToken(const std::string& userGuid) {
  return m_zidClient != nullptr && m_zidClient->FetchAccessToken(userGuid);
}

void Pelkor_Manager::GetIdentityGrantValues(std::string& name, std::string& token,
                                            std::string& profile) {
  if (m_zidClient == nullptr) {
    name.clear();
    token.clear();
    profile.clear();
    return;
  }
  name = m_zidClient->GetDisplayName();
  token = m_zidClient->GetAccessToken();
  profile = m_zidClient->GetProfileJson();
}

}  // namespace varen_pelkor
