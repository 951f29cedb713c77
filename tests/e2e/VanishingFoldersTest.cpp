// Folders that vanish while a sync runs must not cost anyone their files: a machine whose store
// folder or whole cloud folder is removed during an upload fails those files, the other
// machine keeps every file, and once the folders are back the next upload goes through. A job
// folder removed during a download stops the sync-engine job; once the folder is back a later
// sync works again, also after the service was restarted.
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2eHost.h"
#include "Pelkor_Timing.h"

namespace e2e_test {
namespace {

namespace fs = boost::filesystem;
using pelkor_test::PlaceFile;
using pelkor_test::ReadFile;
using pelkor_test::WaitUntil;
using pelkor_test::WriteFile;

const char kStorePart[] = "/CVTX/19/Presets";             // a store's folder below a cloud folder
const char kFilesPart[] = "/CVTX/19/Presets/Presets/Presets/";  // its collection's files

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void MoveMtimeAhead(const std::string& path, int seconds) {
  struct timeval when[2];
  gettimeofday(&when[0], nullptr);
  when[0].tv_sec += seconds;
  when[1] = when[0];
  ASSERT_EQ(0, utimes(path.c_str(), when)) << path;
}

pelkor_test::SimMachine::Options Machine(const std::string& name, const std::string& roles) {
  pelkor_test::SimMachine::Options o;
  o.name = name;
  o.kevoRoles = roles;
  o.ruvoStartsKestvane = false;
  return o;
}

class VanishingFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts of every wait stay; only the steps are short.
    varen_pelkor::Pelkor_Timing::Default().secondStepMs = 50;
    varen_pelkor::Pelkor_Timing::Default().shortStepMs = 10;
  }

  pelkor_test::TempDir cloud_;
  const std::vector<std::string> names_{"f1.txt", "f2.txt", "f3.txt",
                                        "f4.txt", "f5.txt", "f6.txt"};
};

// ---- plug-in workflow -------------------------------------------------------------------------

TEST_F(VanishingFoldersTest, AFolderRemovedDuringAnUploadCostsNoMachineItsFiles) {
  struct Case {
    const char* name;
    std::function<std::string(const pelkor_test::SimMachine&)> folder;
  };
  const std::vector<Case> cases = {
      {"the store's folder",
       [](const pelkor_test::SimMachine& m) { return m.PluginCloudFolder() + kStorePart; }},
      {"the whole cloud folder",
       [](const pelkor_test::SimMachine& m) { return m.PluginCloudFolder(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pelkor_test::TempDir cloud;
    pelkor_test::SimMachine a(cloud.path(), Machine("a", "plugin"));
    pelkor_test::SimMachine b(cloud.path(), Machine("b", "plugin"));
    a.StartKevo();
    b.StartKevo();
    const auto inCloud = [&](const std::string& n) {
      return cloud.path() + "/sync/AppSettings" + kFilesPart + n;
    };
    const auto arrived = [&](const pelkor_test::SimMachine& m, const std::string& n) {
      return m.PluginCloudFolder() + kFilesPart + n;
    };
    const auto allArrived = [&](const pelkor_test::SimMachine& m) {
      for (const std::string& n : names_) {
        if (!Exists(arrived(m, n))) return false;
      }
      return true;
    };
    // Both machines hold the store's six files, synced.
    for (const std::string& n : names_) PlaceFile(inCloud(n), "v1 " + n);
    for (pelkor_test::SimMachine* m : {&a, &b}) {
      ASSERT_TRUE(WaitUntil([&] { return allArrived(*m); }, 10000));
      auto scope = m->Enter();
      Host host(*m);
      host.Connect();
      ASSERT_FALSE(HasFatalFailure());
      RunResult run = host.Sync(Pelkor_SyncDirection_ToLocal);
      ASSERT_EQ(0, run.errorCode);
      ASSERT_EQ(names_.size(), run.addedLocally.size());
      host.Disconnect();
    }

    {
      // A changes one file; the folder goes while the upload leg takes it.
      auto scope = a.Enter();
      Host host(a);
      host.Connect();
      ASSERT_FALSE(HasFatalFailure());
      WriteFile(host.FilePath("f1.txt"), "v2 f1");
      MoveMtimeAhead(host.FilePath("f1.txt"), 10);
      host.Mark({"f1.txt"}, false);
      const std::string folder = c.folder(a);
      host.OnEachFile([&](int phase, const std::string&) {
        if (phase == Pelkor_SyncPhase_ToRemote) fs::remove_all(folder);
      });
      RunResult run = host.Sync(Pelkor_SyncDirection_ToRemote);
      EXPECT_GT(0, run.errorCode) << "the file whose folder went is a failure";
      EXPECT_TRUE(run.removedRemotely.empty());
      host.OnEachFile(nullptr);
      host.Disconnect();
    }
    // Give the services a moment to act on what they saw; nothing may leave the cloud.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const std::string& n : names_) {
      EXPECT_EQ("v1 " + n, ReadFile(inCloud(n))) << n;
      EXPECT_TRUE(Exists(arrived(b, n))) << n << " left the other machine's cloud folder";
    }

    {
      // A connects again: the library makes the store's folder anew when the plug-in announces
      // itself, the service brings the files back into it, and the change goes up.
      auto scope = a.Enter();
      Host host(a);
      host.Connect();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(WaitUntil([&] { return allArrived(a); }, 10000))
          << "the files did not come back into the folder";
      RunResult run = host.Sync(Pelkor_SyncDirection_ToRemote);
      EXPECT_EQ(0, run.errorCode);
      EXPECT_EQ(std::vector<std::string>{host.FilePath("f1.txt")}, run.uploaded);
      for (const std::string& n : names_) {
        EXPECT_EQ(n == "f1.txt" ? "v2 f1" : "v1 " + n, ReadFile(host.FilePath(n))) << n;
      }
      host.Disconnect();
    }
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(arrived(b, "f1.txt")) == "v2 f1"; }, 10000));
    {
      auto scope = b.Enter();
      Host host(b);
      host.Connect();
      ASSERT_FALSE(HasFatalFailure());
      RunResult run = host.Sync(Pelkor_SyncDirection_ToLocal);
      EXPECT_EQ(0, run.errorCode);
      EXPECT_TRUE(run.removedLocally.empty());
      for (const std::string& n : names_) {
        EXPECT_EQ(n == "f1.txt" ? "v2 f1" : "v1 " + n, ReadFile(host.FilePath(n))) << n;
      }
      host.Disconnect();
    }
  }
}

