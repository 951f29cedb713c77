// The identity client against the identity module: token fetches in every answer mode, the
// bound on the wait, late answers, the account lookup, and libraries it can load only in part.
#include <dlfcn.h>

#include <atomic>
#include <thread>

#include <boost/property_tree/ptree.hpp>
#include <boost/thread/thread.hpp>

#include "ZidClientTestUtil.h"

namespace zidclient_test {
namespace {

using namespace std::chrono_literals;

const char kProfile[] =
    R"({"userId": "G1", "displayName": "Ann Lee", "access_token": "T-1", "refresh_token": "R-1"})";

// ---- token fetch ----------------------------------------------------------------------------

struct AnsweredCase {
  const char* name;
  std::string control;
  int minMs;  // the answer is not there before this
};

void PrintTo(const AnsweredCase& c, std::ostream* os) { *os << c.name; }

class AnsweredFetch : public ZidClientTest, public ::testing::WithParamInterface<AnsweredCase> {};

TEST_P(AnsweredFetch, ReturnsTheAnswersTokensOnceItArrives) {
  const AnsweredCase& c = GetParam();
  WriteControl("\"answer\": " + Quote(kProfile) + (c.control.empty() ? "" : ", " + c.control));
  auto client = MakeClient();
  ASSERT_EQ(ZIDLibClient::kLoaded, client->GetLoadState());

  const auto start = Clock::now();
  EXPECT_TRUE(client->FetchAccessToken("GUID-1"));
  const long long ms = MsSince(start);
  EXPECT_GE(ms, c.minMs);
  EXPECT_LT(ms, kBoundMs / 2) << "the fetch waited out its rounds";

  EXPECT_EQ("Ann Lee", client->GetDisplayName());
  EXPECT_EQ("T-1", client->GetAccessToken());
  EXPECT_EQ("R-1", client->GetRefreshToken());
  EXPECT_EQ(kProfile, client->GetProfileJson());
  EXPECT_EQ("G1", client->GetDetails().userId);

  // What the library was asked: the client's id and scope, the secret it expects, the user.
  bool seen = false;
  for (const std::string& line : CallLog()) {
    if (line.rfind("ZID_fetchAccessToken ", 0) == 0) {
      seen = true;
      EXPECT_NE(std::string::npos, line.find("clientId=\"Sthopz_Yfcnt4\" clientSecret=matches "
                                             "userId=\"GUID-1\" reservedLength=0 "
                                             "scope=\"openid,lanvire\" callback=set"))
          << line;
    }
  }
  EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AnsweredFetch,
    ::testing::Values(AnsweredCase{"AsyncAtOnce", "", 0},
                      AnsweredCase{"AsyncWithinTheBound",
                                   "\"delay_ms\": " + std::to_string(kStepMs * 5), kStepMs * 5},
                      AnsweredCase{"SynchronousInsideTheCall", "\"token_mode\": \"sync\"", 0}),
    [](const ::testing::TestParamInfo<AnsweredCase>& info) { return info.param.name; });

struct FailedCase {
  const char* name;
  std::string control;
  bool timesOut;
};

void PrintTo(const FailedCase& c, std::ostream* os) { *os << c.name; }

class FailedFetch : public ZidClientTest, public ::testing::WithParamInterface<FailedCase> {};

TEST_P(FailedFetch, ReturnsFalseAtOnceOrAfterTheBound) {
  const FailedCase& c = GetParam();
  WriteControl(c.control);
  auto client = MakeClient();

  const auto start = Clock::now();
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  const long long ms = MsSince(start);
  if (c.timesOut) {
    EXPECT_GE(ms, kBoundMs - kStepMs);
    EXPECT_LT(ms, kBoundMs * 3);
    // The request is abandoned with its reference, and a fresh one takes its place.
    EXPECT_EQ(1u, Calls("ZID_releaseRef"));
    EXPECT_EQ(2u, Calls("ZID_createRef"));
    EXPECT_TRUE(client->HasReference());
  } else {
    EXPECT_LT(ms, kBoundMs / 2) << "a failed answer must not be waited out";
    EXPECT_EQ(0u, Calls("ZID_releaseRef"));
  }
  EXPECT_EQ("", client->GetAccessToken());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FailedFetch,
    ::testing::Values(
        FailedCase{"NeverAnswers", "\"token_mode\": \"never\"", true},
        FailedCase{"AnswersBeyondTheBound",
                   "\"answer\": " + Quote(kProfile) + ", \"delay_ms\": " +
                       std::to_string(kBoundMs * 2),
                   true},
        FailedCase{"ErrorAnswer", "\"error\": 5, \"answer\": " + Quote(kProfile), false},
        FailedCase{"SynchronousError", "\"error\": 5, \"token_mode\": \"sync\"", false},
        FailedCase{"Refused", "\"token_mode\": \"refuse\", \"refuse_status\": 9", false},
        FailedCase{"AnswerIsNoJson", "\"answer\": \"access_token=T-1\"", false},
        FailedCase{"AnswerIsEmpty", "\"answer\": \"\"", false},
        FailedCase{"AnswerIsNull", "\"answer_null\": true", false},
        FailedCase{"ProfileCarriesAnError", "\"answer\": {\"error\": \"denied\"}", false}),
    [](const ::testing::TestParamInfo<FailedCase>& info) { return info.param.name; });

TEST_F(ZidClientTest, WrongClientSecretIsRejectedByTheService) {
  WriteControl("\"answer\": " + Quote(kProfile), "00000000-0000-0000-0000-000000000000");
  auto client = MakeClient();
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  EXPECT_EQ("", client->GetAccessToken());
}

TEST_F(ZidClientTest, TimedOutAnswerIsNeverTakenForALaterFetch) {
  // The first answer would come in the middle of the second fetch's wait.
  const int lateMs = kBoundMs + kBoundMs / 2;
  WriteControl(R"("answer": {"access_token": "stale"}, "delay_ms": )" + std::to_string(lateMs));
  auto client = MakeClient();
  const std::string createLine = CallLog().at(0);
  ASSERT_EQ(0u, createLine.rfind("ZID_createRef ", 0)) << createLine;
  const std::string firstRef = createLine.substr(createLine.find("result=") + 7);
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));

