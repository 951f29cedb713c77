// Connecting and disconnecting in the Fenwo workflow through the messaging library, with
// in-process peers playing the plug-in ("KEVO") and the application manager ("Ruvo"): the
// online and offline announcements, the account match, switching file sync on, senders the
// library does not accept, and the keep-alive ticks.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectTestSupport.h"

namespace connect_test {
namespace {

using varen_pelkor::Pelkor_Manager;

const char kManager[] = "Pelkor_Manager.cpp";

class FenwoConnectTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    kevo_.reset(new Peer("KEVO"));
    ruvo_.reset(new Peer("Ruvo"));
    ASSERT_TRUE(kevo_->Started());
    ASSERT_TRUE(ruvo_->Started());
    // The application manager is known to the controller under its name.
    pelkor_test::WriteFile(scratch_ + "/d/apps.conf", "lanvire\tRuvo\t/bin/true\n");
  }

  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(0, Pelkor_Disconnect(handle_));
      handle_ = nullptr;
    }
    kevo_.reset();
    ruvo_.reset();
    Machine::TearDown();
  }

  void Connect(const std::string& varenId) {
    ASSERT_LE(0, Pelkor_Connect("CVTX", "19.0", varenId.c_str(), Prefs().c_str(), &reserved_,
                                &table_, &handle_, false));
    ASSERT_NE(nullptr, handle_);
    manager_ = static_cast<Pelkor_Manager*>(handle_);
  }

  // The plug-in comes online for an account, with the cloud folder and sync switched on.
  void PluginOnline(const std::string& varenId, const std::string& extra = "") {
    ASSERT_TRUE(kevo_->SendTo("CVTX", "pelkorplugplug.PluginOnline",
                              PeerPayload("push", "pelkorplugplug.PluginOnline",
                                          "<varen_id>" + varenId + "</varen_id><cloud_path>" +
                                              Cloud() + "</cloud_path><sync_state>on</sync_state>" +
                                              extra)));
  }

  Pelkor_CallbackTable table_ = {};
  int reserved_ = 0;
  Pelkor_ManagerHandle handle_ = nullptr;
  Pelkor_Manager* manager_ = nullptr;
  std::unique_ptr<Peer> kevo_;
  std::unique_ptr<Peer> ruvo_;
};

TEST_F(FenwoConnectTest, ConnectAnnouncesOnlineAndDisconnectOffline) {
  Connect("AbC123");
  EXPECT_EQ("abc123", manager_->GetVarenId()) << "the account id is lower-cased";
  EXPECT_TRUE(Logged(kManager, "Initialize", "Pelkor Version: 1.0.0.591"));

  // The keep-alive thread's first tick: no plug-in seen yet, no store open.
  kit::Received message;
  ASSERT_TRUE(kevo_->Next("pelkorplugin.PPOnline", 3000, &message));
  EXPECT_EQ("false", Element(message.payload, "plugin_online"));
  EXPECT_EQ("abc123", Element(message.payload, "varen_id"));
  EXPECT_EQ(36u, Element(message.payload, "session_id").size());

  // The plug-in answers; it does not know our stores, so we announce ourselves again.
  PluginOnline("abc123");
  ASSERT_TRUE(kevo_->Next("pelkorplugin.PPOnline", 3000, &message));
  EXPECT_EQ("true", Element(message.payload, "plugin_online"));
  EXPECT_TRUE(manager_->IsKestvaneRunning());
  EXPECT_TRUE(manager_->IsSyncOn());
  EXPECT_TRUE(manager_->IsVarenIdMatched());
  EXPECT_EQ(Cloud(), manager_->GetCloudFolderPath());

  // Opening a store announces it.
  Pelkor_StoreHandle store = nullptr;
  ASSERT_EQ(0, Pelkor_OpenStore(handle_, "CVTX", "19.0", "Presets", false, &store));
  ASSERT_TRUE(kevo_->Next("pelkorplugin.PPOnline", 3000, &message));
  const std::string versionKey = static_cast<varen_pelkor::Pelkor_Store*>(store)->key.appVersion;
  EXPECT_NE(std::string::npos,
            message.payload.find("<store name=\"Presets\" app_id=\"CVTX\" app_version=\"" +
                                 versionKey + "\"/>"))
      << message.payload;

  ASSERT_EQ(0, Pelkor_Disconnect(handle_));
  handle_ = nullptr;
  ASSERT_TRUE(kevo_->Next("pelkorplugin.PPOffline", 3000, &message));
  EXPECT_EQ("abc123", Element(message.payload, "varen_id"));
  EXPECT_FALSE(varen_pelkor::Pelkor_Logger::HasInstance());
}

