// The handshake with the sync service's plug-in and the application manager: account match,
// announcements and questions, the handlers of their messages, the wait for the service, and
// switching file sync on.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <boost/chrono/duration.hpp>

#include "PelkorHelper.h"
#include "PelkorMessage.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "pelkor_os/Os.h"

namespace varen_pelkor {

namespace {

// The two peer addresses for SendToPeer. Announcements, the task request and the sync-state
// question go to kKevo, and only the request to enable sync goes to kRuvo.
const char kKevo[] = "KEVO";
const char kRuvo[] = "Ruvo";
const char kAppManagerName[] = "lanvire";
const char kAppManagerArgs[] = "--appletID=HomePanel_BL --appletVersion=1.0";
// Wait lengths are counted in steps of m_timing.secondStepMs, not in fixed seconds. With a step of
// 1000 ms the three limits come to 20, 10 and 15 seconds, and a shorter step shrinks them all
// together.
const int kOnlineWaitSteps = 20;
const int kSyncStateWaitSteps = 10;
const int kEnableSyncWaitSteps = 15;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The cloud folder comes from another process and every store folder is built below it: it
// must be an absolute path as this system takes it (the OS layer decides; a drive or UNC form
// would be resolved against the working folder here) whose components are plain names, so it
// cannot climb out through "." or "..". Trailing separators are allowed.
bool IsAcceptableCloudFolder(const std::string& path) {
  if (!varen_os::IsAbsoluteNativePath(path)) {
    return false;
  }
  // Dropping the first character makes the path relative, and the loop then removes trailing
  // separators, so "/home/u/Cloud//" is checked as "home/u/Cloud". substr(1) relies on the
  // absolute-path test above having turned away the empty string, for which it would throw.
  std::string rest = path.substr(1);
  while (!rest.empty() && IsSeparator(rest.back())) {
    rest.pop_back();
  }
  return PelkorHelper::IsSafeRelativePath(rest);
}

}  // namespace

// ---- account ids --------------------------------------------------------------------------

void Pelkor_Manager::SetKestvaneVarenId(const std::string& varenId) {
  // The plug-in's id and the match result change under one lock, so no reader sees a new id with
  // an old result. An empty own id never matches, not even an empty plug-in id, so passing an
  // empty string here always clears the match.
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  m_pluginVarenId = varenId;
  m_idsMatch = !m_varenId.empty() && m_pluginVarenId == m_varenId;
}

std::string Pelkor_Manager::GetKestvaneVarenId() {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  return m_pluginVarenId;
}

bool Pelkor_Manager::IsVarenIdMatched() {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  return m_idsMatch;
}

// ---- small state accessors ----------------------------------------------------------------

bool Pelkor_Manager::IsSyncOn() {
  // m_onlineMutex guards the sync flag and the tasks-sent flag, and it is also the mutex
  // WaitForKestvaneOnline waits on. That wait gives it up while blocked, so these accessors can
  // still get in.
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  return m_syncOn;
}

void Pelkor_Manager::SetSyncOn(bool syncOn) {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  m_syncOn = syncOn;
}

void Pelkor_Manager::NotifySyncStateResponse() {
  // The flag is set under the mutex that WaitForAnswer holds while testing it. Without that, the
  // notification could fall between the waiter's test and its wait and be lost.
  boost::lock_guard<boost::mutex> lock(m_syncStateAnswerMutex);
  m_syncStateAnswered = true;
  m_syncStateAnswerCondition.notify_all();
}

// The receive thread sets it, the download leg clears and reads it.
bool Pelkor_Manager::IsTasksSentOut() {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  return m_tasksSentOut;
}

void Pelkor_Manager::SetTasksSentOut(bool sent) {
  boost::lock_guard<boost::mutex> lock(m_onlineMutex);
  m_tasksSentOut = sent;
}

// ---- senders ------------------------------------------------------------------------------

int Pelkor_Manager::SendToPeer(const Pelkor_Message& message, const char* destination) {
  // Hands the message to the messaging controller and returns its status unchanged. A negative
  // value means failure, which is logged here, so callers need to log only what they can add.
  // Without a controller nothing is sent and the preset error comes back.
  int status = Pelkor_Error_SendFailed;
  if (m_messageUtil == nullptr) {
    PELKOR_LOG_ERROR("Pelkor morvix not found!");
  } else {
    status = m_messageUtil->SendMorvixMessage(Pelkor_Message::TypeToString(message.type),
                                              message.ToXml(), destination);
  }
  if (status < 0) {
    PELKOR_LOG_ERROR("SendMorvixMessage() failed, status is %d!", status);
  }
  return status;
}

Pelkor_Message Pelkor_Manager::NewPeerMessage(int category, int type) {
  // Each message gets a fresh UUID and carries this side's account id, the value a receiver needs
  // for an account match like the one in SetKestvaneVarenId.
  return Pelkor_Message(category, type, Pelkor_MessageUtil::GenerateUUID(), GetVarenId());
}

// Tells the plug-in which stores are open here. Returns 0 both after a successful send and when a
// known plug-in id belongs to another account, so 0 does not prove that a message went out.
int Pelkor_Manager::AnnouncePPOnline() {
  PELKOR_LOG_INFO("AnnouncePPOnline +++");
  {
    boost::lock_guard<boost::mutex> lock(m_syncMutex);
    // Only a known, different id blocks the announcement. While no id has been received it goes
    // out anyway, because this message may be the first contact. The block ends before the send,
    // so m_syncMutex is not held across it.
    if (!m_pluginVarenId.empty() && !m_idsMatch) {
      PELKOR_LOG_WARNING("Varen Id( \"%s\" ) of Kestvane doesn't match my Varen Id( \"%s\" ), do not announce PPOnline!",
                         m_pluginVarenId.c_str(), m_varenId.c_str());
      return 0;
    }
  }
  // One announcement at a time, so the last one sent carries the latest store list; the
  // store-list lock itself is held only for the snapshot (the receive thread needs it).
  boost::lock_guard<boost::mutex> announce(m_announceMutex);
  Pelkor_Message message = NewPeerMessage(Pelkor_MessageCategory_Push, Pelkor_MessageType_PPOnline);
  for (const Pelkor_StoreKey& key : GetOpenStoreKeys()) {
    message.AddStore(key);
  }
  message.AddContent("plugin_online", IsKestvaneRunning() ? "true" : "false");
  PELKOR_LOG_INFO("PP is ( %s, %s )...", m_appId.c_str(), m_appVersion.c_str());
  const int status = SendToPeer(message, kKevo);
  if (status < 0) {
    PELKOR_LOG_ERROR("Failed to Send PPOnline morvix msg for PP( %s, %s ), status is %d!",
                     m_appId.c_str(), m_appVersion.c_str(), status);
    return status;
  }
  return 0;
}

int Pelkor_Manager::AnnouncePPOffline() {
  PELKOR_LOG_INFO("AnnouncePPOffline +++");
  // Going offline is stricter than going online: it needs a confirmed match, so an unknown plug-in
  // id also ends here with 0, just without the warning. IsVarenIdMatched has released m_syncMutex
  // by the time it is locked again below; nesting the two would deadlock, since boost::mutex is
  // not recursive.
  if (!IsVarenIdMatched()) {
    boost::lock_guard<boost::mutex> lock(m_syncMutex);
    if (!m_pluginVarenId.empty()) {
      PELKOR_LOG_WARNING("Varen Id( \"%s\" ) of Kestvane doesn't match my Varen Id( \"%s\" ), do not announce PPOffline!",
                         m_pluginVarenId.c_str(), m_varenId.c_str());
    }
    return 0;
  }
  return SendToPeer(NewPeerMessage(Pelkor_MessageCategory_Push, Pelkor_MessageType_PPOffline),
                    kKevo);
}

int Pelkor_Manager::AskForRemoteTasks() {
  PELKOR_LOG_INFO("AskForRemoteTasks +++");
  return SendToPeer(NewPeerMessage(Pelkor_MessageCategory_Push, Pelkor_MessageType_AskToDoTasks),
                    kKevo);
}

int Pelkor_Manager::AskSyncState() {
  PELKOR_LOG_INFO("Ask sync state from plugin +++");
  return SendToPeer(
      NewPeerMessage(Pelkor_MessageCategory_Request, Pelkor_MessageType_QuerySyncStateRequest),
      kKevo);
}

int Pelkor_Manager::RequestEnableSync() {
  PELKOR_LOG_INFO("Request kestvane to enable sync");
  Pelkor_Message message = NewPeerMessage(Pelkor_MessageCategory_Request,
                                          Pelkor_MessageType_SetFilesSyncStatusRequest);
  message.AddContent("sync", "on");
  message.AddContent("request-id", Pelkor_MessageUtil::GenerateUUID());
  return SendToPeer(message, kRuvo);
}

// ---- waits --------------------------------------------------------------------------------

void Pelkor_Manager::WaitForKestvaneOnline() {
  if (m_drumeWorkflow) {
    PELKOR_LOG_INFO(" Wait for kestvane status message in %d seconds", kOnlineWaitSteps);
  } else {
    PELKOR_LOG_INFO("Wait for plugin online status in %d seconds...", kOnlineWaitSteps);
  }
  try {
    boost::unique_lock<boost::mutex> lock(m_onlineMutex);
    // The condition is tested before the first wait, so a plug-in already online costs no delay.
    // Every wake-up uses up a round, even one that comes early, so the total wait can be shorter
    // than 20 steps but the loop cannot run on for ever.
    for (int round = 0; round < kOnlineWaitSteps && !m_running; ++round) {
      m_onlineCondition.wait_for(lock, boost::chrono::milliseconds(m_timing.secondStepMs));
      if (m_drumeWorkflow) {
        PELKOR_LOG_INFO("Waiting for kestvane status");
      } else {
        PELKOR_LOG_INFO("Waiting for plugin online status...");
      }
    }
  } catch (const std::exception& e) {
    // Thread interruption is no std::exception: a stopped synchronisation stops waiting.
    PELKOR_LOG_ERROR("Exception caught during waiting for plugin online status failed: %s.",
                     e.what());
  }
}

// Waits for a flag that a message handler sets under the same mutex. Returns 1 when answered, 0 on
// timeout and -1 with the text in error when a standard exception was caught. The caller must
// clear the flag before sending its question and must not hold the mutex on entry.
int Pelkor_Manager::WaitForAnswer(boost::mutex& mutex, boost::condition_variable& condition,
                                  const bool& answered, int stepCount,
                                  const char* waitingText, std::string& error) {
  try {
    boost::unique_lock<boost::mutex> lock(mutex);
    // The product is formed in long long, so a large step length does not overflow int. For
    // example, 15 steps of 1000 ms give a span of 15000 ms.
    const boost::chrono::milliseconds span(static_cast<long long>(stepCount) *
                                           m_timing.secondStepMs);
    // A wake-up without an answer goes back to waiting with the full span, so the span limits one
    // wait and not the sum of them. Only a timeout leaves the loop early.
    while (!answered) {
      const boost::cv_status woke = condition.wait_for(lock, span);
      PELKOR_LOG_INFO("%s", waitingText);
      if (woke == boost::cv_status::timeout) {
        break;
      }
    }
    // The flag is read once more with the lock held, so an answer that arrives just as the wait
    // times out still counts.
    return answered ? 1 : 0;
  } catch (const std::exception& e) {
    error = e.what();
    return -1;
  }
}

// ---- switching file sync on ---------------------------------------------------------------

int Pelkor_Manager::SetState(int syncParam, int syncState) {
  PELKOR_LOG_INFO("Pelkor Set State called");
  if (syncParam != 0) {
    PELKOR_LOG_ERROR("Unknown sync parameter in setState");
    return Pelkor_Error_Exception;
  }
  if (syncState != 0) {
    PELKOR_LOG_ERROR("Unexpected sync state");
    return Pelkor_Error_Exception;
  }

  bool appManagerRunning = false;
  if (m_messageUtil != nullptr) {
    // IsAppRunning reports a running application with 0. Without a controller the flag stays
    // false, which leads into the launch branch, where the missing controller becomes the status.
    appManagerRunning = m_messageUtil->IsAppRunning(kAppManagerName) == 0;
  } else {
    PELKOR_LOG_ERROR("Failed to load morvix controller library");
  }

  std::string error;
  if (!appManagerRunning) {
    const int status = m_messageUtil != nullptr
                           ? m_messageUtil->LaunchApp(kAppManagerName, kAppManagerArgs)
                           : static_cast<int>(Pelkor_Error_NoController);
    if (status < 0) {
      PELKOR_LOG_ERROR("LaunchApp() failed for %s, status is %d!", kAppManagerName, status);
      return status;
    }
    // No sync-state question is needed on this path: the plug-in's online message carries the
    // state, and OnPluginOnline stores it together with the running flag.
    WaitForKestvaneOnline();
    if (!IsKestvaneRunning()) {
      PELKOR_LOG_ERROR("Kestvane launch failed");
      return Pelkor_Error_Exception;
    }
    if (IsSyncOn()) {
      return 0;
    }
  } else {
    // The flag is cleared before the question goes out and the lock is not held across the
    // send: the receive thread, which delivers the answer, needs it.
    {
      boost::lock_guard<boost::mutex> lock(m_syncStateAnswerMutex);
      m_syncStateAnswered = false;
    }
    AskSyncState();
    const int answered =
        WaitForAnswer(m_syncStateAnswerMutex, m_syncStateAnswerCondition, m_syncStateAnswered,
                      kSyncStateWaitSteps, "Waiting for sync state response from plugin...",
                      error);
    if (answered < 0) {
      PELKOR_LOG_ERROR("Exception caught during waiting for sync state response from plugin: %s.",
                       error.c_str());
    }
    if (answered != 1) {
      PELKOR_LOG_ERROR("Failed getting response for sync state query from plugin");
      return Pelkor_Error_Exception;
    }
    if (IsSyncOn()) {
      return 0;
    }
  }

  {
    // Cleared before the request goes out, for otherwise an answer left from an earlier call would
    // end the wait at once, and a quick new answer could be wiped out.
    boost::lock_guard<boost::mutex> lock(m_enableSyncAnswerMutex);
    m_enableSyncAnswered = false;
  }
  RequestEnableSync();
  const int answered =
      WaitForAnswer(m_enableSyncAnswerMutex, m_enableSyncAnswerCondition, m_enableSyncAnswered,
                    kEnableSyncWaitSteps, "Waiting for enable sync response from Ruvo...", error);
  if (answered < 0) {
    PELKOR_LOG_ERROR("Exception caught during waiting for enable sync response from Ruvo: %s.",
                     error.c_str());
  }
  if (answered != 1) {
    PELKOR_LOG_ERROR("Failed getting enable sync response from Ruvo");
    return Pelkor_Error_Exception;
  }
  std::string ruvoStatus;
  {
    // The status is copied under the lock because OnEnableSyncResponse writes it from the handler
    // side. It is meaningful only once the flag was seen set.
    boost::lock_guard<boost::mutex> lock(m_enableSyncAnswerMutex);
    ruvoStatus = m_ruvoStatus;
  }
  // The text is either "success" or the error id from Ruvo's answer. A failure with id
  // "SignInPending" thus returns Pelkor_Error_SignInPending, while an id not listed here ends in
  // the general error below.
  if (ruvoStatus == "SignInPending") {
    return Pelkor_Error_SignInPending;
  }
  if (ruvoStatus == "NotOperational") {
    return Pelkor_Error_ManagerNotOperational;
  }
  if (ruvoStatus == "success") {
    return 0;
  }
  return Pelkor_Error_Exception;
}

// ---- handlers -----------------------------------------------------------------------------

int Pelkor_Manager::OnPluginOnline(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("Plugin online...");
  // The account id is stored first because AnnouncePPOnline, called further down, decides by the
  // match computed from it.
  SetKestvaneVarenId(message.GetVarenId());

  std::string cloudPath;
  if (message.GetValue("cloud_path", cloudPath) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Failed to get cloud path from message!");
    cloudPath.clear();
  }
  std::string syncState;
  if (message.GetValue("sync_state", syncState) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Failed to get sync state value from message!");
  }
  // A missing sync_state leaves the string empty and so counts as off. The plug-in is marked as
  // running before the folder is checked, so it stays marked even when the path is refused below.
  SetKestvaneRunning(true, syncState == "on");

  if (!cloudPath.empty()) {
    if (!IsAcceptableCloudFolder(cloudPath)) {
      PELKOR_LOG_ERROR("Refused cloud folder path \"%s\" from the plugin!", cloudPath.c_str());
      return Pelkor_Error_InvalidInput;
    }
    if (cloudPath != GetCloudFolderPath()) {
      SetCloudFolderPath(cloudPath);
    }
    // Runs even when the path has not changed, unlike in OnTaskSentOut. A failure ends the handler
    // before any announcement is made.
    const int status = CreateStoreFolder();
    if (status < 0) {
      PELKOR_LOG_ERROR("CreateStoreFolder() failed, status is %d!", status);
      return status;
    }
  }

  if (IsKnownByPlugin(message.productList)) {
    PELKOR_LOG_INFO("Plugin already knows me, just return.");
  } else {
    PELKOR_LOG_INFO("Plugin does not know me, announce PP online...");
    AnnouncePPOnline();
  }
  return 0;
}

// Decides whether the plug-in's product list already covers the stores open here, so that
// OnPluginOnline can skip the announcement. A store counts as listed only if application id,
// version and store name all agree.
bool Pelkor_Manager::IsKnownByPlugin(const std::vector<Pelkor_Product>& products) {
  bool matched = false;
  bool covered = false;
  for (const Pelkor_Product& product : products) {
    if (product.appId != m_appId && product.appVersion != m_appVersion) {
      continue;
    }
    matched = true;
    const std::vector<Pelkor_StoreKey> open = GetOpenStoreKeys();
    // With no store open the answer is "not known", so the announcement is still made.
    covered = !open.empty();
    for (const Pelkor_StoreKey& key : open) {
      bool listed = false;
      for (const Pelkor_StoreKey& known : product.stores) {
        if (known.appId == key.appId && known.appVersion == key.appVersion &&
            known.storeName == key.storeName) {
          listed = true;
          break;
        }
      }
      if (!listed) {
        covered = false;
        break;
      }
    }
  }
  return matched && covered;
}

void Pelkor_Manager::OnTaskSentOut(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("Plugin has sent out all the pending tasks...");
  std::string cloudPath;
  if (message.GetValue("cloud_path", cloudPath) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("%s not found in the message!", "cloud_path");
    cloudPath.clear();
  }
  // A missing or unchanged path needs no folder work and goes straight to setting the flag. A
  // refused path or a folder failure returns before that, so the download leg does not take the
  // tasks as sent.
  if (!cloudPath.empty() && cloudPath != GetCloudFolderPath()) {
    if (!IsAcceptableCloudFolder(cloudPath)) {
      PELKOR_LOG_ERROR("Refused cloud folder path \"%s\" from the plugin!", cloudPath.c_str());
      return;
    }
    SetCloudFolderPath(cloudPath);
    const int status = CreateStoreFolder();
    if (status < 0) {
      PELKOR_LOG_ERROR("CreateStoreFolder() failed for %s, status is %d!", cloudPath.c_str(),
                       status);
      return;
    }
  }
  SetTasksSentOut(true);
}

void Pelkor_Manager::OnAskSyncStateResponse(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("Plugin has sent the sync state");
  std::string syncState;
  if (message.GetValue("sync_state", syncState) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Failed to get sync state value from message!");
    SetSyncOn(false);
    return;
  }
  // The state must be stored before the notification, because SetState reads it as soon as its
  // wait ends. A message without sync_state does not notify, so the waiting side runs into its
  // timeout.
  SetSyncOn(syncState == "on");
  NotifySyncStateResponse();
}

void Pelkor_Manager::OnEnableSyncResponse(const Pelkor_Message& message) {
  PELKOR_LOG_INFO("Tesk has responded to enable sync request");
  std::string status;
  if (message.GetValue("status", status) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Failed to get status value from message!");
    return;
  }
  std::string ruvoStatus;
  if (status == "success") {
    ruvoStatus = "success";
  } else if (status == "failure") {
    // For a failure the error id becomes the status SetState compares, while the message text goes
    // only to the log.
    const Pelkor_MsgError error = message.GetError();
    ruvoStatus = error.id;
    PELKOR_LOG_ERROR("Error message from Ruvo: \"%s\"", error.msg.c_str());
  } else {
    PELKOR_LOG_ERROR("No success or failure tags in enable sync response from Ruvo");
    return;
  }
  // Status and flag are written under one lock, so a waiter that sees the flag also finds the
  // matching status. Answers without a usable status returned earlier and leave the wait running.
  boost::lock_guard<boost::mutex> lock(m_enableSyncAnswerMutex);
  m_ruvoStatus = ruvoStatus;
  m_enableSyncAnswered = true;
  m_enableSyncAnswerCondition.notify_all();
}

int Pelkor_Manager::OnPluginOffline() {
  PELKOR_LOG_INFO("OnPluginOffline +++");
  // An empty id clears the match, so AnnouncePPOffline sends nothing to a plug-in that has gone.
  SetKestvaneVarenId(std::string());
  int result = 0;
  if (IsSyncing()) {
    NotifyError("Call PP error handler...", Pelkor_Error_ServiceOffline);
    const int status = StopSync();
    if (status < 0) {
      PELKOR_LOG_ERROR("StopSync() failed, status is %d!", status);
      result = status;
    }
  }
  // Done even when StopSync failed: the plug-in is gone in either case, and the failure is still
  // passed on through result.
  SetKestvaneRunning(false, false);
  return result;
}

}  // namespace varen_pelkor
