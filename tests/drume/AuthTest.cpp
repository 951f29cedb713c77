// Authorisation of the user with the sync engine: the grant and its answers, the status
// answer, the failure broadcast and the update request, and that no secret reaches the log.
#include "DrumeTestSupport.h"

namespace drume_test {
namespace {

class AuthTest : public DrumeFixture {
 protected:
  void SetUp() override {
    DrumeFixture::SetUp();
    manager_.SetHostAccessToken(token_);
  }
  std::string token_ = "eyJhbGciOi.secret-host-token.Zm9v";
};

TEST_F(AuthTest, TheGrantCarriesTheHostTokenAndNeverLogsIt) {
  ASSERT_EQ(0, manager_.SendUserAuthorization());
  EXPECT_TRUE(manager_.IsUserAuthorized());
  Request grant;
  ASSERT_TRUE(engine_.Last("sync.in.request.auth.grant", &grant));
  EXPECT_EQ(guid_, grant.Field("userid"));
  EXPECT_EQ("NameNotAvailable", grant.Field("name"));
  EXPECT_EQ("user@example", grant.Field("email"));
  EXPECT_EQ(token_, grant.Field("accesstoken"));
  EXPECT_EQ("e30=", grant.Field("zidprofile")) << "the Base64 of {}";
  EXPECT_TRUE(IsUuid(grant.Field("requestid")));
  EXPECT_FALSE(grant.Has("refreshtoken"));

  const std::string log = AllLog();
  EXPECT_NE(std::string::npos, log.find("in SendUserAuthorization() payload"));
  EXPECT_NE(std::string::npos, log.find("<accesstoken></accesstoken>"));
  EXPECT_EQ(std::string::npos, log.find(token_));
  EXPECT_EQ(std::string::npos, log.find("secret-host-token"));
}

TEST_F(AuthTest, GrantAnswers) {
  struct Case {
    const char* status;
    int result;
  };
  for (const Case& c : {Case{"success", 0}, Case{"too_many_users", -24},
                        Case{"denied", -452}, Case{"", -452}}) {
    SCOPED_TRACE(c.status);
    engine_.AnswerStatus("sync.in.request.auth.grant", c.status);
    manager_.SetUserAuthorized(false, false);
    EXPECT_EQ(c.result, manager_.SendUserAuthorization());
    EXPECT_EQ(c.result == 0, manager_.IsUserAuthorized());
    if (c.result != 0) {
      EXPECT_EQ(c.result, manager_.GetAuthErrorCode());
    }
  }
}

TEST_F(AuthTest, AnAnsweredButRefusedStateWithoutACodeIsNoSuccess) {
  // A status answer "not granted" sets the answered flag and leaves no refusal code, so the
  // grant that follows without clearing the flags (the update request) must not pass.
  engine_.Silence("sync.in.request.auth.grant");
  manager_.SetUserAuthorized(false, true);
  ASSERT_EQ(0, manager_.GetAuthErrorCode());
  EXPECT_EQ(-452, manager_.SendUserAuthorization());
}

TEST_F(AuthTest, AStatusAnswerForAnotherUserIsIgnored) {
  engine_.SetRule("sync.in.request.auth.getstatus", [this](const Request& r) {
    Answer a = engine_.DefaultAnswer(r);
    a.payload = FakeEngine::Replace(a.payload, guid_, "another-user");
    return a;
  });
  EXPECT_EQ(-16, manager_.CheckAuthStatusFromDrume());
  EXPECT_FALSE(manager_.IsUserAuthorized());
}

TEST_F(AuthTest, StatusAnswersSetTheAuthorisation) {
  engine_.SetAuthState("granted");
  ASSERT_EQ(0, manager_.CheckAuthStatusFromDrume());
  EXPECT_TRUE(manager_.IsUserAuthorized());
  EXPECT_TRUE(Logged("User is already authorized with Drume"));
}

TEST_F(AuthTest, WithoutAHostTokenOrIdentityLibraryNoGrantIsSent) {
  manager_.SetHostAccessToken("");
  EXPECT_EQ(-451, manager_.SendUserAuthorization());
  EXPECT_TRUE(Logged("SendUserAuthorization() failed in fetchUserGUIDFromMailId()"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, engine_.Count("sync.in.request.auth.grant"));
}

TEST_F(AuthTest, AFailureBroadcastWithAHostTokenIsReportedAtOnce) {
  manager_.SetUserAuthorized(true, true);
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.broadcast.auth.failed",
                             Xml({{"userid", guid_}, {"requestid", "b-1"}})));
  ASSERT_TRUE(WaitHandled("HandleAuthFailedBroadcastMsg"));
  EXPECT_FALSE(manager_.IsUserAuthorized());
  EXPECT_EQ(0, engine_.Count("sync.in.notify.auth.canupdate")) << "only the host has tokens";
}

TEST_F(AuthTest, AFailureBroadcastForAnotherUserChangesNothing) {
  manager_.SetUserAuthorized(true, true);
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.broadcast.auth.failed",
                             Xml({{"userid", "another-user"}, {"requestid", "b-1"}})));
  ASSERT_TRUE(WaitHandled("HandleAuthFailedBroadcastMsg"));
  EXPECT_TRUE(manager_.IsUserAuthorized());
}

TEST_F(AuthTest, AnUpdateRequestSendsANewGrant) {
  manager_.SetJobStates("idle", "none");
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.notify.auth.doupdate", Xml({{"userid", guid_}})));
  Request grant;
  ASSERT_TRUE(engine_.Last("sync.in.request.auth.grant", &grant));
  EXPECT_EQ(token_, grant.Field("accesstoken"));
  ASSERT_TRUE(WaitHandled("HandleCanUpdateAuthResponse"));
  EXPECT_TRUE(Logged("Received a do update auth from drume"));
  EXPECT_TRUE(manager_.IsUserAuthorized());
}

TEST_F(AuthTest, AnUpdateRequestWhileTheJobStaysStoppedFailsTheAuthorisation) {
  manager_.SetJobStates("stopped", "auth");
  manager_.SetUserAuthorized(true, true);
  engine_.Silence("sync.in.request.auth.grant");
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.notify.auth.doupdate", Xml({{"userid", guid_}})));
  ASSERT_TRUE(WaitHandled("HandleCanUpdateAuthResponse"));
  EXPECT_FALSE(manager_.IsUserAuthorized());
}

TEST_F(AuthTest, AnUpdateRequestForAnotherUserIsIgnored) {
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.notify.auth.doupdate",
                             Xml({{"userid", "another-user"}})));
  ASSERT_TRUE(WaitHandled("HandleCanUpdateAuthResponse"));
  EXPECT_EQ(0, engine_.Count("sync.in.request.auth.grant"));
}

TEST_F(AuthTest, AGuidIsLookedUpOnlyWhenNoneIsKnown) {
  EXPECT_EQ(0, manager_.GetUserGUID());
  EXPECT_EQ(guid_, manager_.GetUserGuid());
  manager_.SetUserGuid("");
  EXPECT_EQ(-452, manager_.GetUserGUID()) << "no identity library to ask";
  EXPECT_TRUE(Logged("fetchUserGUIDFromMailId() failed in GetUserGUID()"));
}

}  // namespace
}  // namespace drume_test