  WriteControl("\"token_mode\": \"never\"");
  EXPECT_FALSE(client->FetchAccessToken("GUID-2"));
  EXPECT_EQ("", client->GetAccessToken()) << "the first fetch's answer was taken";

  WriteControl(R"("token_mode": "sync", "answer": {"access_token": "fresh"})");
  EXPECT_TRUE(client->FetchAccessToken("GUID-2"));
  EXPECT_EQ("fresh", client->GetAccessToken());

  client.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
  for (const std::string& line : CallLog()) {
    EXPECT_NE(0u, line.rfind("ZID_callback ref=" + firstRef + " ", 0))
        << "abandoned request answered: " << line;
  }
}

TEST_F(ZidClientTest, InterruptedWaitGivesTheFetchUp) {
  WriteControl(R"("answer": {"access_token": "late"}, "delay_ms": )" +
               std::to_string(kBoundMs * 2));
  auto client = MakeClient();
  std::atomic<int> result{-1};
  const auto start = Clock::now();
  boost::thread fetcher([&] { result = client->FetchAccessToken("GUID-1") ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs * 3));
  fetcher.interrupt();
  fetcher.join();
  EXPECT_EQ(0, result.load());
  EXPECT_LT(MsSince(start), kBoundMs);
  EXPECT_EQ(1u, Calls("ZID_releaseRef"));

  std::this_thread::sleep_for(std::chrono::milliseconds(kBoundMs * 2));
  EXPECT_EQ("", client->GetAccessToken());
  EXPECT_EQ(0u, Calls("ZID_callback"));
}

TEST_F(ZidClientTest, FetchesFromTwoThreadsRunOneAfterTheOther) {
  WriteControl(R"("answer": {"access_token": "T", "displayName": "D"}, "delay_ms": )" +
               std::to_string(kStepMs));
  auto client = MakeClient();
  std::atomic<bool> done{false};
  std::atomic<int> succeeded{0};
  std::thread reader([&] {
    while (!done) {
      std::string token = client->GetAccessToken();
      EXPECT_TRUE(token.empty() || token == "T");
      client->GetProfileJson();
    }
  });
  auto fetch = [&] {
    for (int i = 0; i < 4; ++i) succeeded += client->FetchAccessToken("GUID-1") ? 1 : 0;
  };
  std::thread a(fetch);
  std::thread b(fetch);
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_EQ(8, succeeded.load());

  // Each request is answered before the next one is made.
  std::string previous;
  for (const std::string& line : CallLog()) {
    const std::string entry = line.substr(0, line.find(' '));
    if (entry != "ZID_fetchAccessToken" && entry != "ZID_callback") continue;
    EXPECT_NE(previous, entry) << "two requests were outstanding at once";
    previous = entry;
  }
}

// The context a call-log line of ZID_createRef shows, as the library would hand it back.
void* ContextOf(const std::string& createLine) {
  const std::string prefix = "ZID_createRef context=";
  EXPECT_EQ(0u, createLine.rfind(prefix, 0)) << createLine;
  const size_t end = createLine.find(' ', prefix.size());
  return reinterpret_cast<void*>(
      std::stoull(createLine.substr(prefix.size(), end - prefix.size()), nullptr, 16));
}