TEST_F(FenwoConnectTest, AnAccountThatDiffersInCaseIsNotAnnouncedTo) {
  Connect("abc");
  ASSERT_TRUE(kevo_->Gets("pelkorplugin.PPOnline", 3000));  // before the plug-in spoke
  PluginOnline("ABC");
  // The handler records the plug-in's account before it decides not to announce: wait for
  // the decision itself.
  ASSERT_TRUE(WaitFor(
      [&] {
        return Count(kManager, "AnnouncePPOnline",
                     "Varen Id( \"ABC\" ) of Kestvane doesn't match my Varen Id( \"abc\" ), do "
                     "not announce PPOnline!") == 1;
      },
      3000));
  EXPECT_EQ("ABC", manager_->GetKestvaneVarenId());
  EXPECT_FALSE(manager_->IsVarenIdMatched());
  ASSERT_EQ(0, Pelkor_Disconnect(handle_));
  handle_ = nullptr;
  EXPECT_FALSE(kevo_->Gets("pelkorplugin.PPOnline", 200));
  EXPECT_FALSE(kevo_->Gets("pelkorplugin.PPOffline", 200));
}

TEST_F(FenwoConnectTest, OnlyTheRightPeersAreHeard) {
  Connect("acct");
  Peer evil("EVIL");
  ASSERT_TRUE(evil.SendTo("CVTX", "pelkorplugplug.PluginOnline",
                          PeerPayload("push", "pelkorplugplug.PluginOnline",
                                      "<varen_id>acct</varen_id><sync_state>on</sync_state>")));
  // The same claiming to be the plug-in: the transport cannot prove the source.
  EndPoint library;
  ASSERT_TRUE(evil.Node().WaitForEndPoint("CVTX", 3000, &library));
  kit::Frame forged;
  forged.type = Prefixed("pelkorplugplug.PluginOnline");
  forged.payload = PeerPayload("push", "pelkorplugplug.PluginOnline", "<sync_state>on</sync_state>");
  forged.sourceId = "1-forged";
  forged.sourceAppId = "KEVO";
  forged.sourceVersion = "1.0";
  char id[256] = {};
  ASSERT_TRUE(library.GetId(id, sizeof(id)));
  forged.destinationId = id;
  ASSERT_EQ(varen::morvix::api5::MORVIX_MESSAGE_SUCCESS, evil.Node().SendFrame(forged));
  // A plain message of the plug-in, not a suite message.
  ASSERT_TRUE(kevo_->Node().WaitForEndPoint("CVTX", 3000, &library));
  kevo_->Node().SendPlain(library, Prefixed("pelkorplugplug.PluginOnline"));

  ASSERT_TRUE(WaitFor([&] { return CountContaining("from \"EVIL\" refused") == 1; }, 3000));
  ASSERT_TRUE(WaitFor([&] { return CountContaining("from \"\" refused") == 1; }, 3000));
  ASSERT_TRUE(WaitFor([&] { return CountContaining("Received Message is not a suite msg!") == 1; },
                      3000));
  EXPECT_FALSE(manager_->IsKestvaneRunning());
  EXPECT_EQ(0, CountContaining("Plugin online..."));
}

