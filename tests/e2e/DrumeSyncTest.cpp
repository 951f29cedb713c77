// Settings files travel between two simulated machines through the simulated sync engine's
// job: the library sets the job up at connect (the service, the user's grant with the identity
// library's token, the job and the store's observer), uploads into the job folder and waits for
// the engine's file events; the other machine finds the files by its scan of the job folder.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2eHost.h"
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

}  // namespace
}  // namespace e2e_test
