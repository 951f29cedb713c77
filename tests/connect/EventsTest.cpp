// File events and plug-in file messages: paths from the peers stay inside the job folder and
// the store, and each event reaches the handler its kind names. Also the cloud folder the
// plug-in announces, and whether the plug-in already knows the open stores.
#include <algorithm>
#include <string>
#include <vector>

#include "ConnectTestSupport.h"
#include "PelkorMessage.h"
#include "PelkorMessageOwner.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_DBManager.h"

namespace connect_test {
namespace {

using varen_pelkor::Pelkor_Manager;
using varen_pelkor::Pelkor_MessageUtil;
using varen_pelkor::Pelkor_ReceivedMessage;
using varen_pelkor::Pelkor_Store;

const char kUtil[] = "PelkorMessageUtil.cpp";

class EventsTest : public Machine {
 protected:
  void Start(bool drume) {
    varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");
    ASSERT_LE(0, manager_.InitStandalone("CVTX", "19.0", "acct", Prefs(), drume));
    job_ = scratch_ + "/job";
    manager_.SetDrumeFolder(job_);
    manager_.SetCloudFolderPath(job_ + "\\AppSettings");
    ASSERT_EQ(0, manager_.OpenStore("CVTX", "19.0", "Presets", false, &store_));
    ASSERT_NE(nullptr, store_);
    // The store's part of a cloud path, as the engine writes it.
    storePart_ = "/AppSettings/CVTX/" + store_->key.appVersion + "/Presets";
  }

  void Deliver(const std::string& type, const std::string& payload,
               const std::string& from = "KEVO") {
    Pelkor_ReceivedMessage received;
    received.type = type;
    received.payload = payload;
    received.sourceAppId = from;
    util_.DispatchMessage(received, &manager_);
  }

  void Event(const std::string& side, const std::string& operation, const std::string& path,
             const std::string& extra = "err_code=\"none\" err_type=\"success\"") {
    Deliver("sync.out.notify.job.fileevent",
            "<message><events><event path=\"" + path + "\" side=\"" + side + "\" operation=\"" +
                operation + "\" stage=\"after\" is_folder=\"0\" " + extra + "/></events></message>");
  }

  std::string PluginFile(const std::string& type, const std::string& collection,
                         const std::string& relativePath) {
    return PeerPayload("request", type,
                       "<varen_id>acct</varen_id><store app_id=\"CVTX\" app_version=\"" +
                           store_->key.appVersion + "\" name=\"Presets\"/><collection>" +
                           collection + "</collection><relative_path>" + relativePath +
                           "</relative_path>");
  }

  // A host file of collection Brushes below an enabled sync path, marked for upload.
  std::string MarkForUpload(const std::string& name) {
    const std::string root = scratch_ + "/local";
    EXPECT_EQ(0, manager_.EnableSyncPath(store_->key, "Brushes", root, "brushes", true));
    const std::string local = root + "\\" + name;
    pelkor_test::WriteFile(NativeForm(local), "local");
    EXPECT_EQ(0, manager_.PutFile(store_->key, "Brushes", local, "brushes\\" + name));
    return local;
  }
  varen_pelkor::Pelkor_SyncFile FileRecord(const std::string& name) {
    varen_pelkor::Pelkor_SyncFile r;
    r.VarenId = "acct";
    r.AppId = "CVTX";
    r.AppVersion = store_->key.appVersion;
    r.StoreName = "Presets";
    r.CollectionName = "Brushes";
    r.RelativePath = "brushes\\" + name;
    r.CloudName = manager_.GetCloudName();
    return r;
  }
  std::string CloudPathOf(const std::string& name) {
    return manager_.GetRemotePathForFile(FileRecord(name));
  }
  static std::string NativeForm(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }
  std::vector<std::string> Uploaded() {
    std::vector<std::string> added, uploaded, removed, remoteRemoved;
    manager_.GetCompletionLists(added, uploaded, removed, remoteRemoved);
    return uploaded;
  }

