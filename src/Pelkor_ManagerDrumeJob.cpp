// The requests to the sync engine: payload templates, the send-and-wait pattern and the bounded
// wait for an answer.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <initializer_list>

#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/replace.hpp>

#include "PelkorHelper.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_ManagerDrumePayloads.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {

const char kKevoAppId[] = "KEVO";
const char kZeroCloudId[] = "00000000-0000-0000-0000-000000000000";

// Payload templates: "%s" placeholders filled in order with XML-escaped values. The TABs and
// the runs of three spaces are part of the wire form.
const char kJobTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>%s</userid>\t<job>%s</job>"
    "\t<requestid>%s</requestid>\t<type>%s</type>\t<cloudid>%s</cloudid></message>";
const char kUserTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>%s</userid>"
    "\t<requestid>%s</requestid>\t<type>%s</type></message>";
const char kGrantTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>%s</userid>\t<name>%s</name>"
    "\t<email>%s</email>\t<accesstoken>%s</accesstoken>\t<zidprofile>%s</zidprofile>"
    "\t<requestid>%s</requestid>\t<type>%s</type></message>";
const char kJobCreateTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>%s</userid>\t<job>%s</job>"
    "\t<localpath>%s</localpath>\t<remotepath>%s</remotepath>"
    "   <renameonconflict>%s</renameonconflict>   <archiveondelete>%s</archiveondelete>"
    "\t<requestid>%s</requestid>\t<persistencepolicy>%s</persistencepolicy>\t<type>%s</type>"
    "\t<cloudid>%s</cloudid></message>";
const char kObserverCreateTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<filteruserid>%s</filteruserid>"
    "\t<filterjob>%s</filterjob>\t<requestid>%s</requestid>"
    "\t<observe type=\"sync.out.notify.job.fileevent\" event.stage=\"after\""
    " event.path-prefix=\"%s\"/>\t<observe type=\"sync.out.notify.job.status\"/>"
    "\t<type>%s</type>\t<filtercloudid>%s</filtercloudid></message>";
const char kObserverDestroyTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<requestid>%s</requestid>"
    "\t<observerid>%s</observerid>\t<type>%s</type></message>";
const char kRestartTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>%s</userid>"
    "\t<cloudid>%s</cloudid>\t<job>%s</job>\t<action>%s</action>\t<requestid>%s</requestid>"
    "   <type>%s</type></message>";
const char kPingTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<requestid>%s</requestid>"
    "\t<type>%s</type></message>";

const char kTypeJobStatus[] = "sync.in.request.job.getstatus";
const char kTypeAuthStatus[] = "sync.in.request.auth.getstatus";
const char kTypeJobCreate[] = "sync.in.request.job.create";
const char kTypeJobEnable[] = "sync.in.request.job.enable";
const char kTypeObserverCreate[] = "sync.in.request.observer.create";
const char kTypeObserverDestroy[] = "sync.in.request.observer.destroy";
const char kTypeJobRestart[] = "sync.in.request.job.restart";
const char kTypePing[] = "sync.in.request.app.ping";

}  // namespace

