// The receive dispatch: each message type reaches its handler, only from the peer that owns
// it, in the workflow it belongs to; unknown and unversioned messages are dropped.
#include <functional>
#include <string>
#include <vector>

#include "ConnectTestSupport.h"
#include "PelkorMessageOwner.h"
#include "PelkorMessageUtil.h"

namespace connect_test {
namespace {

using varen_pelkor::Pelkor_Manager;
using varen_pelkor::Pelkor_MessageUtil;
using varen_pelkor::Pelkor_ReceivedMessage;

// These have to match the source names the dispatch writes, because Count compares the head of a
// log line with them exactly.
const char kUtil[] = "PelkorMessageUtil.cpp";
const char kManager[] = "Pelkor_Manager.cpp";

// A manager with its database and no messaging; messages are handed to the dispatch as the
// messaging connection hands them over.
class DispatchTest : public Machine {
 protected:
  // Creates the logger before the manager, so it is there while the manager starts up. A failed
  // assertion in here leaves only this helper; the case itself goes on with the failure recorded.
  void Start(bool drume) {
    varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");
    // Zero and positive results both count as success. The account "acct" is the one the online
    // payloads carry, which is what makes IsVarenIdMatched true in the cases below.
    ASSERT_LE(0, manager_.InitStandalone("CVTX", "19.0", "acct", Prefs(), drume));
    manager_.SetDrumeFolder(scratch_ + "/job");
  }

  // Builds the message by hand and calls the dispatch on the test's own thread, so the effects of
  // directly called handlers can be checked as soon as it returns. The default sender is the one
  // that owns the plug-in's and the sync engine's types.
  void Deliver(const std::string& type, const std::string& payload,
               const std::string& from = "KEVO") {
    Pelkor_ReceivedMessage received;
    received.type = type;
    received.payload = payload;
    received.sourceAppId = from;
    // An empty name leaves the source id and version empty too, which is how a sender that was not
    // proven looks to the dispatch.
    if (!from.empty()) {
      received.sourceId = "1-peer";
      received.sourceAppVersion = "1.0";
    }
    util_.DispatchMessage(received, &manager_);
  }

  std::string PluginOnline(const std::string& children) {
    return PeerPayload("push", "pelkorplugplug.PluginOnline", children);
  }