TEST_F(ZidClientTest, AnswerForAReleasedClientIsDropped) {
  WriteControl("\"token_mode\": \"never\"");
  auto first = MakeClient();
  void* staleContext = ContextOf(CallLog().at(0));
  first.reset();

  auto second = MakeClient();
  // A library that answers a released reference anyway, and answers with no context at all.
  varen_pelkor::fetchTokenCallback(0, R"({"access_token": "stale"})", staleContext);
  varen_pelkor::fetchTokenCallback(0, R"({"access_token": "stale"})", nullptr);
  varen_pelkor::fetchTokenCallback(3, nullptr, staleContext);
  EXPECT_EQ("", second->GetAccessToken());
  EXPECT_EQ("", second->GetProfileJson());

  // An answer that no fetch is waiting for leaves the client as it was.
  void* context = ContextOf(CallLog().back());
  EXPECT_NE(staleContext, context) << "a context value came back";
  varen_pelkor::fetchTokenCallback(0, R"({"access_token": "unasked"})", context);
  EXPECT_EQ("", second->GetAccessToken());
}

// ---- account lookup -------------------------------------------------------------------------

const char kAccounts[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<UserAccounts><UserData><Email>ann</Email><UserID>G1</UserID></UserData>"
    "<UserData><Email>BEN</Email><UserID>G2</UserID></UserData></UserAccounts>";

struct LookupCase {
  const char* name;
  const char* accountId;
  const char* guid;  // null: not found
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class AccountLookup : public ZidClientTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(AccountLookup, FindsTheGuidByEmailLetterCaseAside) {
  const LookupCase& c = GetParam();
  WriteControl(std::string("\"accounts_xml\": ") + Quote(kAccounts));
  auto client = MakeClient();
  std::string guid = "untouched";
  EXPECT_EQ(c.guid != nullptr, client->fetchUserGUIDFromMailId(c.accountId, guid));
  EXPECT_EQ(c.guid != nullptr ? c.guid : "untouched", guid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccountLookup,
    ::testing::Values(LookupCase{"LowerCaseFindsUpperCaseEntry", "ben", "G2"},
                      LookupCase{"UpperCaseFindsLowerCaseEntry", "ANN", "G1"},
                      LookupCase{"MixedCase", "Ben", "G2"},
                      LookupCase{"UnknownAccount", "bob", nullptr},
                      LookupCase{"NoPartialMatch", "be", nullptr},
                      LookupCase{"BlanksCount", "ben ", nullptr},
                      LookupCase{"EmptyAccountId", "", nullptr}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST_F(ZidClientTest, AccountLookupReadsTheListTheModuleBuilds) {
  WriteControl(R"("accounts": [{"email": "ann@example.com", "userId": "G1"},
                               {"email": "Ben@Example.com", "userId": "G2"}])");
  auto client = MakeClient();
  std::string guid;
  EXPECT_TRUE(client->fetchUserGUIDFromMailId("ben@example.COM", guid));
  EXPECT_EQ("G2", guid);
  EXPECT_TRUE(client->fetchUserGUIDFromMailId("ann@example.com", guid));
  EXPECT_EQ("G1", guid);
  // Each text is handed back once read, so lookups do not pile texts up in the library.
  size_t handedBack = 0;
  for (const std::string& line : CallLog()) {
    if (line == "ZID_releaseData data=set known=true") ++handedBack;
  }
  EXPECT_EQ(2u, handedBack);
}

TEST_F(ZidClientTest, AccountLookupSkipsOtherElementsAndAttributes) {
  WriteControl(std::string("\"accounts_xml\": ") +
               Quote("<!-- list --><UserAccounts version=\"2\"><Note>n</Note>"
                     "<UserData id=\"1\"><Extra/><Email>other</Email></UserData>"
                     "<UserData><Email>ben</Email><Name>Ben</Name><UserID>G3</UserID></UserData>"
                     "</UserAccounts>"));
  auto client = MakeClient();
  std::string guid;
  EXPECT_TRUE(client->fetchUserGUIDFromMailId("BEN", guid));
  EXPECT_EQ("G3", guid);
}

struct LookupFailure {
  const char* name;
  std::string control;
  bool throws;
};

void PrintTo(const LookupFailure& c, std::ostream* os) { *os << c.name; }

class AccountLookupFailure : public ZidClientTest,
                             public ::testing::WithParamInterface<LookupFailure> {};

TEST_P(AccountLookupFailure, GivesFalseOrRaisesTheTreesException) {
  const LookupFailure& c = GetParam();
  WriteControl(c.control);
  auto client = MakeClient();
  std::string guid = "untouched";
  if (c.throws) {
    EXPECT_THROW(client->fetchUserGUIDFromMailId("ben", guid), boost::property_tree::ptree_error);
  } else {
    EXPECT_FALSE(client->fetchUserGUIDFromMailId("ben", guid));
  }
  EXPECT_EQ("untouched", guid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccountLookupFailure,
    ::testing::Values(
        LookupFailure{"LibraryFails", "\"accounts_status\": 5", false},
        LookupFailure{"NullText", "\"accounts_null\": true", false},
        LookupFailure{"NoAccounts", "\"accounts\": []", false},
        LookupFailure{"OtherRoot", "\"accounts_xml\": \"<Accounts><UserData><Email>ben</Email>"
                                   "<UserID>G</UserID></UserData></Accounts>\"",
                      false},
        LookupFailure{"MalformedXml", "\"accounts_xml\": \"<UserAccounts><UserData>\"", true},
        LookupFailure{"EntryWithoutEmail",
                      "\"accounts_xml\": \"<UserAccounts><UserData><UserID>G</UserID>"
                      "</UserData></UserAccounts>\"",
                      true},
        LookupFailure{"MatchWithoutUserId",
                      "\"accounts_xml\": \"<UserAccounts><UserData><Email>ben</Email>"
                      "</UserData></UserAccounts>\"",
                      true}),
    [](const ::testing::TestParamInfo<LookupFailure>& info) { return info.param.name; });

// ---- loading --------------------------------------------------------------------------------

TEST_F(ZidClientTest, MissingLibraryLeavesAClientWhoseCallsFail) {
  boost::filesystem::remove(moduleDir_ + "/ZIDLib.dll");
  WriteControl(R"("token_mode": "sync", "answer": {"access_token": "T"})");
  auto client = MakeClient();
  EXPECT_EQ(ZIDLibClient::kMissing, client->GetLoadState());
  EXPECT_FALSE(client->HasReference());
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  std::string guid;
  EXPECT_FALSE(client->fetchUserGUIDFromMailId("ann", guid));
  EXPECT_EQ("", client->GetAccessToken());
}

// A module the client holds: the test reaches its call counters through the same file.
int PartialCalls(const std::string& file, int which) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return -1;
  auto calls = reinterpret_cast<int (*)(int)>(dlsym(handle, "partial_calls"));
  int n = calls != nullptr ? calls(which) : -1;
  dlclose(handle);
  return n;
}

enum { kCreateRef, kReleaseRef, kFetchToken, kFetchAccounts };

TEST_F(ZidClientTest, LibraryWithoutTheAccountsCallStillFetchesTokens) {
  InstallModule(PARTIAL_NO_ACCOUNTS_FILE);
  const std::string file = moduleDir_ + "/ZIDLib.dll";
  auto client = MakeClient();
  EXPECT_EQ(ZIDLibClient::kMissing, client->GetLoadState());
  EXPECT_TRUE(client->HasReference());
  EXPECT_TRUE(client->FetchAccessToken("GUID-1"));
  EXPECT_EQ("partial-token", client->GetAccessToken());
  std::string guid;
  EXPECT_FALSE(client->fetchUserGUIDFromMailId("a@x", guid));
  EXPECT_EQ(1, PartialCalls(file, kFetchToken));
  client.reset();
  EXPECT_EQ(-1, PartialCalls(file, kCreateRef)) << "the module stayed loaded";
}

TEST_F(ZidClientTest, LibraryThatCannotReleaseReferencesGetsNoReference) {
  // A reference it could never release could be answered after the client is gone.
  InstallModule(PARTIAL_NO_RELEASE_FILE);
  const std::string file = moduleDir_ + "/ZIDLib.dll";
  auto client = MakeClient();
  EXPECT_EQ(ZIDLibClient::kMissing, client->GetLoadState());
  EXPECT_FALSE(client->HasReference());
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  std::string guid;
  EXPECT_FALSE(client->fetchUserGUIDFromMailId("a@x", guid));
  EXPECT_EQ(0, PartialCalls(file, kCreateRef));
  EXPECT_EQ(0, PartialCalls(file, kFetchToken));
  EXPECT_EQ(0, PartialCalls(file, kFetchAccounts));
}

TEST_F(ZidClientTest, RefusedReferenceFailsTheCallsWithoutAskingTheLibrary) {
  WriteControl(R"("refuse_ref": true, "token_mode": "sync", "answer": {"access_token": "T"})");
  auto client = MakeClient();
  EXPECT_EQ(ZIDLibClient::kLoaded, client->GetLoadState());
  EXPECT_FALSE(client->HasReference());
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  std::string guid;
  EXPECT_FALSE(client->fetchUserGUIDFromMailId("ann", guid));
  EXPECT_EQ(0u, Calls("ZID_fetchAccessToken"));
  EXPECT_EQ(0u, Calls("ZID_fetchAccounts"));
  client.reset();
  EXPECT_EQ(0u, Calls("ZID_releaseRef"));
}

}  // namespace
}  // namespace zidclient_test
