// The simulated plug-in: its announcements, its answers to the library's messages, and the
// file requests between its cloud folder and the shared cloud directory.
#include <gtest/gtest.h>

#include "SimTestUtil.h"

namespace sims_test {
namespace {

namespace fs = boost::filesystem;

const char kAccount[] = "ann@example.com";

// A message of the library to the plug-in, in the library's form.
std::string LibraryMessage(const std::string& category, const std::string& type,
                           const std::string& session, const std::string& stores,
                           const std::string& contents = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + category + "><version>1.0</version><type>" +
         type + "</type><session_id>" + session + "</session_id><varen_id>" + kAccount +
         "</varen_id>" + (stores.empty() ? "<store_list/>" : "<store_list>" + stores + "</store_list>") +
         contents + "</" + category + ">";
}

std::string Store(const std::string& app, const std::string& version, const std::string& name) {
  return "<store name=\"" + name + "\" app_id=\"" + app + "\" app_version=\"" + version + "\"/>";
}

class PluginTest : public SimFixture {
 protected:
  void SetUp() override {
    pelkor_test::SimMachine::Options o;
    o.kevoRoles = "plugin";
    o.account = kAccount;
    SetUpMachine(o);
    machine_->StartKevo();
    kevo_ = WaitFor("KEVO");
    // Taken first, so that it is not mistaken for the answer to an announcement.
    ASSERT_TRUE(inbox_->Next("pelkorplugplug.PluginOnline", 5000, &startup_))
        << "start-up announcement";
  }

  Answer Announce(const std::string& stores) {
    return Ask(kevo_, "pelkorplugin.PPOnline",
               LibraryMessage("push", "pelkorplugin.PPOnline", "s-on", stores,
                              "<plugin_online>true</plugin_online>"),
               "pelkorplugplug.PluginOnline");
  }

  std::string InCloud(const std::string& path) const {
    return machine_->Cloud() + "/sync/AppSettings/" + path;
  }
  std::string InFolder(const std::string& path) const {
    return machine_->PluginCloudFolder() + "/" + path;
  }