// ---- sync-engine workflow ---------------------------------------------------------------------

TEST_F(VanishingFoldersTest, AJobFolderRemovedDuringADownloadRecoversOnceItIsBack) {
  pelkor_test::SimMachine a(cloud_.path(), Machine("a", "engine"));
  pelkor_test::SimMachine b(cloud_.path(), Machine("b", "engine"));
  a.StartKevo();
  b.StartKevo();
  const auto arrived = [](const pelkor_test::SimMachine& m, const std::string& n) {
    return m.JobFolder() + "/AppSettings" + kFilesPart + n;
  };
  {
    auto scope = a.Enter();
    Host host(a);
    host.Connect(true);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string& n : names_) WriteFile(host.FilePath(n), "from a " + n);
    host.Mark(names_, false);
    ASSERT_EQ(0, host.Sync(Pelkor_SyncDirection_ToRemote).errorCode);
    host.Disconnect();
  }

  auto scope = b.Enter();
  Host host(b);
  host.Connect(true);
  ASSERT_FALSE(HasFatalFailure());
  for (const std::string& n : names_) {
    ASSERT_TRUE(WaitUntil([&] { return Exists(arrived(b, n)); }, 10000)) << n;
  }
  // The engine's word that the job stopped comes after the download has ended, as when the
  // engine notices the missing folder a moment late.
  b.SetKevoScript(R"({"rules": {"sync.out.notify.job.status": {"delay_ms": 1000}}})");
  host.OnEachFile([&](int phase, const std::string&) {
    if (phase == Pelkor_SyncPhase_ToLocal) fs::remove_all(b.JobFolder());
  });
  host.Sync(Pelkor_SyncDirection_ToLocal);
  host.OnEachFile(nullptr);
  const auto stoppedSent = [&] {
    for (const pelkor_test::LoggedMessage& m : b.KevoSent()) {
      if (m.type == "sync.out.notify.job.status" &&
          m.payload.find("local_folder_missing") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil(stoppedSent, 10000));
  b.SetKevoScript("{}");

  // Each sync sets the job up again, which makes the job folder anew; one of the next syncs
  // must find the job going and bring the files down.
  const auto syncUntilWhole = [&](const char* when) {
    RunResult last;
    const bool whole = WaitUntil(
        [&] {
          last = host.Sync(Pelkor_SyncDirection_ToLocal);
          if (last.errorCode != 0) return false;
          for (const std::string& n : names_) {
            if (ReadFile(host.FilePath(n)) != "from a " + n) return false;
          }
          return true;
        },
        20000);
    EXPECT_TRUE(whole) << when << ": the last sync ended with " << last.errorCode;
  };
  syncUntilWhole("after the folder went");
  for (const std::string& n : names_) {
    EXPECT_EQ("from a " + n, ReadFile(arrived(b, n))) << n << " is back in the job folder";
    EXPECT_EQ("from a " + n, ReadFile(arrived(a, n))) << n << " stayed on the other machine";
  }

  b.StopKevo();
  b.StartKevo();
  syncUntilWhole("after the service was restarted");
  host.Disconnect();
}

}  // namespace
}  // namespace e2e_test
