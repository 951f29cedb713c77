// The simulated application manager: its start-up broadcast, its scripted answer to the
// request to switch file sync on, and starting the file-sync service.
#include <gtest/gtest.h>

#include "SimTestUtil.h"

namespace sims_test {
namespace {

std::string EnableSyncRequest(const std::string& session, const std::string& requestId) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request><version>1.0</version>"
         "<type>ruvo.files.setFilesSyncStatusRequest</type><session_id>" + session +
         "</session_id><varen_id>ann@example.com</varen_id><store_list/><request-id>" + requestId +
         "</request-id><sync>on</sync></request>";
}

class RuvoTest : public SimFixture {
 protected:
  void Start(bool startsKestvane) {
    pelkor_test::SimMachine::Options o;
    o.ruvoStartsKestvane = startsKestvane;
    SetUpMachine(o);
    machine_->StartRuvo({"--appletID=HomePanel_BL", "--appletVersion=1.0"});
    ruvo_ = WaitFor("Ruvo");
  }

  EndPoint ruvo_;
};

struct EnableCase {
  const char* name;
  std::string script;   // reply rules, empty for none
  std::string command;  // sent before the request, empty for none
  std::string status;
  std::string errorId;  // empty: no error element
  std::string errorMsg;
};

TEST_F(RuvoTest, AnnouncesItsStartAndAnswersTheEnableSyncRequestAsScripted) {
  Start(false);
  Answer a;
  ASSERT_TRUE(inbox_->Next("any.ruvo.app.StartedUp", 5000, &a));
  EXPECT_EQ(a.root, "push");

  const std::vector<EnableCase> cases = {
      {"switched on", "", "", "success", "", ""},
      {"scripted refusal",
       R"({"rules": {"ruvo.files.setFilesSyncStatusRequest": {"status": "failure", )"
       R"("error": {"id": "SignInPending", "msg": "Sign in first"}}}})",
       "", "failure", "SignInPending", "Sign in first"},
      {"refusal by command", "{}", "status failure NotOperational", "failure", "NotOperational",
       "File sync cannot be switched on"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const EnableCase& c = cases[i];
    SCOPED_TRACE(c.name);
    if (!c.script.empty()) machine_->SetRuvoScript(c.script);
    if (!c.command.empty()) {
      machine_->RuvoCommand(c.command);
      ASSERT_TRUE(pelkor_test::WaitUntil(
          [&] {
            Answer probe = Ask(ruvo_, "ruvo.files.setFilesSyncStatusRequest",
                               EnableSyncRequest("probe", "probe"),
                               "vrnproduct.files.setFilesSyncStatusResponse");
            return probe.Get("status") == c.status;
          },
          5000));
    }
    const std::string session = "s-" + std::to_string(i), request = "r-" + std::to_string(i);
    a = Ask(ruvo_, "ruvo.files.setFilesSyncStatusRequest", EnableSyncRequest(session, request),
            "vrnproduct.files.setFilesSyncStatusResponse");
    EXPECT_EQ(a.root, "response");
    EXPECT_EQ(a.Get("type"), "vrnproduct.files.setFilesSyncStatusResponse");
    EXPECT_EQ(a.Get("session_id"), session);
    EXPECT_EQ(a.Get("request-id"), request);
    EXPECT_EQ(a.Get("varen_id"), "ann@example.com");
    EXPECT_EQ(a.Get("status"), c.status);
    EXPECT_EQ(a.Has("error"), !c.errorId.empty()) << a.payload;
    if (a.Has("error")) {
      EXPECT_EQ(a.Attr(a.body.get_child("error"), "id"), c.errorId);
      EXPECT_EQ(a.Attr(a.body.get_child("error"), "msg"), c.errorMsg);
    }
  }
}

TEST_F(RuvoTest, StartsTheFileSyncServiceFromTheApplicationTable) {
  Start(true);
  ASSERT_TRUE(machine_->WaitForRegistered("KEVO", 10000));
  const pid_t kevo = machine_->RegisteredPid("KEVO");
  EXPECT_NE(kevo, machine_->KevoPid()) << "started by the application manager, not the test";
  machine_->StopAll();
  EXPECT_EQ(machine_->RegisteredPid("KEVO"), 0) << "the fixture stops what was launched for it";
}

}  // namespace
}  // namespace sims_test
