// Settings files travel between two simulated machines through the simulated file-sync
// service's plug-in: machine A's host uploads, the service mirrors through the shared cloud
// directory, machine B's host hears of the change and downloads the same bytes. Deletions go
// the same way; a file B already has in the way is a conflict that the host is asked about.
#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2eHost.h"

namespace e2e_test {
namespace {

using pelkor_test::ReadFile;
using pelkor_test::WaitUntil;
using pelkor_test::WriteFile;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class FenwoSyncTest : public TwoMachinesTest {
 protected:
  void SetUp() override {
    TwoMachinesTest::SetUp();
    a_->StartKevo();
    a_->StartRuvo();
    b_->StartKevo();
    b_->StartRuvo();
  }

  pelkor_test::SimMachine::Options Options(const std::string& name) const override {
    pelkor_test::SimMachine::Options o = TwoMachinesTest::Options(name);
    o.kevoRoles = "plugin";
    o.ruvoStartsKestvane = false;
    return o;
  }

  // The cloud's copy of a file of the store, as the service keeps it.
  std::string CloudFile(const std::string& name) const {
    return cloud_.path() + "/sync/AppSettings/CVTX/19/Presets/Presets/Presets/" + name;
  }
};

TEST_F(FenwoSyncTest, UploadedOnOneMachineDownloadedOnTheOtherWithTheSameBytes) {
  const std::vector<std::string> names{"brush.txt", "colours.txt", "layout.xml"};
  std::vector<std::string> contents;
  OnMachine(*a_, [&](Host& host) {
    for (size_t i = 0; i < names.size(); ++i) {
      contents.push_back(std::string(100 * (i + 1), static_cast<char>('a' + i)) + "\n");
      WriteFile(host.FilePath(names[i]), contents.back());
    }
    host.Mark(names, false);
    RunResult run = host.Sync(Pelkor_SyncDirection_ToRemote);
    ASSERT_EQ(0, run.errorCode);
    EXPECT_EQ(3u, run.uploaded.size());
    EXPECT_TRUE(run.addedLocally.empty());
  });
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(ArrivedOn(*b_, names[i])) == contents[i]; }, 5000))
        << names[i] << " did not reach the other machine";
  }

  OnMachine(*b_, [&](Host& host) {
    RunResult run = host.Sync(Pelkor_SyncDirection_ToLocal);
    ASSERT_EQ(0, run.errorCode);
    EXPECT_EQ(3u, run.addedLocally.size());
    EXPECT_TRUE(run.uploaded.empty());
    EXPECT_LE(1, host.RemoteChanges()) << "the host heard of the change";
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(contents[i], ReadFile(host.FilePath(names[i]))) << names[i];
    }
    EXPECT_FALSE(IsRemoteChanged(host.Manager(), host.Store()));
  });
}

TEST_F(FenwoSyncTest, ADeletionTravelsTheSameWay) {
  OnMachine(*a_, [&](Host& host) {
    WriteFile(host.FilePath("keep.txt"), "keep\n");
    WriteFile(host.FilePath("gone.txt"), "gone\n");
    host.Mark({"keep.txt", "gone.txt"}, false);
    ASSERT_EQ(0, host.Sync(Pelkor_SyncDirection_ToRemote).errorCode);
  });
  ASSERT_TRUE(WaitUntil([&] { return Exists(ArrivedOn(*b_, "gone.txt")); }, 5000));
  OnMachine(*b_, [&](Host& host) {
    ASSERT_EQ(0, host.Sync(Pelkor_SyncDirection_ToLocal).errorCode);
    ASSERT_EQ("gone\n", ReadFile(host.FilePath("gone.txt")));
  });

  OnMachine(*a_, [&](Host& host) {
    ASSERT_EQ(0, unlink(host.FilePath("gone.txt").c_str()));
    host.Mark({"gone.txt"}, true);
    RunResult run = host.Sync(Pelkor_SyncDirection_ToRemote);
    ASSERT_EQ(0, run.errorCode);
    EXPECT_EQ(std::vector<std::string>{host.FilePath("gone.txt")}, run.removedRemotely);
  });
  ASSERT_TRUE(WaitUntil([&] { return !Exists(CloudFile("gone.txt")); }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return !Exists(ArrivedOn(*b_, "gone.txt")); }, 5000));

  OnMachine(*b_, [&](Host& host) {
    RunResult run = host.Sync(Pelkor_SyncDirection_ToLocal);
    ASSERT_EQ(0, run.errorCode);
    EXPECT_EQ(std::vector<std::string>{host.FilePath("gone.txt")}, run.removedLocally);
    EXPECT_FALSE(Exists(host.FilePath("gone.txt")));
    EXPECT_EQ("keep\n", ReadFile(host.FilePath("keep.txt"))) << "only the deleted file goes";
  });
}

