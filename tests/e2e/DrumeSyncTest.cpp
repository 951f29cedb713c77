// Settings files travel between two simulated machines through the simulated sync engine's
// job: the library sets the job up at connect (the service, the user's grant with the identity
// library's token, the job and the store's observer), uploads into the job folder and waits for
// the engine's file events; the other machine finds the files by its scan of the job folder.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2eHost.h"
#include "FaultVfs.h"
#include "PelkorHelper.h"
#include "pelkor_os/Os.h"

namespace e2e_test {
namespace {

using pelkor_test::ReadFile;
using pelkor_test::WaitUntil;
using pelkor_test::WriteFile;

class DrumeSyncTest : public TwoMachinesTest {};

TEST_F(DrumeSyncTest, UploadedOnOneMachineDownloadedOnTheOtherWithTheSameBytes) {
  a_->StartKevo();
  b_->StartKevo();
  {
    auto scope = a_->Enter();
    // Another protocol version in the registry changes nothing: the requests stay in version 20.
    ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "KevoProtocolVersion",
                                         varen_os::RegType::Sz, "31"));
    Host host(*a_);
    host.Connect(true);
    ASSERT_FALSE(HasFatalFailure());
    WriteFile(host.FilePath("brush.txt"), "brush settings\n");
    host.Mark({"brush.txt"}, false);
    RunResult run = host.Sync(Pelkor_SyncDirection_ToRemote);
    ASSERT_EQ(0, run.errorCode);
    EXPECT_EQ(std::vector<std::string>{host.FilePath("brush.txt")}, run.uploaded);
    host.Disconnect();
  }
  {
    auto scope = b_->Enter();
    Host host(*b_);
    host.Connect(true);
    ASSERT_FALSE(HasFatalFailure());
    // The engine mirrors a machine's job once the library there has set it up.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(ArrivedOn(*b_, "brush.txt")) == "brush settings\n"; },
                          10000))
        << "the file did not reach the other machine's job folder";
    RunResult run = host.Sync(Pelkor_SyncDirection_ToLocal);
    ASSERT_EQ(0, run.errorCode);
    EXPECT_EQ(std::vector<std::string>{host.FilePath("brush.txt")}, run.addedLocally);
    EXPECT_EQ("brush settings\n", ReadFile(host.FilePath("brush.txt")));
    host.Disconnect();
  }
}

// Links in the job folder point outside it: the scan and the download read nothing through
// them, and nothing from outside reaches the host's settings folder.
TEST_F(DrumeSyncTest, LinksInTheJobFolderAreNeverFollowed) {
  b_->StartKevo();
  auto scope = b_->Enter();
  Host host(*b_);
  host.Connect(true);
  ASSERT_FALSE(HasFatalFailure());
  PlaceLinksBeside(ArrivedOn(*b_, ""), b_->Root() + "/outside");
  ASSERT_FALSE(HasFatalFailure());
  ExpectOnlyTheRegularFileArrived(host, host.Sync(Pelkor_SyncDirection_ToLocal));
  host.Disconnect();
}

// With the preferences folder's disk full, the records of the files that arrived cannot be
// written: the run says so, with the status and every file it could not record, instead of
// completing with nothing. The rows written before stay, and the run after space was freed
// brings the files.
TEST_F(DrumeSyncTest, ARunWhoseDatabaseWritesFailSaysSoAndTheNextOneCompletes) {
  // In place before any database of the test opens.
  pelkor_test::FaultVfs& disk = pelkor_test::ProcessDisk();
  a_->StartKevo();
  b_->StartKevo();
  auto upload = [&](const std::vector<std::string>& names) {
    auto scope = a_->Enter();
    Host host(*a_);
    host.Connect(true);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string& name : names) WriteFile(host.FilePath(name), name + " settings\n");
    host.Mark(names, false);
    RunResult run = host.Sync(Pelkor_SyncDirection_ToRemote);
    ASSERT_EQ(0, run.errorCode);
    host.Disconnect();
  };
  auto arrived = [&](const std::vector<std::string>& names) {
    return WaitUntil(
        [&] {
          for (const std::string& name : names) {
            if (ReadFile(ArrivedOn(*b_, name)) != name + " settings\n") return false;
          }
          return true;
        },
        10000);
  };

  upload({"first.txt"});
  auto scope = b_->Enter();
  Host host(*b_);
  host.Connect(true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(arrived({"first.txt"}));
  RunResult run = host.Sync(Pelkor_SyncDirection_ToLocal);
  ASSERT_EQ(0, run.errorCode);
  ASSERT_EQ(1u, run.addedLocally.size());
  host.Disconnect();

  upload({"two.txt", "three.txt"});
  auto scopeAgain = b_->Enter();
  host.Connect(true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(arrived({"two.txt", "three.txt"}));
  disk.Set(pelkor_test::FaultVfs::DiskFull);
  run = host.Sync(Pelkor_SyncDirection_ToLocal);
  disk.Set(pelkor_test::FaultVfs::PassThrough);
  EXPECT_EQ(-176, run.errorCode);
  std::vector<std::string> named;
  for (const std::string& text : run.errorTexts) {
    named.push_back(text.substr(text.find_last_of("\\/") + 1));
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ((std::vector<std::string>{"three.txt", "two.txt"}), named);
  EXPECT_FALSE(boost::filesystem::exists(host.FilePath("two.txt")));

  run = host.Sync(Pelkor_SyncDirection_ToLocal);
  EXPECT_EQ(0, run.errorCode);
  std::vector<std::string> added = run.addedLocally;
  std::sort(added.begin(), added.end());
  EXPECT_EQ((std::vector<std::string>{host.FilePath("three.txt"), host.FilePath("two.txt")}),
            added)
      << "the file synced before keeps its row and is not brought again";
  EXPECT_EQ("two.txt settings\n", ReadFile(host.FilePath("two.txt")));
  EXPECT_EQ("first.txt settings\n", ReadFile(host.FilePath("first.txt")));
  host.Disconnect();
}

}  // namespace
}  // namespace e2e_test