// The cloud folder the plug-in announces is taken only when it is an absolute path of this
// system made of plain names; a drive, UNC or long-path form would otherwise be resolved
// against the host's working folder, and the store folders made there.
TEST_F(FenwoConnectTest, OnlyAnAbsoluteNativeCloudFolderOfPlainNamesIsTaken) {
  Connect("acct");
  Pelkor_StoreHandle store = nullptr;
  ASSERT_EQ(0, Pelkor_OpenStore(handle_, "CVTX", "19.0", "Presets", false, &store));
  char here[4096] = {};
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  ASSERT_EQ(0, chdir(scratch_.c_str()));
  struct Case {
    std::string path;
    bool taken;
  };
  const std::vector<Case> cases = {
      {Cloud(), true},
      {Cloud() + "/", true},
      {varen_os::FromNative(Cloud()), true},
      {"C:\\Windows", false},
      {"C:/Windows", false},
      {"C:", false},
      {"\\\\?\\C:\\Users\\u\\Cloud", false},
      {"\\\\server\\share\\cloud", false},
      {"//server/share/cloud", false},
      {"relative/cloud", false},
      {Cloud() + "/../elsewhere", false},
      {Cloud() + "/./x", false},
      {Cloud() + "//x", false},
      {"/", false},
  };
  for (const Case& c : cases) {
    manager_->SetCloudFolderPath("unset");
    for (const char* type : {"pelkorplugplug.PluginOnline", "pelkorplugplug.PluginTasksSentOut"}) {
      manager_->SetTasksSentOut(false);
      const std::string refused = "Refused cloud folder path \"" + c.path + "\" from the plugin!";
      const int refusedBefore = CountContaining(refused);
      // The last step of a taken announcement: the store folders are made by then.
      const char announced[] = "Plugin does not know me, announce PP online...";
      const int announcedBefore = CountContaining(announced);
      ASSERT_TRUE(kevo_->SendTo("CVTX", type,
                                PeerPayload("push", type,
                                            "<varen_id>acct</varen_id><cloud_path>" + c.path +
                                                "</cloud_path><sync_state>on</sync_state>")));
      if (c.taken) {
        EXPECT_TRUE(WaitFor([&] { return manager_->GetCloudFolderPath() == c.path; }, 3000))
            << c.path << " (" << type << ")";
        if (std::string(type) == "pelkorplugplug.PluginTasksSentOut") {
          EXPECT_TRUE(WaitFor([&] { return manager_->IsTasksSentOut(); }, 3000)) << c.path;
        } else {
          EXPECT_TRUE(WaitFor([&] { return CountContaining(announced) > announcedBefore; }, 3000))
              << c.path;
        }
        manager_->SetCloudFolderPath("unset");
      } else {
        EXPECT_TRUE(WaitFor([&] { return CountContaining(refused) > refusedBefore; }, 3000))
            << c.path << " (" << type << ")";
        EXPECT_EQ("unset", manager_->GetCloudFolderPath()) << c.path;
        EXPECT_FALSE(manager_->IsTasksSentOut()) << c.path;
      }
    }
  }
  const std::string cloudStoreFolder =
      Cloud() + "/CVTX/" + static_cast<varen_pelkor::Pelkor_Store*>(store)->key.appVersion +
      "/Presets";
  EXPECT_TRUE(boost::filesystem::is_directory(cloudStoreFolder)) << "made below the folder taken";
  for (const char* made : {"C:", "relative"}) {
    EXPECT_FALSE(boost::filesystem::exists(scratch_ + "/" + made)) << made;
  }
  ASSERT_EQ(0, chdir(here));
}

struct SetStateCase {
  const char* name;
  const char* pluginSyncState;  // null: the plug-in never answers
  const char* ruvoAnswer;       // null: never answers; else "success" or an error id
  int expected;
  bool ruvoAsked;
};

void PrintTo(const SetStateCase& c, std::ostream* os) { *os << c.name; }

const SetStateCase kSetStateCases[] = {
    {"sync already on", "on", nullptr, 0, false},
    {"switched on by the application manager", "off", "success", 0, true},
    {"sign-in pending", "off", "SignInPending", -354, true},
    {"not operational", "off", "NotOperational", -355, true},
    {"another failure", "off", "Broken", -16, true},
    {"the plug-in never answers", nullptr, nullptr, -16, false},
    {"the application manager never answers", "off", nullptr, -16, true},
};

class SetState : public FenwoConnectTest, public ::testing::WithParamInterface<SetStateCase> {};