  Pelkor_Manager manager_;
  Pelkor_MessageUtil util_;
  Pelkor_Store* store_ = nullptr;
  std::string job_;
  std::string storePart_;
};

TEST_F(EventsTest, AnEventPathIsTheJobFolderFollowedByTheEnginesPartInBackslashForm) {
  Start(true);
  struct Case {
    const char* eventPath;
    std::string expected;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"/AppSettings/x", job_ + "\\AppSettings\\x"},
      {"/AppSettings/a b/c.txt", job_ + "\\AppSettings\\a b\\c.txt"},
      {"/AppSettings/../../outside", ""},
      {"/..", ""},
      {"/AppSettings//x", ""},
      {"/C:/x", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected,
              Pelkor_MessageUtil::GetAbsolutePathFromEventNotificationPath(c.eventPath, &manager_))
        << c.eventPath;
  }
  // The job folder keeps its own form: only the engine's part was turned.
  EXPECT_EQ(std::string::npos, job_.find('\\'));
}

TEST_F(EventsTest, AnEventThatClimbsOutOfTheJobFolderIsRefusedBeforeAnyHandler) {
  Start(true);
  Event("remote", "delete", "/AppSettings/../../../etc/passwd");
  EXPECT_TRUE(Logged(kUtil, "GetAbsolutePathFromEventNotificationPath",
                     "Refused event path \"/AppSettings/../../../etc/passwd\" outside the job folder!"));
  EXPECT_EQ(0, CountContaining("Handling Delete of"));
}

TEST_F(EventsTest, AStoreFolderDeletionReachesTheDeletionHandlerButItsUploadIsIgnored) {
  Start(true);
  Event("remote", "delete", storePart_);
  EXPECT_TRUE(Logged(kUtil, "OnFileDeletedFromRemote",
                     "OnFileDeletedFromRemote()  completed ! for Drume event ..."));
  Event("remote", "create", storePart_);
  const std::string path = job_ + "\\AppSettings\\CVTX\\" + store_->key.appVersion + "\\Presets";
  EXPECT_TRUE(Logged(kUtil, "GetRemoteFileFromFilePath", "Ignore filePath \"" + path + "\"..."));
}

// An event that reports an error, even only a warning, reaches the error handler: the waiting
// upload takes the error and is not confirmed.
TEST_F(EventsTest, AnEventWithAWarningGoesToTheErrorHandler) {
  Start(true);
  MarkForUpload("a.txt");
  const std::string cloud = CloudPathOf("a.txt");
  manager_.AddRemoteFilePath(cloud, 0);
  pelkor_test::WriteFile(NativeForm(cloud), "local");
  Event("remote", "create", storePart_ + "/Brushes/brushes/a.txt",
        "err_code=\"none\" err_type=\"warning\"");
  varen_pelkor::Pelkor_RemoteFileEntry entry;
  ASSERT_TRUE(manager_.FindWaitlistEntryByFolder(cloud, entry));
  EXPECT_EQ("warning", entry.errorType);
  EXPECT_EQ("none", entry.errorCode);
  EXPECT_FALSE(entry.errorTime.is_not_a_date_time());
  EXPECT_TRUE(Uploaded().empty());
  EXPECT_EQ(0, CountContaining("Handling upload of"));
}

// The engine reports an upload that replaced a cloud copy as an "overwrite": it confirms the
// waiting file like a "create".
TEST_F(EventsTest, AnOverwriteEventConfirmsTheWaitingUpload) {
  Start(true);
  const std::string local = MarkForUpload("a.txt");
  const std::string cloud = CloudPathOf("a.txt");
  manager_.AddRemoteFilePath(cloud, 0);
  pelkor_test::WriteFile(NativeForm(cloud), "local");
  Event("remote", "overwrite", storePart_ + "/Brushes/brushes/a.txt");
  EXPECT_EQ(std::vector<std::string>{local}, Uploaded());
  EXPECT_EQ(0u, manager_.GetWaitlistSize());
  varen_pelkor::Pelkor_SyncFile row;
  ASSERT_EQ(0, manager_.GetDBManager()->GetLocalFileByRemotePath(FileRecord("a.txt"), row));
  EXPECT_EQ(0, row.SyncState) << "marked synced";
}

TEST_F(EventsTest, AMoveWhoseTargetLeavesTheJobFolderIsNotApplied) {
  Start(true);
  Deliver("sync.out.notify.job.fileevent",
          "<message><events><event path=\"" + storePart_ +
              "/Brushes/a.txt\" to=\"/../x.txt\" side=\"local\" operation=\"move\" "
              "stage=\"after\" is_folder=\"0\" err_code=\"none\" err_type=\"success\"/>"
              "</events></message>");
  const std::string path =
      job_ + "\\AppSettings\\CVTX\\" + store_->key.appVersion + "\\Presets\\Brushes\\a.txt";
  EXPECT_TRUE(Logged(kUtil, "processItemPostSyncDrumeMessage",
                     "onFileOverwrittenOnLocal() failed for \"" + path + "\", status is -57!"));
}

TEST_F(EventsTest, PlugInFileMessagesWithPathsThatLeaveTheStoreAreRefused) {
  Start(false);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Brushes", "..\\..\\..\\evil.txt"},
      {"Brushes", "a/../../evil.txt"},
      {"..", "a.txt"},
      {"Brushes", "\\abs.txt"},
      {"Brushes", "C:\\abs.txt"},
  };
  for (const std::string& type :
       {std::string("pelkorplugplug.PluginAddFile"), std::string("pelkorplugplug.PluginDeleteFile"),
        std::string("pelkorplugplug.PPAddFileComplete")}) {
    for (const auto& c : refused) {
      Deliver(type, PluginFile(type, c.first, c.second));
      EXPECT_TRUE(Logged(kUtil, "PluginRecord",
                         "Refused file path \"" + c.second + "\" of collection \"" + c.first +
                             "\" from the plugin!"))
          << type << " " << c.second;
    }
  }
}

