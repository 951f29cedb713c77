// The receive dispatch: every validated incoming message is checked for its sender, parsed,
// version-checked and handed to the handler of its type; the sync engine's job answers are
// applied here.
#define PELKOR_LOG_SOURCE "PelkorMessageUtil.cpp"

#include <string>

#include "PelkorIncomingMsgParser.h"
#include "PelkorMessage.h"
#include "PelkorMessageOwner.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Logger.h"

// A line attributed to a named operation (the handler a message is handed to) rather than
// to the function that writes it.
#define LOG_INFO_AS(source, function, ...) \
  ::varen_pelkor::Pelkor_Logger::LogInfo(source, function, __LINE__, __VA_ARGS__)
// __LINE__ is taken where the macro is used, so a line carries the name of the given operation but
// the line number of the dispatch code.
#define LOG_WARNING_AS(source, function, ...) \
  ::varen_pelkor::Pelkor_Logger::LogWarning(source, function, __LINE__, __VA_ARGS__)
#define LOG_ERROR_AS(source, function, ...) \
  ::varen_pelkor::Pelkor_Logger::LogError(source, function, __LINE__, __VA_ARGS__)

namespace varen_pelkor {

using varen::morvix::api5::IMorvixMessageDispatcher;

namespace {

// File names put into the log lines. kManagerSource marks lines that are written here but
// attributed to the manager, and the dispatch tests look them up under that name.
const char kOwnSource[] = "PelkorMessageUtil.cpp";
const char kManagerSource[] = "Pelkor_Manager.cpp";
// Compared character by character with the sender's application id, so the difference in case
// between the two names matters.
const char kKevo[] = "KEVO";
const char kRuvo[] = "Ruvo";

// Kinds of the auxiliary handler threads.
const int kAuxCanUpdateAuth = 0;
// These numbers are handed to the owner's RunInAuxThread as they are, so they have to agree with
// the kinds it knows.
const int kAuxAuthFailed = 1;
const int kAuxKevoStartedUp = 2;
const int kAuxJobStatus = 3;

// A text shorter than the prefix simply compares unequal: "sync" does not start with "sync.".
// Position 0 is valid even for an empty text, so compare does not throw.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The application manager's messages come from "Ruvo"; the plug-in's and the sync engine's,
// and anything else, only from "KEVO".
const char* ExpectedSender(const std::string& type) {
  // The dots belong to the prefixes: "ruvo.x" is expected from "Ruvo", while "ruvox" falls through
  // to "KEVO".
  if (StartsWith(type, "vrnproduct.") || StartsWith(type, "any.ruvo.") ||
      StartsWith(type, "ruvo.")) {
    return kRuvo;
  }
  return kKevo;
}

// When the owner does not take the message it is dropped with an error line; there is no second
// attempt, and the dispatch is not told.
void RunInAuxThread(int kind, Pelkor_MessageHandlers* owner, const Pelkor_Message& message) {
  if (!owner->RunInAuxThread(kind, message)) {
    PELKOR_LOG_ERROR("No auxiliary handler threads, message of kind %d dropped!", kind);
  }
}

// The common part of the six job-response handlers.
void ApplyJobResponse(const Pelkor_Message& message, Pelkor_MessageHandlers* manager,
                      const char* handler, const char* managerHandler,
                      void (*setFlag)(Pelkor_MessageHandlers*)) {
  // Two entry lines are written, one under this file's handler and one under the manager's,
  // although both steps happen here.
  LOG_INFO_AS(kOwnSource, handler, "%s +++", handler);
  LOG_INFO_AS(kManagerSource, managerHandler, "%s +++", managerHandler);
  // The comparison is exact, and any other status counts as a failure. The flag is set before
  // NotifyJobResponse, so that a waiter which wakes up finds it already in place; in the other
  // order it could wake, see the old value and take the job for failed.
  if (message.GetStatus() == "success") {
    setFlag(manager);
  }
  // A failed answer only wakes the waiter, which finds its flag as it was.
  manager->NotifyJobResponse();
}

}  // namespace

// Passes a message through a row of gates: owner, sender, workflow and parser, version, and last
// the branch of its type. A message stopped at a gate is logged and dropped, and the sender gets
// no answer from here. The handlers called directly run on the calling thread, so a slow one holds
// up the caller; five types go to auxiliary threads instead.
void Pelkor_MessageUtil::DispatchMessage(const Pelkor_ReceivedMessage& received,
                                         Pelkor_MessageHandlers* owner) {
  if (owner == nullptr) {
    LOG_ERROR_AS(kOwnSource, "Receive", "Pelkor manager not found!");
    return;
  }
  // References into the received message, valid for the length of this call.
  const std::string& type = received.type;
  const std::string& payload = received.payload;

  // The transport proves the sender; a message from anyone but the peer that owns the type
  // could forge file events, cloud folders or answers.
  const char* expected = ExpectedSender(type);
  // Neither expected name is empty, so a message that arrives without a sender id is refused too.
  // This gate comes before the parser, so the payload of a refused message is not parsed.
  if (received.sourceAppId != expected) {
    LOG_ERROR_AS(kOwnSource, "Receive",
                 "Message of type \"%s\" from \"%s\" refused, only \"%s\" sends it!", type.c_str(),
                 received.sourceAppId.c_str(), expected);
    return;
  }

  Pelkor_Message message;
  int status = 0;
  // The prefix picks the parser. Types starting with "sync." are taken in both workflows; the
  // others, such as "any.ruvo.app.StartedUp", are dropped here in the drume workflow before their
  // payload is parsed.
  if (StartsWith(type, "sync.")) {
    status = Pelkor_MsgParser_Drume().ParseMsg(payload, message);
  } else if (owner->IsDrumeWorkflow()) {
    LOG_INFO_AS(kOwnSource, "Receive", "Ignoring non drume messages in drume workflow");
    return;
  } else {
    status = Pelkor_MsgParser_PlugIn().ParseMsg(payload, message);
  }
  // Tested ahead of the general failure check, so that a type or category the parser does not know
  // gives a short warning and not an error line with the payload.
  if (status == Pelkor_Error_UnknownCategory || status == Pelkor_Error_UnknownType) {
    LOG_WARNING_AS(kOwnSource, "Receive", "Ignore unknown morvix msg!");
    return;
  }
  if (status < 0) {
    LOG_ERROR_AS(kOwnSource, "Receive", "ParseMsg() failed for \"%s\", status is %d!",
                 PayloadForLog(payload).c_str(), status);
    return;
  }

  // The parser decides what a missing version means: a plug-in payload with no version element
  // still passes this check, while one with an empty version element is dropped, as the dispatch
  // tests show. The logged code is the constant, because status holds the parser's successful
  // result here.
  if (message.GetVersion().empty()) {
    LOG_WARNING_AS(kManagerSource, "ValidateMessage", "Version not found!");
    LOG_WARNING_AS(kOwnSource, "Receive",
                   "Pelkor_Manager::ValidateMessage() failed, pay load is \"%s\", status is %d!",
                   PayloadForLog(payload).c_str(), Pelkor_Error_NoMessageVersion);
    return;
  }

  // The branches go by the type that came with the message, the same string the sender check used,
  // so the sender has been checked for exactly the type that is handled. The names are compared
  // whole and in exact case.
  if (type == "pelkorplugplug.PluginOnline") {
    LOG_INFO_AS(kOwnSource, "OnPluginOnline", "OnPluginOnline +++");
    status = owner->OnPluginOnline(message);
    if (status < 0) {
      LOG_INFO_AS(kOwnSource, "OnPluginOnline", "Pelkor_Manager::OnPluginOnline() failed, status is %d!",
                  status);
    }
  } else if (type == "pelkorplugplug.PluginOffline") {
    LOG_INFO_AS(kOwnSource, "OnPluginOffline", "OnPluginOffline +++");
    status = owner->OnPluginOffline();
    if (status < 0) {
      LOG_ERROR_AS(kOwnSource, "OnPluginOffline",
                   "Pelkor_Manager::OnPluginOffline() failed, status is %d!", status);
    }
  } else if (type == "pelkorplugplug.PluginTasksSentOut") {
    LOG_INFO_AS(kOwnSource, "OnTaskSentOut", "OnTaskSentOut: +++");
    owner->OnTaskSentOut(message);
  } else if (type == "pelkorplugplug.PPAddFileComplete") {
    OnPPAddFileCompleted(message, owner);
  } else if (type == "pelkorplugplug.PPDeleteFileComplete") {
    OnPPDeleteFileCompleted(message, owner);
  } else if (type == "pelkorplugplug.PluginAddFile") {
    OnPluginAddFile(message, owner);
  } else if (type == "pelkorplugplug.PluginDeleteFile") {
    OnPluginDeleteFile(message, owner);
  } else if (type == "pelkorplugplug.QuerySyncStateResponse") {
    LOG_INFO_AS(kOwnSource, "OnAskSyncStateResponse", "OnAskSyncStateResponse +++");
    owner->OnAskSyncStateResponse(message);
  } else if (type == "vrnproduct.files.setFilesSyncStatusResponse") {
    // This type and "any.ruvo.app.StartedUp" are the two in this chain that come from "Ruvo"; the
    // rest come from "KEVO".
    LOG_INFO_AS(kOwnSource, "OnEnableSyncResponse", "OnEnableSyncResponse +++");
    owner->OnEnableSyncResponse(message);
  } else if (type == "any.ruvo.app.StartedUp") {
    LOG_INFO_AS(kOwnSource, "OnRuvoStartedUp", "OnRuvoStartedUp +++");
    // Loaded once into a local, so that the null test and the call use the same pointer. Without a
    // dispatcher the start-up is logged and nothing is refreshed.
    IMorvixMessageDispatcher* dispatcher = m_dispatcher.load();
    if (dispatcher != nullptr) {
      dispatcher->RefreshEndPoints();
    }
  } else if (type == "sync.out.broadcast.auth.failed") {
    LOG_INFO_AS(kOwnSource, "HandleAuthFailedResponse", "HandleAuthFailedResponse +++");
    // The entry line is written before the hand-over, so it appears on the delivering thread even
    // if the owner then has no thread for the message.
    RunInAuxThread(kAuxAuthFailed, owner, message);
  } else if (type == "sync.out.notify.auth.doupdate") {
    LOG_INFO_AS(kOwnSource, "HandleDoUpdate", "HandleDoUpdateAuth +++");
    RunInAuxThread(kAuxCanUpdateAuth, owner, message);
  } else if (type == "sync.out.notify.job.fileevent") {
    LOG_INFO_AS(kOwnSource, "Receive", "This is a Drume Fileevent Notifcation !");
    // Events are handled one after another in the order of the payload. An event of another stage
    // is skipped without a log line: with the stages before, after, after, the last two are
    // processed.
    for (const Pelkor_DrumeEvent& event : message.eventList) {
      if (event.stage == "after") {
        processItemPostSyncDrumeMessage(event, owner);
      }
    }
  } else if (type == "sync.out.broadcast.app.startedup") {
    LOG_INFO_AS(kOwnSource, "HandleKevoStartedUp", "HandleKevoStartedUp +++");
    RunInAuxThread(kAuxKevoStartedUp, owner, message);
  } else if (type == "sync.out.broadcast.app.shuttingdown") {
    LOG_INFO_AS(kOwnSource, "HandleKevoShutdown", "HandleKevoShutdown +++");
    owner->HandleKevoShutdownMsg();
  } else if (type == "sync.out.response.job.getstatus") {
    LOG_INFO_AS(kOwnSource, "HandleJobStatus", "HandleJobStatus +++");
    RunInAuxThread(kAuxJobStatus, owner, message);
  } else if (type == "sync.out.response.job.restart") {
    HandleJobRestartResponse(message, owner);
  } else if (type == "sync.out.response.auth.getstatus") {
    LOG_INFO_AS(kOwnSource, "HandleAuthStatusResponse", "HandleAuthStatusResponse +++");
    owner->HandleAuthStatusMsg(message);
  } else if (type == "sync.out.response.job.create") {
    HandleCreateJobResponse(message, owner);
  } else if (type == "sync.out.response.observer.create") {
    LOG_INFO_AS(kOwnSource, "HandleCreateObserverResponse", "HandleCreateObserverResponse +++");
    owner->HandleCreateObserverResponseMsg(message);
  } else if (type == "sync.out.response.observer.destroy") {
    HandleDestroyObserverResponse(message, owner);
  } else if (type == "sync.out.response.job.enable") {
    HandleEnableJobResponse(message, owner);
  } else if (type == "sync.out.response.auth.grant") {
    LOG_INFO_AS(kOwnSource, "HandleUserAuthorizationResponse",
                "HandleUserAuthorizationResponse +++");
    owner->HandleUserAuthorizationResponseMsg(message);
  } else if (type == "sync.out.response.app.ping") {
    LOG_INFO_AS(kOwnSource, "HandleAppPingResponse", "HandleAppPingResponse +++");
    LOG_INFO_AS(kManagerSource, "HandleAppPingResponseMsg",
                "App Ping response from Drume got resetting the Kestvane Offline timer !! ...");
    // The answer itself is the news: nothing is read from the message, and an empty payload is
    // enough to mark the service as running.
    owner->SetKestvaneRunning(true, false);
  } else if (type == "sync.out.notify.job.status") {
    // A notification is a status the engine applied: it counts as a successful answer.
    message.SetStatus("success");
    // Goes to the same kind of auxiliary handler as the answer to job.getstatus. The status has to
    // be set before the hand-over, since the handler receives this message.
    LOG_INFO_AS(kOwnSource, "HandleJobStateNotification", "HandleJobStateNotification +++");
    RunInAuxThread(kAuxJobStatus, owner, message);
  } else if (type == "sync.out.response.job.destroy") {
    HandleJobDestroyedResponse(message, owner);
  } else if (type == "sync.out.response.job.disable") {
    HandleJobDisabledResponse(message, owner);
  } else {
    // Reached by a type that its parser accepted but no branch names. "sync.out.response.nothing"
    // ends here, whereas an unknown plug-in type has already been stopped by the parser's code.
    LOG_ERROR_AS(kOwnSource, "Receive", "Received unknown morvix msg type %s!", type.c_str());
  }
}

// ---- job responses ------------------------------------------------------------------------

void Pelkor_MessageUtil::HandleCreateJobResponse(const Pelkor_Message& message,
                                                 Pelkor_MessageHandlers* manager) {
  // The lambda captures nothing, which is what lets it convert to the plain function pointer
  // ApplyJobResponse takes. The same holds for the five handlers below.
  ApplyJobResponse(message, manager, "HandleCreateJobResponse", "HandleCreateJobResponseMsg",
                   [](Pelkor_MessageHandlers* m) { m->SetJobCreated(true); });
}

void Pelkor_MessageUtil::HandleDestroyObserverResponse(const Pelkor_Message& message,
                                                       Pelkor_MessageHandlers* manager) {
  ApplyJobResponse(message, manager, "HandleDestroyObserverResponse",
                   "HandleDestroyObserverResponseMsg",
                   [](Pelkor_MessageHandlers* m) { m->SetObserverDestroyed(true); });
}

void Pelkor_MessageUtil::HandleEnableJobResponse(const Pelkor_Message& message,
                                                 Pelkor_MessageHandlers* manager) {
  ApplyJobResponse(message, manager, "HandleEnableJobResponse", "HandleEnableJobResponseMsg",
                   [](Pelkor_MessageHandlers* m) { m->SetJobEnabled(true); });
}

void Pelkor_MessageUtil::HandleJobDisabledResponse(const Pelkor_Message& message,
                                                   Pelkor_MessageHandlers* manager) {
  // The disabled and destroyed setters take no argument, unlike the created, enabled and restarted
  // ones; a failed answer calls neither.
  ApplyJobResponse(message, manager, "HandleJobDisabledResponse", "HandleJobDisabledResponseMsg",
                   [](Pelkor_MessageHandlers* m) { m->SetJobDisabled(); });
}

void Pelkor_MessageUtil::HandleJobDestroyedResponse(const Pelkor_Message& message,
                                                    Pelkor_MessageHandlers* manager) {
  ApplyJobResponse(message, manager, "HandleJobDestroyedResponse",
                   "HandleJobDestroyedResponseMsg",
                   [](Pelkor_MessageHandlers* m) { m->SetJobDestroyed(); });
}

void Pelkor_MessageUtil::HandleJobRestartResponse(const Pelkor_Message& message,
                                                  Pelkor_MessageHandlers* manager) {
  // Both names are the same here: the manager's line for a restart has no "Msg" at its end, and
  // the tests look for it in this form.
  ApplyJobResponse(message, manager, "HandleJobRestartResponse", "HandleJobRestartResponse",
                   [](Pelkor_MessageHandlers* m) { m->SetJobRestarted(true); });
}

}  // namespace varen_pelkor
