// The user's GUID and access token from the identity library (the real module, laid out next
// to the sync service's installation), and what the grant and the failure handling make of
// them.
#include "DrumeTestSupport.h"

namespace drume_test {
namespace {

class IdentityTest : public IdentityFixture {};

TEST_F(IdentityTest, TheGrantCarriesTheIdentityLibrarysTokenAndProfile) {
  ASSERT_EQ(0, manager_.InitZIDLibClient());
  EXPECT_TRUE(Logged("ZIDLibPath retrived is"));
  ASSERT_EQ(0, manager_.SendUserAuthorization());
  Request grant;
  ASSERT_TRUE(engine_.Last("sync.in.request.auth.grant", &grant));
  EXPECT_EQ("Ann Example", grant.Field("name"));
  EXPECT_EQ(token_, grant.Field("accesstoken"));
  EXPECT_EQ(varen_pelkor::Base64Encode(answer_), grant.Field("zidprofile"));
  EXPECT_EQ("user@example", grant.Field("email"));

  const std::string log = AllLog();
  EXPECT_EQ(std::string::npos, log.find(token_));
  EXPECT_EQ(std::string::npos, log.find("zid-secret-refresh"));
  EXPECT_EQ(std::string::npos, log.find(varen_pelkor::Base64Encode(answer_)));
  EXPECT_EQ(std::string::npos, log.find("3d0e7c52-6b1a-4f3e-8c2d-70e5b4a19f06"));
}

TEST_F(IdentityTest, TheGuidIsFoundAmongTheSignedInAccounts) {
  ASSERT_EQ(0, manager_.InitZIDLibClient());
  manager_.SetUserGuid("");
  ASSERT_EQ(0, manager_.GetUserGUID());
  EXPECT_EQ(guid_, manager_.GetUserGuid());
}

TEST_F(IdentityTest, AGuidThatCouldLeaveTheJobFolderIsRefused) {
  pelkor_test::WriteFile(controlPath_,
                         "{\"accounts\": [{\"email\": \"user@example\", \"userId\": \"..\"}]}");
  ASSERT_EQ(0, manager_.InitZIDLibClient());
  manager_.SetUserGuid("");
  EXPECT_EQ(-452, manager_.GetUserGUID());
  EXPECT_EQ("", manager_.GetUserGuid());
}

TEST_F(IdentityTest, AnIdentityLibraryThatNeverAnswersGivesNoGrant) {
  WriteControl("\"token_mode\": \"never\"");
  ASSERT_EQ(0, manager_.InitZIDLibClient());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-451, manager_.SendUserAuthorization());
  EXPECT_GE(ElapsedMs(start), 20 * kStepMs - 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, engine_.Count("sync.in.request.auth.grant"));
}

TEST_F(IdentityTest, AnAnswerWithoutATokenGivesNoGrant) {
  WriteControl("\"answer\": {\"displayName\": \"Ann\"}");
  ASSERT_EQ(0, manager_.InitZIDLibClient());
  EXPECT_EQ(-451, manager_.SendUserAuthorization());
  EXPECT_EQ(0, engine_.Count("sync.in.request.auth.grant"));
}

TEST_F(IdentityTest, WithoutTheServicesPathNoClientIsMade) {
  pelkor_test::WriteFile(root_ / "d/apps.conf", "");
  EXPECT_EQ(-14, manager_.InitZIDLibClient());
}

TEST_F(IdentityTest, AFailedAuthorisationIsRenewedThroughTheUpdateRequest) {
  ASSERT_EQ(0, manager_.InitZIDLibClient());
  // The engine answers the can-update notice by asking for the update.
  engine_.SetRule("sync.in.notify.auth.canupdate", [](const Request& r) {
    return Answer{true, "sync.out.notify.auth.doupdate", Xml({{"userid", r.Field("userid")}}),
                  0};
  });
  manager_.SetJobStates("idle", "none");
  ASSERT_TRUE(engine_.Notify("CVTX", "sync.out.broadcast.auth.failed",
                             Xml({{"userid", guid_}, {"requestid", "broadcast-7"}})));
  Request notice, grant;
  ASSERT_TRUE(engine_.Last("sync.in.notify.auth.canupdate", &notice));
  EXPECT_EQ(guid_, notice.Field("userid"));
  EXPECT_EQ("broadcast-7", notice.Field("requestid")) << "the broadcast's own id";
  ASSERT_TRUE(engine_.Last("sync.in.request.auth.grant", &grant));
  EXPECT_EQ(token_, grant.Field("accesstoken"));
  ASSERT_TRUE(WaitHandled("HandleAuthFailedBroadcastMsg"));
  ASSERT_TRUE(WaitHandled("HandleCanUpdateAuthResponse"));
  EXPECT_TRUE(manager_.IsUserAuthorized());
}

}  // namespace
}  // namespace drume_test
