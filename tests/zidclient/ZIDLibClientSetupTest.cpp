// The client as the manager sets it up during connect: the library's path from the sync
// service's executable, the secret and environment flag of the configured identity
// environment, and a log that never receives a secret, a token or a profile.
#include <vector>

#include "PelkorHelper.h"
#include "Pelkor_Logger.h"
#include "ZidClientTestUtil.h"

namespace zidclient_test {
namespace {

using varen_pelkor::kRegistryKey;

struct PathCase {
  const char* name;
  int appPathStatus;
  const char* appPath;
  int status;
  const char* libraryPath;  // null: unchanged
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class LibraryPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LibraryPath, FollowsTheServicesFolder) {
  const PathCase& c = GetParam();
  std::string path = "unchanged";
  EXPECT_EQ(c.status, ZIDLibClient::GetCommonZIDLibPath(c.appPathStatus, c.appPath, path));
  EXPECT_EQ(c.libraryPath != nullptr ? c.libraryPath : "unchanged", path);

  if (c.status != 0) {
    std::unique_ptr<ZIDLibClient> client;
    varen_pelkor::Pelkor_Timing timing;
    EXPECT_EQ(c.status, ZIDLibClient::CreateForManager(c.appPathStatus, c.appPath, timing, client));
    EXPECT_EQ(nullptr, client.get());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibraryPath,
    ::testing::Values(
        PathCase{"ServiceFolder", 0, "C:\\Program Files\\Varen\\Kevo\\bin\\Kevo.exe", 0,
                 "C:\\Program Files\\Varen\\Kevo\\bin\\..\\..\\..\\Common Files\\Varen\\Urma"
                 "\\Kolix\\P7\\x64\\ZIDLib.dll"},
        PathCase{"RootFolder", 0, "\\Kevo.exe", 0,
                 "\\..\\..\\..\\Common Files\\Varen\\Urma\\Kolix\\P7\\x64\\ZIDLib.dll"},
        PathCase{"NoFolder", 0, "Kevo.exe", -116, nullptr},
        PathCase{"ForwardSlashesAreNoFolder", 0, "/opt/kevo/Kevo.exe", -116, nullptr},
        PathCase{"NoController", -205, "C:\\x\\Kevo.exe", -14, nullptr},
        PathCase{"NoPathKnown", -16, "", -14, nullptr}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// ---- environments and secrets ---------------------------------------------------------------

struct EnvironmentCase {
  const char* name;
  const char* environment;  // "ZIDEnvironment" text; null: unset
  const char* setting;      // a secret setting to write; null: none
  const char* value;
  std::string secret;       // the secret the service must receive
  bool defaultEnvironment;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class Environments : public ZidClientTest,
                     public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(Environments, ChooseTheSecretAndTheEnvironmentFlag) {
  const EnvironmentCase& c = GetParam();
  if (c.environment != nullptr) {
    ASSERT_EQ(0, varen_os::RegWriteValue(kRegistryKey, "ZIDEnvironment", varen_os::RegType::Sz,
                                         c.environment));
  }
  if (c.setting != nullptr) {
    ASSERT_EQ(0, varen_os::RegWriteValue(kRegistryKey, c.setting, varen_os::RegType::Sz, c.value));
  }
  WriteControl(R"("token_mode": "sync", "answer": {"access_token": "T"})", c.secret);

  std::unique_ptr<ZIDLibClient> client;
  ASSERT_EQ(0, ZIDLibClient::CreateForManager(0, servicePath_, timing_, client));
  ASSERT_NE(nullptr, client.get());
  EXPECT_EQ(ZIDLibClient::kLoaded, client->GetLoadState());
  const std::vector<std::string> created = CallLog();
  ASSERT_FALSE(created.empty());
  EXPECT_NE(std::string::npos,
            created[0].find(c.defaultEnvironment ? "defaultEnvironment=true"
                                                 : "defaultEnvironment=false"))
      << created[0];
  if (c.secret.empty()) {
    // Without a usable secret nothing is asked of the service.
    EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
    EXPECT_EQ(created, CallLog());
    return;
  }
  EXPECT_TRUE(client->FetchAccessToken("GUID-1")) << "the service did not get its secret";
  EXPECT_EQ("T", client->GetAccessToken());
}

const char kOwnSecret[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

INSTANTIATE_TEST_SUITE_P(
    Table, Environments,
    ::testing::Values(
        EnvironmentCase{"Unset", nullptr, nullptr, nullptr, kInstalledSecretEnv0,
                        true},
        EnvironmentCase{"Zero", "0", nullptr, nullptr, kInstalledSecretEnv0, true},
        EnvironmentCase{"One", "1", nullptr, nullptr, kInstalledSecretEnv1to3,
                        false},
        EnvironmentCase{"Two", "2", nullptr, nullptr, kInstalledSecretEnv1to3,
                        false},
        EnvironmentCase{"Three", "3", nullptr, nullptr, kInstalledSecretEnv1to3,
                        false},
        EnvironmentCase{"OutOfRangeIsZero", "7", nullptr, nullptr,
                        kInstalledSecretEnv0, true},
        EnvironmentCase{"ConfiguredSecretOfZero", nullptr, ZIDLibClient::kSecretSettingEnv0,
                        kOwnSecret, kOwnSecret, true},
        EnvironmentCase{"ConfiguredSecretOfTwo", "2", ZIDLibClient::kSecretSettingEnv1to3,
                        kOwnSecret, kOwnSecret, false},
        EnvironmentCase{"OtherGroupsSettingIsNotUsed", "2", ZIDLibClient::kSecretSettingEnv0,
                        kOwnSecret, kInstalledSecretEnv1to3, false},
        EnvironmentCase{"MalformedSettingIsNotUsed", nullptr, ZIDLibClient::kSecretSettingEnv0,
                        "not-a-secret", "", true},
        EnvironmentCase{"TooLongSettingIsNotUsed", nullptr, ZIDLibClient::kSecretSettingEnv0,
                        "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d0", "", true}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// The secrets are installation data: the library holds none of its own.
TEST_F(ZidClientTest, WithoutTheInstalledSettingsThereIsNoSecret) {
  EXPECT_EQ(kInstalledSecretEnv1to3, ZIDLibClient::ClientSecretForEnvironment(3));
  RemoveSettings();
  EXPECT_EQ("", ZIDLibClient::ClientSecretForEnvironment(0));
  EXPECT_EQ("", ZIDLibClient::ClientSecretForEnvironment(2));
}

TEST_F(ZidClientTest, SecretSettingOfNumberTypeIsNotUsed) {
  ASSERT_EQ(0, varen_os::RegWriteValue(kRegistryKey, ZIDLibClient::kSecretSettingEnv0,
                                       varen_os::RegType::Dword, "5"));
  EXPECT_EQ("", ZIDLibClient::ClientSecretForEnvironment(0));
  std::string value = "unchanged";
  EXPECT_EQ(-9, ZIDLibClient::ReadRegistryString(kRegistryKey, ZIDLibClient::kSecretSettingEnv0,
                                                 value));
  EXPECT_EQ(-9, ZIDLibClient::ReadRegistryString("Software\\Varen\\None", "x", value));
  EXPECT_EQ("unchanged", value);
}

// ---- the log --------------------------------------------------------------------------------

std::string LogText(const std::string& folder) {
  std::string text;
  boost::system::error_code ec;
  for (boost::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; ++it) {
    text += pelkor_test::ReadFile(it->path().string());
  }
  return text;
}

TEST_F(ZidClientTest, LogNeverReceivesSecretsTokensOrProfiles) {
  ASSERT_EQ(0, varen_os::RegWriteValue(kRegistryKey, "LogLevel", varen_os::RegType::Sz, "4"));
  ASSERT_EQ(0, varen_os::RegWriteValue(kRegistryKey, ZIDLibClient::kSecretSettingEnv0,
                                       varen_os::RegType::Sz, kOwnSecret));
  varen_pelkor::Pelkor_Logger::CreateInstance("CVTX", "19.0");

  const std::string profile =
      R"({"userId": "G1", "displayName": "Ann", "access_token": "ACCESS-7f3a",)"
      R"( "refresh_token": "REFRESH-9c2e", "device_token": "DEVICE-51d0"})";
  const std::vector<std::string> secrets = {kOwnSecret,       kInstalledSecretEnv0,
                                            "ACCESS-7f3a",    "REFRESH-9c2e",
                                            "DEVICE-51d0",    "ACCESS-broken",
                                            "ACCESS-refused", "\"displayName\""};

  std::unique_ptr<ZIDLibClient> client;
  ASSERT_EQ(0, ZIDLibClient::CreateForManager(0, servicePath_, timing_, client));
  WriteControl("\"answer\": " + Quote(profile) +
                   R"(, "accounts": [{"email": "ann@example.com", "userId": "G1"}])",
               kOwnSecret);
  EXPECT_TRUE(client->FetchAccessToken("GUID-1"));
  // A profile that fails: an error member beside a token, and a text that is no JSON.
  WriteControl(R"("answer": {"error": "denied", "access_token": "ACCESS-broken"})", kOwnSecret);
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  WriteControl(R"("answer": "{\"access_token\": \"ACCESS-broken\" oops")", kOwnSecret);
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  // An error answer whose text carries a token, and a time-out.
  WriteControl(R"("error": 5, "answer": "ACCESS-refused")", kOwnSecret);
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  WriteControl(R"("token_mode": "never")", kOwnSecret);
  EXPECT_FALSE(client->FetchAccessToken("GUID-1"));
  WriteControl(R"("accounts": [{"email": "ann@example.com", "userId": "G1"}])", kOwnSecret);
  std::string guid;
  EXPECT_TRUE(client->fetchUserGUIDFromMailId("ann@example.com", guid));
  // A malformed secret setting is named, not quoted.
  ASSERT_EQ(0, varen_os::RegWriteValue(kRegistryKey, ZIDLibClient::kSecretSettingEnv1to3,
                                       varen_os::RegType::Sz, "REFRESH-9c2e"));
  ZIDLibClient::ClientSecretForEnvironment(2);
  client.reset();
  varen_pelkor::Pelkor_Logger::DestroyInstance();

  const std::string log = LogText(tmp_ / "Pelkor");
  // The log is really written: the lines of this run are there.
  for (const char* expected :
       {"ZIDLibPath retrived is ", "ParseJson() failed with error -401 with error msg denied",
        "Fetching token from ZIDLib failed with ZID error 5", "No token answer from ZIDLib",
        "match found for inUserMail- ann@example.com, corresponding guid as- G1",
        "Setting ZIDClientSecretEnv1to3 is not a 36-character UUID text"}) {
    EXPECT_NE(std::string::npos, log.find(expected)) << expected << "\n" << log;
  }
  for (const std::string& secret : secrets) {
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret << " is in the log:\n" << log;
  }
}

}  // namespace
}  // namespace zidclient_test