// B has a file of its own where A's download would go. Under the policy of asking, the host is
// asked once per file and its answer decides.
TEST_F(FenwoSyncTest, AFileInTheWayIsAConflictTheHostDecides) {
  OnMachine(*a_, [&](Host& host) {
    WriteFile(host.FilePath("take.txt"), "from a\n");
    WriteFile(host.FilePath("keep.txt"), "from a\n");
    host.Mark({"take.txt", "keep.txt"}, false);
    ASSERT_EQ(0, host.Sync(Pelkor_SyncDirection_ToRemote).errorCode);
  });
  ASSERT_TRUE(WaitUntil(
      [&] { return Exists(ArrivedOn(*b_, "take.txt")) && Exists(ArrivedOn(*b_, "keep.txt")); },
      5000));

  OnMachine(*b_, [&](Host& host) {
    WriteFile(host.FilePath("take.txt"), "b's own\n");
    host.SetConflictPolicy(Pelkor_ConflictPolicy_AskHost);
    host.AnswerConflictsWith(Pelkor_ConflictPolicy_UseRemote);
    ASSERT_EQ(0, host.Sync(Pelkor_SyncDirection_ToLocal).errorCode);
    EXPECT_EQ("from a\n", ReadFile(host.FilePath("take.txt")));
    ASSERT_EQ(1u, host.Conflicts().size());
    const Conflict c = host.Conflicts()[0];
    EXPECT_EQ(Pelkor_SyncPhase_ToLocal, c.phase);
    EXPECT_EQ(0, c.isDeletion);
    EXPECT_EQ(host.FilePath("take.txt"), c.localPath);
    EXPECT_EQ(ArrivedOn(*b_, "take.txt"), c.cloudPath);
  });

  OnMachine(*b_, [&](Host& host) {
    // A changes keep.txt; B has changed its copy too (later than its download, whatever the
    // clock's resolution) and keeps its own.
    WriteFile(host.FilePath("keep.txt"), "b's change\n");
    struct timeval later[2];
    gettimeofday(&later[0], nullptr);
    later[0].tv_sec += 5;
    later[1] = later[0];
    ASSERT_EQ(0, utimes(host.FilePath("keep.txt").c_str(), later));
  });
  OnMachine(*a_, [&](Host& host) {
    WriteFile(host.FilePath("keep.txt"), "a's change\n");
    host.Mark({"keep.txt"}, false);
    ASSERT_EQ(0, host.Sync(Pelkor_SyncDirection_ToRemote).errorCode);
  });
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(ArrivedOn(*b_, "keep.txt")) == "a's change\n"; },
                        5000));
  OnMachine(*b_, [&](Host& host) {
    host.SetConflictPolicy(Pelkor_ConflictPolicy_AskHost);
    host.AnswerConflictsWith(Pelkor_ConflictPolicy_KeepLocal);
    ASSERT_EQ(0, host.Sync(Pelkor_SyncDirection_ToLocal).errorCode);
    EXPECT_EQ("b's change\n", ReadFile(host.FilePath("keep.txt")));
    EXPECT_EQ(1u, host.Conflicts().size());
  });
}

// Links in the plug-in's cloud folder point outside it: the scan and the download read nothing
// through them, and nothing from outside reaches the host's settings folder.
TEST_F(FenwoSyncTest, LinksInTheCloudFolderAreNeverFollowed) {
  OnMachine(*b_, [&](Host& host) {
    PlaceLinksBeside(ArrivedOn(*b_, ""), b_->Root() + "/outside");
    ASSERT_FALSE(HasFatalFailure());
    ExpectOnlyTheRegularFileArrived(host, host.Sync(Pelkor_SyncDirection_ToLocal));
  });
}

}  // namespace
}  // namespace e2e_test