  EndPoint kevo_;
  Answer startup_;
};

TEST_F(PluginTest, AnnouncesItselfAndAnswersTheLibrarysMessages) {
  Answer a = startup_;
  EXPECT_EQ(a.root, "push");
  EXPECT_EQ(a.Get("varen_id"), kAccount);
  EXPECT_EQ(a.Get("cloud_path"), machine_->PluginCloudFolder());
  EXPECT_EQ(a.Get("sync_state"), "on");
  EXPECT_FALSE(a.Get("session_id").empty());
  EXPECT_TRUE(a.Items("product_list", "product").empty());

  a = Announce(Store("VNTL", "23", "Presets") + Store("VNTL", "23", "Brushes") +
               Store("MRLN", "7", "Prefs"));
  const auto products = a.Items("product_list", "product");
  ASSERT_EQ(products.size(), 2u) << a.payload;
  EXPECT_EQ(products[0].at("app_id"), "VNTL");
  EXPECT_EQ(products[0].at("app_version"), "23");
  EXPECT_EQ(products[1].at("app_id"), "MRLN");
  std::vector<std::string> vntlStores;
  for (const auto& product : a.body.get_child("product_list")) {
    if (a.Attr(product.second, "app_id") != "VNTL") continue;
    for (const auto& store : product.second) {
      if (store.first != "store") continue;
      EXPECT_EQ(a.Attr(store.second, "app_id"), "VNTL");
      EXPECT_EQ(a.Attr(store.second, "app_version"), "23");
      vntlStores.push_back(a.Attr(store.second, "name"));
    }
  }
  EXPECT_EQ(vntlStores, (std::vector<std::string>{"Presets", "Brushes"}));

  a = Ask(kevo_, "pelkorplugin.QuerySyncStateRequest",
          LibraryMessage("request", "pelkorplugin.QuerySyncStateRequest", "s-q", ""),
          "pelkorplugplug.QuerySyncStateResponse");
  EXPECT_EQ(a.root, "response");
  EXPECT_EQ(a.Get("session_id"), "s-q");
  EXPECT_EQ(a.Get("sync_state"), "on");
  machine_->KevoCommand("sync-state off");
  ASSERT_TRUE(pelkor_test::WaitUntil(
      [&] {
        Answer q = Ask(kevo_, "pelkorplugin.QuerySyncStateRequest",
                       LibraryMessage("request", "pelkorplugin.QuerySyncStateRequest", "s-q", ""),
                       "pelkorplugplug.QuerySyncStateResponse");
        return q.Get("sync_state") == "off";
      },
      5000));

  a = Ask(kevo_, "pelkorplugin.AskToDoTasks",
          LibraryMessage("push", "pelkorplugin.AskToDoTasks", "s-t", ""),
          "pelkorplugplug.PluginTasksSentOut");
  EXPECT_EQ(a.Get("cloud_path"), machine_->PluginCloudFolder());
  EXPECT_EQ(a.Get("varen_id"), kAccount);

  EXPECT_EQ(lib_->Send(kevo_, "pelkorplugin.PPOffline",
                       LibraryMessage("push", "pelkorplugin.PPOffline", "s-off", "")),
            varen::morvix::api5::MORVIX_MESSAGE_SUCCESS);
  machine_->StopKevo();
  EXPECT_TRUE(inbox_->Next("pelkorplugplug.PluginOffline", 5000, &a)) << "shut-down announcement";
}

TEST_F(PluginTest, AddFileRequestAndCompletionRoundTrip) {
  Announce(Store("VNTL", "23", "Presets"));
  const std::string file = "VNTL/23/Presets/Brushes/a/b.txt";

  // Another machine's service brought the file into the cloud.
  pelkor_test::PlaceFile(InCloud(file), "remote");
  Answer add;
  ASSERT_TRUE(inbox_->Next("pelkorplugplug.PluginAddFile", 10000, &add));
  EXPECT_EQ(pelkor_test::ReadFile(InFolder(file)), "remote") << "in place before the request";
  EXPECT_EQ(add.root, "request");
  EXPECT_EQ(add.Get("varen_id"), kAccount);
  EXPECT_EQ(add.Get("collection"), "Brushes");
  EXPECT_EQ(add.Get("relative_path"), "a\\b.txt");
  EXPECT_EQ(add.Get("last_modified_date").size(), strlen("2018-Aug-21 09:05:07"));
  EXPECT_FALSE(add.Get("operation_date").empty());
  const auto store = add.body.get_child("store");
  EXPECT_EQ(add.Attr(store, "name"), "Presets");
  EXPECT_EQ(add.Attr(store, "app_id"), "VNTL");
  EXPECT_EQ(add.Attr(store, "app_version"), "23");
  const std::string session = add.Get("session_id");
  ASSERT_FALSE(session.empty());

  // Until the library confirms it, the request is pending and is sent again when asked.
  const std::string ask = LibraryMessage("push", "pelkorplugin.AskToDoTasks", "s-t", "");
  Answer again = Ask(kevo_, "pelkorplugin.AskToDoTasks", ask, "pelkorplugplug.PluginAddFile");
  EXPECT_EQ(again.Get("session_id"), session);
  ASSERT_TRUE(inbox_->Next("pelkorplugplug.PluginTasksSentOut", 5000, &again));

  ASSERT_EQ(lib_->Send(kevo_, "pelkorplugin.PluginAddFileComplete",
                       LibraryMessage("response", "pelkorplugin.PluginAddFileComplete", session, "")),
            varen::morvix::api5::MORVIX_MESSAGE_SUCCESS);
  ASSERT_TRUE(pelkor_test::WaitForLogged(machine_->KevoLog(), "pelkorplugin.PluginAddFileComplete",
                                         5000));
  Ask(kevo_, "pelkorplugin.AskToDoTasks", ask, "pelkorplugplug.PluginTasksSentOut");
  EXPECT_EQ(inbox_->Count("pelkorplugplug.PluginAddFile", 300), 0) << "confirmed, not sent again";

  // The library put a file into the cloud folder: it reaches the cloud and is confirmed.
  pelkor_test::PlaceFile(InFolder("VNTL/23/Presets/Brushes/up.txt"), "local");
  Answer done;
  ASSERT_TRUE(inbox_->Next("pelkorplugplug.PPAddFileComplete", 10000, &done));
  EXPECT_EQ(pelkor_test::ReadFile(InCloud("VNTL/23/Presets/Brushes/up.txt")), "local");
  EXPECT_EQ(done.Get("collection"), "Brushes");
  EXPECT_EQ(done.Get("relative_path"), "up.txt");
  EXPECT_EQ(done.Attr(done.body.get_child("store"), "name"), "Presets");

  // Removals go both ways too.
  fs::remove(InCloud(file));
  Answer removed;
  ASSERT_TRUE(inbox_->Next("pelkorplugplug.PluginDeleteFile", 10000, &removed));
  EXPECT_FALSE(fs::exists(InFolder(file)));
  EXPECT_EQ(removed.Get("relative_path"), "a\\b.txt");
  fs::remove(InFolder("VNTL/23/Presets/Brushes/up.txt"));
  ASSERT_TRUE(inbox_->Next("pelkorplugplug.PPDeleteFileComplete", 10000, &removed));
  EXPECT_EQ(removed.Get("relative_path"), "up.txt");
}

}  // namespace
}  // namespace sims_test