std::string DrumeXmlEscape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string FillDrumeTemplate(const char* text, std::initializer_list<std::string> values) {
  std::string out;
  auto value = values.begin();
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (value != values.end()) {
        out += DrumeXmlEscape(*value);
        ++value;
      }
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string DrumeUserPayload(const std::string& userGuid, const std::string& requestId,
                             const std::string& type) {
  return FillDrumeTemplate(kUserTemplate, {userGuid, requestId, type});
}

std::string DrumeGrantPayload(const std::string& userGuid, const std::string& name,
                              const std::string& email, const std::string& token,
                              const std::string& profile, const std::string& requestId,
                              const std::string& type) {
  return FillDrumeTemplate(kGrantTemplate,
                           {userGuid, name, email, token, profile, requestId, type});
}

// ---- the common parts ---------------------------------------------------------------------

int Pelkor_Manager::SendDrumeRequest(const std::string& type, const std::string& payload) {
  if (m_messageUtil == nullptr) {
    // Reporting success here would make every caller wait for an answer that cannot come.
    PELKOR_LOG_ERROR("No messaging connection, %s cannot be sent!", type.c_str());
    return Pelkor_Error_SendFailed;
  }
  return m_messageUtil->SendMorvixMessage(type, payload, kKevoAppId);
}

std::string Pelkor_Manager::JobPayload(const std::string& type) {
  return FillDrumeTemplate(kJobTemplate, {GetUserGuid(), GetJobName(),
                                          Pelkor_MessageUtil::GenerateUUID(), type,
                                          kZeroCloudId});
}

void Pelkor_Manager::WakeJobWaiters() {
  // Taking the lock orders the wake-up after a waiter's test of its flag.
  { boost::lock_guard<boost::mutex> lock(m_jobMutex); }
  m_jobResponseCondition.notify_all();
}

int Pelkor_Manager::WaitforDrumeResponse(boost::mutex& mutex,
                                         boost::condition_variable& condition,
                                         const std::string& label, const bool& flag,
                                         unsigned seconds) {
  PELKOR_LOG_INFO("Waiting for response from Drume on %s for %d seconds...", label.c_str(),
                  static_cast<int>(seconds));
  const boost::chrono::milliseconds step(m_timing.secondStepMs);
  bool caught = false;
  bool set = false;
  bool timedOut = false;
  {
    boost::unique_lock<boost::mutex> lock(mutex);
    // A deadline, not a count of wake-ups: all job requests share one condition, so other
    // answers may wake this waiter many times before its own answer comes.
    const boost::chrono::steady_clock::time_point deadline =
        boost::chrono::steady_clock::now() + step * seconds;
    try {
      while (!flag) {
        const boost::chrono::steady_clock::time_point now = boost::chrono::steady_clock::now();
        if (now >= deadline) {
          timedOut = true;
          break;
        }
        const boost::chrono::steady_clock::time_point stepEnd =
            (deadline - now > step) ? now + step : deadline;
        condition.wait_until(lock, stepEnd);
      }
    } catch (const boost::thread_interrupted&) {
      throw;
    } catch (const std::exception& e) {
      PELKOR_LOG_ERROR(
          "Exception caught during waiting for response from Drume, failed status: %s.",
          e.what());
      caught = true;
    }
    set = flag;
  }
  if (set) {
    return Pelkor_Error_Success;
  }
  if (timedOut && !caught) {
    PELKOR_LOG_INFO("Timed out while waiting for message from Drume on %s", label.c_str());
  }
  return Pelkor_Error_Exception;
}

// ---- the requests -------------------------------------------------------------------------

int Pelkor_Manager::CheckJobStatus() {
  PELKOR_LOG_INFO("CheckJobStatus +++ !");
  const std::string type = kTypeJobStatus;
  int status = SendDrumeRequest(type, JobPayload(type));
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in CheckJobStatus() , status is %d!",
                     type.c_str(), status);
    return status;
  }
  status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_jobStatusAnswered,
                                kDrumeResponseSeconds);
  if (status < 0) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in CheckJobStatus() for %s, status is %d!",
                     type.c_str(), status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::CheckAuthStatusFromDrume() {
  PELKOR_LOG_INFO("CheckAuthStatusFromDrume +++ !");
  const std::string type = kTypeAuthStatus;
  int status = SendDrumeRequest(
      type, DrumeUserPayload(GetUserGuid(), Pelkor_MessageUtil::GenerateUUID(), type));
  if (status < 0) {
    PELKOR_LOG_ERROR(
        "SendMorvixMessage() failed for %s in CheckAuthStatusFromDrume() , status is %d!",
        type.c_str(), status);
    return status;
  }
  status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_authStatusAnswered,
                                kDrumeResponseSeconds);
  if (status < 0) {
    PELKOR_LOG_ERROR(
        "WaitforDrumeResponse() failed in CheckAuthStatusFromDrume() for %s, status is %d!",
        type.c_str(), status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::ConfigureJob() {
  const std::string jobName = GetJobName();
  if (IsJobCreated()) {
    PELKOR_LOG_INFO("Drume Job %s already exists !! not sending ConfigureJob morvix !!!",
                    jobName.c_str());
    return 0;
  }
  const std::string type = kTypeJobCreate;
  std::string payload = FillDrumeTemplate(
      kJobCreateTemplate, {GetUserGuid(), jobName, GetDrumeFolder(), GetJobRemotePath(), "false",
                           "false", Pelkor_MessageUtil::GenerateUUID(), "ethereal", type,
                           kZeroCloudId});
  int status = SendDrumeRequest(type, payload);
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in ConfigureJob() , status is %d!",
                     type.c_str(), status);
    return status;
  }
  status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_jobCreated,
                                kDrumeResponseSeconds);
  if (status < 0) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in ConfigureJob() for %s , status is %d!",
                     type.c_str(), status);
    return status;
  }
  SetNewJobConfigured(true);
  return 0;
}