  // The order matters at the end of a case: util_ is destroyed before manager_. TearDown runs
  // earlier still, while both exist.
  Pelkor_Manager manager_;
  Pelkor_MessageUtil util_;
};

// ---- the plug-in's and the application manager's types -------------------------------------

struct Row {
  // Shown in failure messages through PrintTo, and not used by the check itself.
  const char* name;
  const char* type;
  const char* from;
  std::string payload;
  // True when the manager ended up as the row expects. For a refused message this means that the
  // state is still the initial one.
  std::function<bool(Pelkor_Manager&)> applied;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// failure text would show the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The predicates take the manager as an argument because the rows are built apart from any
// fixture. The last two rows form a pair: the same sync state without a version element is
// applied, and with an empty one it is dropped.
std::vector<Row> PlugInRows() {
  // Carries an account, a cloud folder and a sync state, so that isOnline can see each of the
  // three arrive.
  const std::string online = PeerPayload(
      "push", "pelkorplugplug.PluginOnline",
      "<varen_id>acct</varen_id><cloud_path>/c/cloud</cloud_path><sync_state>on</sync_state>");
  auto isOnline = [](Pelkor_Manager& m) {
    return m.IsKestvaneRunning() && m.IsSyncOn() && m.GetCloudFolderPath() == "/c/cloud" &&
           m.IsVarenIdMatched();
  };
  // Looks at values that an applied online message would have changed: a refusal has to leave the
  // running state, the folder and the account as they were.
  auto notOnline = [](Pelkor_Manager& m) {
    return !m.IsKestvaneRunning() && m.GetCloudFolderPath().empty() &&
           m.GetKestvaneVarenId().empty();
  };
  // The first four rows share one payload and differ only in the sender, so a different outcome
  // can come from nothing but the sender check.
  return {
      {"plug-in online", "pelkorplugplug.PluginOnline", "KEVO", online, isOnline},
      {"plug-in online from the application manager", "pelkorplugplug.PluginOnline", "Ruvo",
       online, notOnline},
      {"plug-in online from a sender the transport could not prove", "pelkorplugplug.PluginOnline",
       "", online, notOnline},
      {"plug-in online from another application", "pelkorplugplug.PluginOnline", "EVIL", online,
       notOnline},
      {"tasks sent out", "pelkorplugplug.PluginTasksSentOut", "KEVO",
       PeerPayload("push", "pelkorplugplug.PluginTasksSentOut", "<cloud_path>/c/t</cloud_path>"),
       [](Pelkor_Manager& m) { return m.IsTasksSentOut() && m.GetCloudFolderPath() == "/c/t"; }},
      {"sync state answer", "pelkorplugplug.QuerySyncStateResponse", "KEVO",
       PeerPayload("response", "pelkorplugplug.QuerySyncStateResponse",
                   "<sync_state>on</sync_state>"),
       [](Pelkor_Manager& m) { return m.IsSyncOn(); }},
      {"sync state answer from the application manager", "pelkorplugplug.QuerySyncStateResponse",
       "Ruvo",
       PeerPayload("response", "pelkorplugplug.QuerySyncStateResponse",
                   "<sync_state>on</sync_state>"),
       [](Pelkor_Manager& m) { return !m.IsSyncOn(); }},
      {"plug-in payload without a version is accepted", "pelkorplugplug.QuerySyncStateResponse",
       "KEVO",
       "<response><type>pelkorplugplug.QuerySyncStateResponse</type>"
       "<sync_state>on</sync_state></response>",
       [](Pelkor_Manager& m) { return m.IsSyncOn(); }},
      {"plug-in payload with an empty version is dropped", "pelkorplugplug.QuerySyncStateResponse",
       "KEVO",
       "<response><version/><type>pelkorplugplug.QuerySyncStateResponse</type>"
       "<sync_state>on</sync_state></response>",
       [](Pelkor_Manager& m) { return !m.IsSyncOn(); }},
  };
}

class PlugInDispatch : public DispatchTest, public ::testing::WithParamInterface<Row> {};

// Each row runs with a fixture of its own, so no state carries over from the row before.
TEST_P(PlugInDispatch, ReachesItsHandlerOnlyFromItsPeer) {
  // Needs the workflow that is not drume; in the other one these types would be dropped before
  // they are parsed.
  Start(false);
  const Row& row = GetParam();
  Deliver(row.type, row.payload, row.from);
  EXPECT_TRUE(row.applied(manager_)) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Connect, PlugInDispatch, ::testing::ValuesIn(PlugInRows()));

// Covers the sender check in both directions, a plug-in type from "Ruvo" and an
// application-manager type from "KEVO", and then the version check.
TEST_F(DispatchTest, ARefusedSenderIsLoggedAndAnEmptyVersionGivesMinus251) {
  Start(false);
  Deliver("pelkorplugplug.PluginOffline", PeerPayload("push", "pelkorplugplug.PluginOffline", ""),
          "Ruvo");
  EXPECT_TRUE(Logged(kUtil, "Receive",
                     "Message of type \"pelkorplugplug.PluginOffline\" from \"Ruvo\" refused, only "
                     "\"KEVO\" sends it!"));
  // The handler's entry line is its first act, so its absence shows that the message was stopped
  // before the handler.
  EXPECT_EQ(0, Count(kUtil, "OnPluginOffline", "OnPluginOffline +++"));

  Deliver("vrnproduct.files.setFilesSyncStatusResponse",
          PeerPayload("response", "vrnproduct.files.setFilesSyncStatusResponse",
                      "<status>success</status>"),
          "KEVO");
  EXPECT_TRUE(Logged(kUtil, "Receive",
                     "Message of type \"vrnproduct.files.setFilesSyncStatusResponse\" from "
                     "\"KEVO\" refused, only \"Ruvo\" sends it!"));

  // The expected line below repeats this payload in full, so it must stay a text that
  // PayloadForLog gives back unchanged.
  const std::string unversioned =
      "<push><version></version><type>pelkorplugplug.PluginOffline</type></push>";
  // Sent by the default "KEVO", the right sender, so the message gets past the sender check and it
  // is the version that stops it.
  Deliver("pelkorplugplug.PluginOffline", unversioned);
  EXPECT_TRUE(Logged(kManager, "ValidateMessage", "Version not found!"));
  EXPECT_TRUE(Logged(kUtil, "Receive",
                     "Pelkor_Manager::ValidateMessage() failed, pay load is \"" + unversioned +
                         "\", status is -251!"));
  // Still 0 after two offline messages, one stopped at the sender and one at the version.
  EXPECT_EQ(0, Count(kUtil, "OnPluginOffline", "OnPluginOffline +++"));
}

// Brings the plug-in online first, and asserts it, because the checks for false at the end would
// also hold for a manager that had never been online.
TEST_F(DispatchTest, PluginOfflineUndoesOnline) {
  Start(false);
  Deliver("pelkorplugplug.PluginOnline",
          PluginOnline("<varen_id>acct</varen_id><sync_state>on</sync_state>"));
  ASSERT_TRUE(manager_.IsKestvaneRunning());
  ASSERT_TRUE(manager_.IsVarenIdMatched());
  Deliver("pelkorplugplug.PluginOffline", PeerPayload("push", "pelkorplugplug.PluginOffline", ""));
  EXPECT_TRUE(Logged(kUtil, "OnPluginOffline", "OnPluginOffline +++"));
  EXPECT_FALSE(manager_.IsKestvaneRunning());
  EXPECT_FALSE(manager_.IsSyncOn());
  EXPECT_FALSE(manager_.IsVarenIdMatched());
  // Going offline leaves 0 here, in contrast to the 180 that a ping answer gives.
  EXPECT_EQ(0, manager_.GetOfflineTimeout());
}

// The two types fail at different places and so give different lines: the plug-in parser does not
// know the first, while the second is parsed and then finds no branch.
TEST_F(DispatchTest, UnknownTypesAreDropped) {
  Start(false);
  Deliver("pelkorplugplug.Nope", PeerPayload("push", "pelkorplugplug.Nope", ""));
  EXPECT_TRUE(Logged(kUtil, "Receive", "Ignore unknown morvix msg!"));
  Deliver("sync.out.response.nothing", "<message/>");
  EXPECT_TRUE(Logged(kUtil, "Receive", "Received unknown morvix msg type sync.out.response.nothing!"));
}

// The connection is registered with the messaging library, so a refresh it asks for is
// counted; the dispatch runs on this thread, so the count is complete when it returns.
TEST_F(DispatchTest, TheApplicationManagersStartUpRefreshesOnlyInTheFenwoWorkflow) {
  // Start is not used, because each round needs a manager and a connection of its own; the
  // fixture's manager_ and util_ stay idle.
  varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");
  for (bool drume : {false, true}) {
    SCOPED_TRACE(drume ? "drume" : "fenwo");
    Pelkor_Manager manager;
    Pelkor_MessageUtil util;
    ASSERT_LE(0, manager.InitStandalone("CVTX", "19.0", "acct", Prefs(), drume));
    // Registers the connection and gives the dispatch the dispatcher it refreshes. The other cases
    // skip this step and work without messaging.
    ASSERT_EQ(0, util.Init(&manager));
    // Read after Init, so refreshes from the set-up do not count towards the difference.
    const uint64_t before = kit::RefreshCount();
    Pelkor_ReceivedMessage received;
    received.type = "any.ruvo.app.StartedUp";
    received.payload = PeerPayload("push", "any.ruvo.app.StartedUp", "");
    received.sourceAppId = "Ruvo";
    received.sourceId = "1-peer";
    received.sourceAppVersion = "1.0";
    util.DispatchMessage(received, &manager);
    // One refresh in the first round. In the drume round the message is dropped before its branch,
    // so the counter does not move.
    EXPECT_EQ(drume ? 0u : 1u, kit::RefreshCount() - before);
    // Ends this round's connection before the next round starts one and before the manager it was
    // given goes out of scope.
    util.Terminate();
  }
  // Logged once, by the Fenwo workflow's dispatch.
  EXPECT_EQ(1, Count(kUtil, "OnRuvoStartedUp", "OnRuvoStartedUp +++"));
}

// Sender and payload are both in order, so the workflow alone decides that the message is dropped.
TEST_F(DispatchTest, TheDrumeWorkflowIgnoresPlugInMessages) {
  Start(true);
  Deliver("pelkorplugplug.PluginOnline", PluginOnline("<sync_state>on</sync_state>"));
  EXPECT_EQ(1, Count(kUtil, "Receive", "Ignoring non drume messages in drume workflow"));
  EXPECT_FALSE(manager_.IsKestvaneRunning());
}

// ---- the sync engine's types ------------------------------------------------------------------

TEST_F(DispatchTest, APingAnswerWithoutPayloadMarksTheServiceRunning) {
  // The empty payload has to get through the parser and the version check as well, since the ping
  // branch comes after both.
  Start(true);
  Deliver("sync.out.response.app.ping", "");
  EXPECT_TRUE(manager_.IsKestvaneRunning());
  EXPECT_FALSE(manager_.IsSyncOn());
  EXPECT_EQ(180, manager_.GetOfflineTimeout());
  EXPECT_TRUE(Logged(kManager, "HandleAppPingResponseMsg",
                     "App Ping response from Drume got resetting the Kestvane Offline timer !! ..."));
  // Only the sync service may say so.
  Pelkor_Manager& m = manager_;
  // Resets the state the first ping set; otherwise the check after the refused one would say
  // nothing about the refusal.
  m.SetKestvaneRunning(false, false);
  Deliver("sync.out.response.app.ping", "", "Ruvo");
  EXPECT_FALSE(m.IsKestvaneRunning());
}

// One job response: its type, the names its two log lines are written under, and the getter of the
// flag that a success sets.
struct JobRow {
  const char* type;
  const char* handler;
  const char* managerHandler;
  std::function<bool(Pelkor_Manager&)> flag;
};

// Names a row by its message type in failure output.
void PrintTo(const JobRow& row, std::ostream* os) { *os << row.type; }

// Holds the three answers whose flag is read back here. The observer destroy, job destroy and job
// disable answers are checked by their log lines in a later case.
std::vector<JobRow> JobRows() {
  return {
      {"sync.out.response.job.create", "HandleCreateJobResponse", "HandleCreateJobResponseMsg",
       [](Pelkor_Manager& m) { return m.IsJobCreated(); }},
      {"sync.out.response.job.enable", "HandleEnableJobResponse", "HandleEnableJobResponseMsg",
       [](Pelkor_Manager& m) { return m.IsJobEnabled(); }},
      {"sync.out.response.job.restart", "HandleJobRestartResponse", "HandleJobRestartResponse",
       [](Pelkor_Manager& m) { return m.IsJobRestarted(); }},
  };
}

class JobResponse : public DispatchTest, public ::testing::WithParamInterface<JobRow> {};

// The failure comes first on purpose: a failed answer does not clear a flag, so after a success
// the flag would stay true and the check would not hold.
TEST_P(JobResponse, OnlySuccessSetsTheFlag) {
  Start(true);
  const JobRow& row = GetParam();
  Deliver(row.type, "<message><status>failure</status></message>");
  EXPECT_FALSE(row.flag(manager_));
  // Both entry lines are written for the failed answer too, as logging comes before the status is
  // looked at.
  EXPECT_TRUE(Logged(kUtil, row.handler, std::string(row.handler) + " +++"));
  EXPECT_TRUE(Logged(kManager, row.managerHandler, std::string(row.managerHandler) + " +++"));
  Deliver(row.type, "<message><status>success</status></message>");
  EXPECT_TRUE(row.flag(manager_));
}

INSTANTIATE_TEST_SUITE_P(Connect, JobResponse, ::testing::ValuesIn(JobRows()));

// Checks that each type gets to its branch, not what the handler does with it. The lines are
// written on the delivering thread, also for types handed to auxiliary threads, so they can be
// counted at once without waiting.
TEST_F(DispatchTest, EveryOtherEngineTypeIsLoggedByTheOperationThatTakesIt) {
  Start(true);
  struct EngineRow {
    const char* type;
    // The last three rows look for the line under the manager's name, which ApplyJobResponse
    // writes besides the one under its own.
    const char* source;
    const char* function;
    const char* text;
  };
  const std::vector<EngineRow> rows = {
      // Handed to auxiliary threads.
      {"sync.out.broadcast.auth.failed", kUtil, "HandleAuthFailedResponse", "HandleAuthFailedResponse +++"},
      {"sync.out.notify.auth.doupdate", kUtil, "HandleDoUpdate", "HandleDoUpdateAuth +++"},
      {"sync.out.broadcast.app.startedup", kUtil, "HandleKevoStartedUp", "HandleKevoStartedUp +++"},
      {"sync.out.response.job.getstatus", kUtil, "HandleJobStatus", "HandleJobStatus +++"},
      {"sync.out.notify.job.status", kUtil, "HandleJobStateNotification", "HandleJobStateNotification +++"},
      // Taken on the delivering thread.
      {"sync.out.broadcast.app.shuttingdown", kUtil, "HandleKevoShutdown", "HandleKevoShutdown +++"},
      {"sync.out.response.auth.getstatus", kUtil, "HandleAuthStatusResponse", "HandleAuthStatusResponse +++"},
      {"sync.out.response.observer.create", kUtil, "HandleCreateObserverResponse", "HandleCreateObserverResponse +++"},
      {"sync.out.response.auth.grant", kUtil, "HandleUserAuthorizationResponse", "HandleUserAuthorizationResponse +++"},
      {"sync.out.response.observer.destroy", kManager, "HandleDestroyObserverResponseMsg", "HandleDestroyObserverResponseMsg +++"},
      {"sync.out.response.job.destroy", kManager, "HandleJobDestroyedResponseMsg", "HandleJobDestroyedResponseMsg +++"},
      {"sync.out.response.job.disable", kManager, "HandleJobDisabledResponseMsg", "HandleJobDisabledResponseMsg +++"},
  };
  for (const EngineRow& row : rows) {
    Deliver(row.type, "<message><status>failure</status></message>");
    // Exactly one: a second line would mean that the message was handled twice. The log belongs to
    // this case alone, so earlier cases add nothing to the count.
    EXPECT_EQ(1, Count(row.source, row.function, row.text)) << row.type;
  }
  // Only the sync service may send them.
  Deliver("sync.out.response.auth.grant", "<message/>", "Ruvo");
  // The count is still the 1 from the loop above, so the refused message did not get to the
  // handler.
  EXPECT_EQ(1, Count(kUtil, "HandleUserAuthorizationResponse", "HandleUserAuthorizationResponse +++"));
}

// One event before and two after the operation: the skipped first one must not end the loop, and
// both later ones have to be processed.
TEST_F(DispatchTest, OnlyFileEventsOfTheAfterStageAreProcessed) {
  Start(true);
  Deliver("sync.out.notify.job.fileevent",
          "<message><events>"
          "<event path=\"/AppSettings/a\" side=\"remote\" operation=\"create\" stage=\"before\" "
          "is_folder=\"0\" err_code=\"none\" err_type=\"success\"/>"
          "<event path=\"/AppSettings/b\" side=\"remote\" operation=\"create\" stage=\"after\" "
          "is_folder=\"0\" err_code=\"none\" err_type=\"success\"/>"
          "<event path=\"/AppSettings/c\" side=\"remote\" operation=\"create\" stage=\"after\" "
          "is_folder=\"0\" err_code=\"none\" err_type=\"success\"/>"
          "</events></message>");
  EXPECT_TRUE(Logged(kUtil, "Receive", "This is a Drume Fileevent Notifcation !"));
  // Searches the whole log for the path, whichever function might have written it, so it also
  // shows that no other step picked the event up.
  EXPECT_EQ(0, CountContaining("path \"/AppSettings/a\""));
  // The text names side, operation and path, so it also checks that these attributes came through
  // the parser into the right fields.
  EXPECT_EQ(1, Count(kUtil, "processItemPostSyncDrumeMessage",
                     "processItemPostSyncDrumeMessage: side remote, operation create, path "
                     "\"/AppSettings/b\""));
  EXPECT_EQ(1, Count(kUtil, "processItemPostSyncDrumeMessage",
                     "processItemPostSyncDrumeMessage: side remote, operation create, path "
                     "\"/AppSettings/c\""));
}

}  // namespace
}  // namespace connect_test