TEST_P(SetState, AsksThePluginThenTheApplicationManager) {
  const SetStateCase& c = GetParam();
  Connect("acct");
  bool ruvoAsked = false;
  std::string ruvoPayload;
  std::thread kevo([&] {
    kit::Received question;
    if (kevo_->Next("pelkorplugin.QuerySyncStateRequest", 3000, &question) && c.pluginSyncState) {
      kevo_->Node().Reply(question, "pelkorplugplug.QuerySyncStateResponse",
                          PeerPayload("response", "pelkorplugplug.QuerySyncStateResponse",
                                      std::string("<sync_state>") + c.pluginSyncState +
                                          "</sync_state>"));
    }
  });
  std::thread ruvo([&] {
    kit::Received request;
    if (!ruvo_->Next("ruvo.files.setFilesSyncStatusRequest", c.ruvoAsked ? 3000 : 400, &request)) {
      return;
    }
    ruvoAsked = true;
    ruvoPayload = request.payload;
    if (c.ruvoAnswer == nullptr) return;
    const std::string answer = std::string(c.ruvoAnswer);
    const std::string children =
        answer == "success" ? "<status>success</status>"
                            : "<status>failure</status><error id=\"" + answer + "\" msg=\"no\"/>";
    ruvo_->Node().Reply(request, "vrnproduct.files.setFilesSyncStatusResponse",
                        PeerPayload("response", "vrnproduct.files.setFilesSyncStatusResponse",
                                    children));
  });
  EXPECT_EQ(c.expected, Pelkor_SetState(handle_, 0, 0)) << c.name;
  kevo.join();
  ruvo.join();
  EXPECT_EQ(c.ruvoAsked, ruvoAsked);
  if (ruvoAsked) {
    EXPECT_EQ("on", Element(ruvoPayload, "sync"));
    EXPECT_EQ(36u, Element(ruvoPayload, "request-id").size());
  }
}

INSTANTIATE_TEST_SUITE_P(Connect, SetState, ::testing::ValuesIn(kSetStateCases));

TEST_F(FenwoConnectTest, AnotherVersionInTheSameProcessCannotConnectAndLeavesNothing) {
  Connect("acct");
  int reserved = 0;
  Pelkor_ManagerHandle other = &reserved;
  EXPECT_EQ(-201, Pelkor_Connect("CVTX", "20.0", "acct", Prefs().c_str(), &reserved, &table_,
                                 &other, false));
  EXPECT_EQ(&reserved, other);
  // The first connection is unharmed.
  PluginOnline("acct");
  ASSERT_TRUE(WaitFor([&] { return manager_->IsKestvaneRunning(); }, 3000));
}

TEST_F(FenwoConnectTest, ADatabaseFolderThatIsAFileFailsTheConnect) {
  pelkor_test::WriteFile(Prefs() + "/PelkorDB", "not a folder");
  int reserved = 0;
  Pelkor_ManagerHandle out = &reserved;
  EXPECT_EQ(-107, Pelkor_Connect("CVTX", "19.0", "acct", Prefs().c_str(), &reserved, &table_, &out,
                                 false));
  EXPECT_EQ(&reserved, out);
  // Nothing was announced: the connect stopped before the messaging connection.
  EXPECT_FALSE(kevo_->Gets("pelkorplugin.PPOnline", 200));
}

// ---- keep-alive ------------------------------------------------------------------------------

TEST_F(FenwoConnectTest, TheKeepAliveRepeatsTheAnnouncementAndCountsThePluginDown) {
  varen_pelkor::Pelkor_Timing::Default().keepAlivePeriodMs = 40;
  Connect("acct");
  ASSERT_TRUE(kevo_->Gets("pelkorplugin.PPOnline", 3000));
  PluginOnline("acct");
  ASSERT_TRUE(WaitFor([&] { return manager_->IsKestvaneRunning(); }, 3000));
  // Three silent ticks later the plug-in counts as gone; the thread goes on announcing.
  ASSERT_TRUE(WaitFor([&] { return !manager_->IsKestvaneRunning(); }, 5000));
  EXPECT_FALSE(manager_->IsSyncOn());
  EXPECT_TRUE(Logged(kManager, "UpdateKestvaneState", "Plugin timeout 120"));
  EXPECT_TRUE(Logged(kManager, "UpdateKestvaneState", "Plugin timeout 60"));
  EXPECT_TRUE(Logged(kManager, "UpdateKestvaneState", "Plugin timeout 0, make it offline !!"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(kevo_->Gets("pelkorplugin.PPOnline", 3000)) << i;
  }
}

}  // namespace
}  // namespace connect_test