int Pelkor_Manager::EnableJob() {
  const std::string jobName = GetJobName();
  {
    // Tested and set in one hold: the set-up and a "disabled" status may both get here.
    boost::lock_guard<boost::mutex> lock(m_jobMutex);
    if (m_jobEnabled) {
      PELKOR_LOG_INFO("Drume Job %s already enabled !! not sending EnableJob morvix !!!",
                      jobName.c_str());
      return 0;
    }
    if (m_waitingForJobEnable) {
      PELKOR_LOG_INFO(
          "Already waiting for a pending Enable Job response ! not sending EnableJob morvix !!!");
      return 0;
    }
    m_waitingForJobEnable = true;
  }
  PELKOR_LOG_INFO("Request for EnableJob will be sent ,setting the WaitingJobEnableResponse ...");
  const std::string type = kTypeJobEnable;
  int status = SendDrumeRequest(type, JobPayload(type));
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in EnableJob() , status is %d!",
                     type.c_str(), status);
  } else {
    status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_jobEnabled,
                                  kDrumeResponseSeconds);
    if (status < 0) {
      PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in EnableJob() for %s , status is %d!",
                       type.c_str(), status);
    }
  }
  {
    // Cleared whatever the outcome: a request that failed is no longer outstanding, and a
    // later enable must be sent rather than reported done.
    boost::lock_guard<boost::mutex> lock(m_jobMutex);
    m_waitingForJobEnable = false;
  }
  if (status < 0) {
    return status;
  }
  PELKOR_LOG_INFO("Response for EnableJob got , unsetting the WaitingJobEnableResponse ...");
  return 0;
}

int Pelkor_Manager::CreateJobObserver(Pelkor_Store* store) {
  if (store == nullptr) {
    return Pelkor_Error_InvalidInput;
  }
  // One observer request at a time: create and destroy answers share their flags.
  boost::lock_guard<boost::mutex> requestLock(m_observerRequestMutex);
  Pelkor_StoreKey key;
  bool hasObserver = false;
  {
    boost::lock_guard<boost::mutex> lock(m_storeListMutex);
    if (!IsListedUnlocked(store)) {
      PELKOR_LOG_WARNING("Store %p is not open, no observer is created!",
                         static_cast<void*>(store));
      return Pelkor_Error_NotFound;
    }
    key = store->key;
    hasObserver = !store->observerId.empty();
  }
  const std::string folder = GetStorePath(key);
  if (hasObserver) {
    PELKOR_LOG_INFO("Observer already created ! for storepath -%s", folder.c_str());
    return 0;
  }
  if (folder.empty()) {
    return Pelkor_Error_PathUnknown;
  }
  SetObserverCreated(false);
  const std::string component = std::string(kPathSeparator) + "AppSettings" + kPathSeparator;
  boost::iterator_range<std::string::const_iterator> found =
      boost::algorithm::ifind_first(folder, component);
  if (found.empty()) {
    PELKOR_LOG_ERROR("Input path passed-%s in CreateJobObserver is incorrect", folder.c_str());
    return Pelkor_Error_PathUnknown;
  }
  std::string prefix(found.begin(), folder.end());
  boost::algorithm::replace_all(prefix, std::string(kPathSeparator), "/");

  const std::string type = kTypeObserverCreate;
  const std::string requestId = Pelkor_MessageUtil::GenerateUUID();
  std::string payload = FillDrumeTemplate(
      kObserverCreateTemplate, {GetUserGuid(), GetJobName(), requestId, prefix, type,
                                kZeroCloudId});
  // Recorded before the send: the answer may arrive before the send returns.
  SetPendingObserver(requestId, store);
  int status = SendDrumeRequest(type, payload);
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in CreateJobObserver() , status is %d!",
                     type.c_str(), status);
    ClearPendingObserver();
    return status;
  }
  status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_observerCreated,
                                kDrumeResponseSeconds);
  if (status < 0) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in CreateJobObserver() for %s , status is %d!",
                     type.c_str(), status);
    ClearPendingObserver();
    return status;
  }
  bool stored = false;
  {
    boost::lock_guard<boost::mutex> lock(m_storeListMutex);
    stored = IsListedUnlocked(store) && !store->observerId.empty();
  }
  if (!stored) {
    // The flag was set by an answer that gave this store no observer (an empty id, or the
    // late answer to an earlier request): the store has none.
    PELKOR_LOG_ERROR("No observer id was stored for storepath -%s !", folder.c_str());
    ClearPendingObserver();
    return Pelkor_Error_Exception;
  }
  return 0;
}

