// Reading the identity library's profile answer into the access-token record.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "AccessTokenDetails.h"

namespace {

using varen_pelkor::AccessTokenDetails;
using varen_pelkor::ServiceAccount;

// A record filled before the parse: whatever a parse does not name must keep these values.
AccessTokenDetails Earlier() {
  AccessTokenDetails d;
  d.userId = "old-user";
  d.first_name = "old-first";
  d.last_name = "old-last";
  d.name = "old-name";
  d.email = "old@example.com";
  d.refresh_token = "old-refresh";
  d.access_token = "old-access";
  d.device_token = "old-device";
  d.countryCode = "old-cc";
  d.displayName = "old-display";
  d.mrktPermEmail = "old-mpe";
  d.mrktPerm = "old-mp";
  d.serviceAccounts.push_back({"old-ident", "old-code", "old-status", "old-level"});
  return d;
}

void ExpectSame(const AccessTokenDetails& want, const AccessTokenDetails& got) {
  EXPECT_EQ(want.userId, got.userId);
  EXPECT_EQ(want.first_name, got.first_name);
  EXPECT_EQ(want.last_name, got.last_name);
  EXPECT_EQ(want.name, got.name);
  EXPECT_EQ(want.email, got.email);
  EXPECT_EQ(want.refresh_token, got.refresh_token);
  EXPECT_EQ(want.access_token, got.access_token);
  EXPECT_EQ(want.device_token, got.device_token);
  EXPECT_EQ(want.countryCode, got.countryCode);
  EXPECT_EQ(want.displayName, got.displayName);
  EXPECT_EQ(want.mrktPermEmail, got.mrktPermEmail);
  EXPECT_EQ(want.mrktPerm, got.mrktPerm);
  ASSERT_EQ(want.serviceAccounts.size(), got.serviceAccounts.size());
  for (size_t i = 0; i < want.serviceAccounts.size(); ++i) {
    const ServiceAccount& w = want.serviceAccounts[i];
    const ServiceAccount& g = got.serviceAccounts[i];
    EXPECT_EQ(w.ident, g.ident) << "account " << i;
    EXPECT_EQ(w.serviceCode, g.serviceCode) << "account " << i;
    EXPECT_EQ(w.serviceStatus, g.serviceStatus) << "account " << i;
    EXPECT_EQ(w.serviceLevel, g.serviceLevel) << "account " << i;
  }
}

struct ProfileCase {
  const char* name;
  std::string json;
  int status;
  const char* errorText;  // null: not checked
  std::function<void(AccessTokenDetails&)> change;  // what the parse changes in Earlier()
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileParsing : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileParsing, ChangesOnlyWhatTheTextNames) {
  const ProfileCase& c = GetParam();
  AccessTokenDetails got = Earlier();
  std::string errorText;
  EXPECT_EQ(c.status, AccessTokenDetails::ParseJson(c.json, got, errorText));
  if (c.errorText != nullptr) {
    EXPECT_EQ(c.errorText, errorText);
  }
  if (c.status != 0) {
    EXPECT_FALSE(errorText.empty()) << "a failure says why";
  }
  AccessTokenDetails want = Earlier();
  if (c.change) {
    c.change(want);
  }
  ExpectSame(want, got);
}

std::string Nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileParsing,
    ::testing::Values(
        ProfileCase{"ThreeStringMembers",
                    R"({"userId": "U1", "access_token": "T", "displayName": "D"})", 0, "",
                    [](AccessTokenDetails& d) {
                      d.userId = "U1";
                      d.access_token = "T";
                      d.displayName = "D";
                    }},
        ProfileCase{"AllTwelveFields",
                    R"({"userId": "a", "first_name": "b", "last_name": "c", "name": "d",
                        "email": "e", "refresh_token": "f", "access_token": "g",
                        "device_token": "h", "countryCode": "i", "displayName": "j",
                        "mrktPermEmail": "k", "mrktPerm": "l"})",
                    0, "",
                    [](AccessTokenDetails& d) {
                      d.userId = "a";
                      d.first_name = "b";
                      d.last_name = "c";
                      d.name = "d";
                      d.email = "e";
                      d.refresh_token = "f";
                      d.access_token = "g";
                      d.device_token = "h";
                      d.countryCode = "i";
                      d.displayName = "j";
                      d.mrktPermEmail = "k";
                      d.mrktPerm = "l";
                    }},
        ProfileCase{"WronglyTypedMembersAreSkipped",
                    R"({"displayName": 5, "mrktPerm": true, "userId": null,
                        "email": {"x": "y"}, "name": ["n"], "countryCode": "DE"})",
                    0, "", [](AccessTokenDetails& d) { d.countryCode = "DE"; }},
        ProfileCase{"KeysCompareWithLetterCase",
                    R"({"DisplayName": "X", "ACCESS_TOKEN": "Y", "displayname": "Z"})", 0, "",
                    nullptr},
        ProfileCase{"ErrorWithTextFailsButTheWalkGoesOn",
                    R"({"error": "denied", "userId": "U2", "access_token": "T2"})",
                    -401, "denied",
                    [](AccessTokenDetails& d) {
                      d.userId = "U2";
                      d.access_token = "T2";
                    }},
        ProfileCase{"EmptyErrorIsIgnored", R"({"error": ""})", 0, "", nullptr},
        ProfileCase{"ErrorThatIsNoTextIsIgnored", R"({"error": 3, "email": "m"})", 0, "",
                    [](AccessTokenDetails& d) { d.email = "m"; }},
        ProfileCase{"ServiceAccountsAppendObjectsInOrder",
                    R"({"serviceAccounts": [
                          {"ident": "i1", "serviceCode": "c1", "serviceStatus": "s1",
                           "serviceLevel": "l1", "other": "o"},
                          "not an object",
                          {"serviceCode": "c2", "ident": 7},
                          {}]})",
                    0, "",
                    [](AccessTokenDetails& d) {
                      d.serviceAccounts.push_back({"i1", "c1", "s1", "l1"});
                      d.serviceAccounts.push_back({"", "c2", "", ""});
                      d.serviceAccounts.push_back({"", "", "", ""});
                    }},
        ProfileCase{"ServiceAccountsThatAreNoArrayAreSkipped",
                    R"({"serviceAccounts": {"ident": "i"}})", 0, "", nullptr},
        ProfileCase{"CommentsAreAllowed",
                    "// the profile\n{\"userId\": /* inline */ \"U3\"}", 0, "",
                    [](AccessTokenDetails& d) { d.userId = "U3"; }},
        ProfileCase{"LaterDuplicateWins", R"({"userId": "first", "userId": "second"})", 0, "",
                    [](AccessTokenDetails& d) { d.userId = "second"; }},
        ProfileCase{"EmptyText", "", -401, nullptr, nullptr},
        ProfileCase{"NotJson", "userId=U1", -401, nullptr, nullptr},
        ProfileCase{"TruncatedObject", R"({"userId": "U1", "access_token": )", -401, nullptr,
                    nullptr},
        ProfileCase{"EmptyObject", "{}", -401, nullptr, nullptr},
        ProfileCase{"EmptyArray", "[]", -401, nullptr, nullptr},
        ProfileCase{"NonEmptyArrayCarriesNoProfile", R"([{"userId": "U4"}])", -401, nullptr,
                    nullptr},
        ProfileCase{"ScalarRoot", R"("userId")", -401, nullptr, nullptr},
        ProfileCase{"DeepNestingIsRefused", Nested(100000), -401, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

TEST(ProfileParsingTwice, KeepsTheFieldsAndDoublesTheAccounts) {
  const std::string json =
      R"({"userId": "U1", "access_token": "T",
          "serviceAccounts": [{"ident": "a"}, {"ident": "b"}]})";
  AccessTokenDetails d;
  std::string errorText;
  ASSERT_EQ(0, AccessTokenDetails::ParseJson(json, d, errorText));
  ASSERT_EQ(0, AccessTokenDetails::ParseJson(json, d, errorText));
  EXPECT_EQ("U1", d.userId);
  EXPECT_EQ("T", d.access_token);
  ASSERT_EQ(4u, d.serviceAccounts.size());
  EXPECT_EQ("a", d.serviceAccounts[0].ident);
  EXPECT_EQ("b", d.serviceAccounts[1].ident);
  EXPECT_EQ("a", d.serviceAccounts[2].ident);
  EXPECT_EQ("b", d.serviceAccounts[3].ident);
}

TEST(ProfileParsingErrors, ParserMessagesDoNotCarryTheText) {
  // The error text goes to the log: a broken profile must not put its tokens there.
  const std::string json = R"({"access_token": "SECRET-TOKEN-123" "refresh_token": "R"})";
  AccessTokenDetails d;
  std::string errorText;
  EXPECT_EQ(-401, AccessTokenDetails::ParseJson(json, d, errorText));
  EXPECT_EQ(std::string::npos, errorText.find("SECRET-TOKEN-123")) << errorText;
}

}  // namespace