TEST_F(EventsTest, APluginAddFileIsDatedFromTheCloudFolderOrDropped) {
  Start(false);
  Deliver("pelkorplugplug.PluginAddFile",
          PluginFile("pelkorplugplug.PluginAddFile", "Brushes", "missing.txt"));
  const std::string folder = job_ + "\\AppSettings\\CVTX\\" + store_->key.appVersion + "\\Presets";
  EXPECT_TRUE(Logged(kUtil, "OnPluginAddFile",
                     "File \"" + folder + "\\Brushes\\missing.txt\" not found in the cloud folder!"));

  // A file that is there: no refusal, no missing file, no unreadable date.
  pelkor_test::WriteFile(job_ + "/AppSettings/CVTX/" + store_->key.appVersion +
                             "/Presets/Brushes/there.txt",
                         "x");
  Deliver("pelkorplugplug.PluginAddFile",
          PluginFile("pelkorplugplug.PluginAddFile", "Brushes", "there.txt"));
  EXPECT_EQ(0, CountContaining("there.txt\" not found"));
  EXPECT_EQ(0, CountContaining("Refused file path \"there.txt\""));
  EXPECT_EQ(0, CountContaining("GetLastModifiedDate() failed"));

  // A store that is not open is named in the log and goes no further.
  Deliver("pelkorplugplug.PluginDeleteFile",
          PeerPayload("request", "pelkorplugplug.PluginDeleteFile",
                      "<store app_id=\"OTHR\" app_version=\"1-0\" name=\"S\"/>"
                      "<collection>c</collection><relative_path>r</relative_path>"));
  EXPECT_TRUE(Logged(kUtil, "CheckStoreOpened", "Store in the msg( OTHR, 1-0, S ) does not match!"));
}

// ---- the cloud folder the plug-in announces -------------------------------------------------

TEST_F(EventsTest, APluginOnlineWithoutCloudPathKeepsTheFolderAndStillMarksTheServiceUp) {
  Start(false);
  const std::string before = manager_.GetCloudFolderPath();
  Deliver("pelkorplugplug.PluginOnline",
          PeerPayload("push", "pelkorplugplug.PluginOnline", "<sync_state>off</sync_state>"));
  EXPECT_TRUE(Logged("Pelkor_Manager.cpp", "OnPluginOnline", "Failed to get cloud path from message!"));
  EXPECT_EQ(before, manager_.GetCloudFolderPath());
  EXPECT_TRUE(manager_.IsKestvaneRunning());
  EXPECT_FALSE(manager_.IsSyncOn());
}

// ---- whether the plug-in knows the open stores ----------------------------------------------

TEST_F(EventsTest, ThePluginKnowsUsWhenAMatchingProductListsEveryOpenStore) {
  Start(false);
  Pelkor_Store* second = nullptr;
  ASSERT_EQ(0, manager_.OpenStore("CVTX", "19.0", "Workspaces", false, &second));
  const std::string v = store_->key.appVersion;
  auto product = [&](const std::string& appId, const std::string& appVersion,
                     const std::vector<std::string>& stores) {
    varen_pelkor::Pelkor_Product p;
    p.appId = appId;
    p.appVersion = appVersion;
    for (const std::string& name : stores) p.stores.push_back({"CVTX", v, name});
    return p;
  };
  struct Case {
    const char* name;
    std::vector<varen_pelkor::Pelkor_Product> products;
    bool known;
  };
  const std::vector<Case> cases = {
      {"same app id, both stores", {product("CVTX", "1.0", {"Presets", "Workspaces"})}, true},
      {"other app id, same version text", {product("XXXX", "19.0", {"Workspaces", "Presets"})}, true},
      {"one store missing", {product("CVTX", "19.0", {"Presets"})}, false},
      {"no matching product", {product("XXXX", "1.0", {"Presets", "Workspaces"})}, false},
      {"the last matching entry decides",
       {product("CVTX", "1.0", {"Presets", "Workspaces"}), product("CVTX", "1.0", {"Presets"})},
       false},
      {"no products", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.known, manager_.IsKnownByPlugin(c.products)) << c.name;
  }
  // With no open store the plug-in never counts as knowing us.
  manager_.RemoveAllStores();
  EXPECT_FALSE(manager_.IsKnownByPlugin({product("CVTX", "19.0", {})}));
}

}  // namespace
}  // namespace connect_test