int Pelkor_Manager::DestroyJobObserver(const std::string& observerId) {
  PELKOR_LOG_INFO("DestroyJobObserver +++");
  boost::lock_guard<boost::mutex> requestLock(m_observerRequestMutex);
  SetObserverDestroyed(false);
  const std::string type = kTypeObserverDestroy;
  std::string payload = FillDrumeTemplate(
      kObserverDestroyTemplate, {Pelkor_MessageUtil::GenerateUUID(), observerId, type});
  int status = SendDrumeRequest(type, payload);
  if (status < 0) {
    PELKOR_LOG_ERROR(
        "SendMorvixMessage() failed for %s in DestroyJobObservers() , status is %d! , payload is %s",
        type.c_str(), status, PayloadForLog(payload).c_str());
    return status;
  }
  status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_observerDestroyed,
                                kDrumeResponseSeconds);
  if (status < 0) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in DestroyJobObservers() for %s , status is %d!",
                     type.c_str(), status);
    return status;
  }
  PELKOR_LOG_INFO("Destruction of Observer %s was completed ! ...", observerId.c_str());
  return 0;
}

int Pelkor_Manager::RestartJob(std::string action) {
  PELKOR_LOG_INFO("RestartJob +++");
  if (action != "refreshjournal" && action != "restoreFiles" && action != "recommence") {
    PELKOR_LOG_INFO("Invalid Action param - %s in RestartJob()", action.c_str());
    return Pelkor_Error_UnknownRestartAction;
  }
  const std::string jobName = GetJobName();
  // Cleared before each request: a late answer to an earlier one must neither stand for this
  // request's answer nor make later restarts look done without being sent.
  SetJobRestarted(false);
  const std::string type = kTypeJobRestart;
  std::string payload = FillDrumeTemplate(
      kRestartTemplate, {GetUserGuid(), kZeroCloudId, jobName, action,
                         Pelkor_MessageUtil::GenerateUUID(), type});
  int status = SendDrumeRequest(type, payload);
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in RestartJob() , status is %d!",
                     type.c_str(), status);
    return status;
  }
  status = WaitforDrumeResponse(m_jobMutex, m_jobResponseCondition, type, m_jobRestarted,
                                kDrumeResponseSeconds);
  if (status < 0) {
    PELKOR_LOG_ERROR("WaitforDrumeResponse() failed in RestartJob() for %s , status is %d!",
                     type.c_str(), status);
    return status;
  }
  SetJobRestarted(false);
  PELKOR_LOG_INFO("Drume Job %s restarted !! ", jobName.c_str());
  return 0;
}

int Pelkor_Manager::SendAppPing() {
  const std::string type = kTypePing;
  int status = SendDrumeRequest(
      type, FillDrumeTemplate(kPingTemplate, {Pelkor_MessageUtil::GenerateUUID(), type}));
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed for %s in SendAppPing() , status is %d!",
                     type.c_str(), status);
    return status;
  }
  return 0;
}

}  // namespace varen_pelkor
