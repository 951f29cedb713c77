// The manager's handlers of the peers' file events: confirmations, the sync engine overwriting
// a file that waits for upload, and the plug-in's remote additions and removals.
#include <gtest/gtest.h>

#include "SyncFixture.h"

using pelkor_test::Native;
using pelkor_test::ReadFile;
using pelkor_test::WriteFile;
using varen_pelkor::Pelkor_SyncFile;

namespace {

class FileEventsTest : public pelkor_test::SyncFixture {
 protected:
  std::string CloudPath(const std::string& name) {
    return manager_->GetRemotePathForFile(Record(name));
  }
  std::vector<std::string> Uploaded() {
    std::vector<std::string> added, uploaded, removed, remoteRemoved;
    manager_->GetCompletionLists(added, uploaded, removed, remoteRemoved);
    return uploaded;
  }
};

TEST_F(FileEventsTest, ConfirmationsCountOnlyForFilesThisLibraryIsWaitingFor) {
  Mark("a.txt");
  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("a.txt")));
  EXPECT_EQ(1, LocalState("a.txt")) << "no waitlist entry: not ours";
  EXPECT_TRUE(Uploaded().empty());

  manager_->AddRemoteFilePath(CloudPath("a.txt"), 0);
  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("a.txt")));
  EXPECT_EQ(0, LocalState("a.txt"));
  EXPECT_EQ(std::vector<std::string>{LocalFile("a.txt")}, Uploaded());
  EXPECT_EQ(0u, manager_->GetWaitlistSize());

  // A confirmation whose local row has gone still ends the wait for it.
  manager_->AddRemoteFilePath(CloudPath("gone.txt"), 0);
  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("gone.txt")));
  EXPECT_EQ(0u, manager_->GetWaitlistSize());
  EXPECT_EQ(1u, Uploaded().size());
}

TEST_F(FileEventsTest, ADeletionConfirmationRemovesTheLocalRow) {
  Synced("d.txt");
  EXPECT_EQ(0, manager_->OnPPDeleteFileCompleted(Record("d.txt")));
  EXPECT_EQ(0, LocalState("d.txt")) << "not waited for: nothing changes";
  manager_->AddRemoteFilePath(CloudPath("d.txt"), 1);
  EXPECT_EQ(0, manager_->OnPPDeleteFileCompleted(Record("d.txt")));
  EXPECT_EQ(-1, LocalState("d.txt"));
  EXPECT_EQ(0u, manager_->GetWaitlistSize());
}

struct OverwriteCase {
  const char* name;
  int policy;
  int engineState;  // 1: the engine wrote the file, 2: it removed it
  bool entryStays;
  const char* cloudContent;  // "" when the cloud file is absent
};

void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class OverwrittenWhileWaitingTest : public FileEventsTest,
                                    public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwrittenWhileWaitingTest, IsAConflictSettledByThePolicy) {
  const OverwriteCase& c = GetParam();
  Mark("w.txt", "mine");
  manager_->AddRemoteFilePath(CloudPath("w.txt"), 0);
  if (c.engineState == 1) {
    WriteFile(Native(CloudFile("w.txt")), "theirs");
  }
  manager_->SetConflictPolicy(c.policy);
  Pelkor_SyncFile event = Record("w.txt", c.engineState);
  EXPECT_EQ(0, manager_->OnLocalFileOverwritten(event, Pelkor_SyncFile()));
  EXPECT_EQ(c.entryStays ? 1u : 0u, manager_->GetWaitlistSize());
  std::string expected = c.cloudContent;
  EXPECT_EQ(expected, pelkor_test::FileExists(CloudFile("w.txt"))
                          ? ReadFile(Native(CloudFile("w.txt")))
                          : std::string());
  EXPECT_EQ("mine", ReadFile(Native(LocalFile("w.txt"))));
  EXPECT_TRUE(RemoteRows().empty()) << "no download follows in this run";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverwrittenWhileWaitingTest,
    ::testing::Values(OverwriteCase{"KeepLocalCopiesAgain", 0, 1, true, "mine"},
                      OverwriteCase{"UseRemoteStopsWaiting", 1, 1, false, "theirs"},
                      OverwriteCase{"EngineRemovedAndLocalKept", 0, 2, true, "mine"},
                      OverwriteCase{"EngineRemovedNewerCannotDecide", 2, 2, false, ""}),
    [](const ::testing::TestParamInfo<OverwriteCase>& i) { return i.param.name; });

TEST_F(FileEventsTest, AnOverwriteOfAFileNobodyWaitsForIsLeftToTheNextScan) {
  Mark("w.txt");
  EXPECT_EQ(0, manager_->OnLocalFileOverwritten(Record("w.txt", 1), Pelkor_SyncFile()));
  EXPECT_TRUE(host_.Questions().empty());
  EXPECT_TRUE(RemoteRows().empty());
}

class PluginFileTest : public pelkor_test::FenwoSyncFixture {};

TEST_F(PluginFileTest, ARemoteAdditionIsRecordedAndTheHostTold) {
  WriteFile(Native(CloudFile("p.txt")), "x");
  Pelkor_SyncFile record = Record("p.txt", Pelkor_AssetState_Add);
  record.CloudName.clear();  // plug-in messages do not name the cloud
  record.SessionId = "plugin-session";
  // Answering the plug-in needs the messaging connection, which this manager does not have.
  EXPECT_EQ(-204, manager_->OnPluginAddFile(record));
  ASSERT_EQ(1u, RemoteRows().size());
  EXPECT_EQ(Pelkor_AssetState_Add, RemoteRows()[0].SyncState);
  EXPECT_EQ("plugin-session", RemoteRows()[0].SessionId);
  EXPECT_TRUE(manager_->IsRemoteChanged(store_));
  EXPECT_EQ(std::vector<std::string>{"CVTX/19/Presets"}, host_.RemoteChanges());

  record.SyncState = Pelkor_AssetState_Remove;
  EXPECT_EQ(-204, manager_->OnPluginDeleteFile(record));
  ASSERT_EQ(1u, RemoteRows().size());
  EXPECT_EQ(Pelkor_AssetState_Remove, RemoteRows()[0].SyncState);
  EXPECT_EQ(2u, host_.RemoteChanges().size());
}

// A change the scan recorded already (same state, same date) keeps the scan's row; the host
// is told and the plug-in answered all the same. Another date replaces the row.
TEST_F(PluginFileTest, AChangeRecordedAlreadyIsNotRecordedAgain) {
  WriteFile(Native(CloudFile("p.txt")), "x");
  RemoteRow("p.txt", Pelkor_AssetState_Add);
  Pelkor_SyncFile record = Record("p.txt", Pelkor_AssetState_Add);
  record.CloudName.clear();
  record.SessionId = "plugin-session";
  record.LastModifiedDate = RemoteRows()[0].LastModifiedDate;
  EXPECT_EQ(-204, manager_->OnPluginAddFile(record));
  ASSERT_EQ(1u, RemoteRows().size());
  EXPECT_EQ("session-p.txt", RemoteRows()[0].SessionId);
  EXPECT_EQ(std::vector<std::string>{"CVTX/19/Presets"}, host_.RemoteChanges());

  record.LastModifiedDate = "2001-Jan-01 00:00:00";
  EXPECT_EQ(-204, manager_->OnPluginAddFile(record));
  ASSERT_EQ(1u, RemoteRows().size());
  EXPECT_EQ("plugin-session", RemoteRows()[0].SessionId);
  EXPECT_EQ("2001-Jan-01 00:00:00", RemoteRows()[0].LastModifiedDate);
}

// The host hears of an addition under the version key of the version the plug-in named; a
// removal passes the version on as it stands.
TEST_F(PluginFileTest, TheRemoteChangeOfAnAdditionNamesTheVersionKey) {
  WriteFile(Native(CloudFile("v.txt")), "x");
  Pelkor_SyncFile record = Record("v.txt", Pelkor_AssetState_Add);
  record.AppVersion = "19.2";
  record.SessionId = "plugin-session";
  EXPECT_EQ(-204, manager_->OnPluginAddFile(record));
  ASSERT_EQ(std::vector<std::string>{"CVTX/19/Presets"}, host_.RemoteChanges());
  record.SyncState = Pelkor_AssetState_Remove;
  EXPECT_EQ(-204, manager_->OnPluginDeleteFile(record));
  EXPECT_EQ((std::vector<std::string>{"CVTX/19/Presets", "CVTX/19.2/Presets"}),
            host_.RemoteChanges());
}

// A copy's temporary that reached a cloud folder is not a file of the store: the plug-in's
// report of it is neither recorded nor passed on to the host.
TEST_F(PluginFileTest, ATemporaryOfACopyIsNotRecorded) {
  Pelkor_SyncFile record = Record(".pelkor-tmp-00000000000000aa", Pelkor_AssetState_Add);
  EXPECT_EQ(0, manager_->OnPluginAddFile(record));
  record.SyncState = Pelkor_AssetState_Remove;
  EXPECT_EQ(0, manager_->OnPluginDeleteFile(record));
  EXPECT_TRUE(RemoteRows().empty());
  EXPECT_FALSE(manager_->IsRemoteChanged(store_));
  EXPECT_TRUE(host_.RemoteChanges().empty());
}

struct HostileCase {
  const char* name;
  const char* collection;
  const char* relative;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostilePluginPathTest : public PluginFileTest,
                              public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePluginPathTest, IsRefusedAndNotRecorded) {
  Pelkor_SyncFile record = Record("x", Pelkor_AssetState_Add);
  record.CollectionName = GetParam().collection;
  record.RelativePath = GetParam().relative;
  EXPECT_EQ(-11, manager_->OnPluginAddFile(record));
  EXPECT_EQ(-11, manager_->OnPluginDeleteFile(record));
  EXPECT_TRUE(RemoteRows().empty());
  EXPECT_FALSE(manager_->IsRemoteChanged(store_));
  EXPECT_TRUE(host_.RemoteChanges().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePluginPathTest,
    ::testing::Values(HostileCase{"ClimbingRelativePath", "Brushes", "..\\..\\x.txt"},
                      HostileCase{"ClimbingWithSlashes", "Brushes", "brushes/../../../x.txt"},
                      HostileCase{"RootedRelativePath", "Brushes", "\\etc\\x"},
                      HostileCase{"DriveRelativePath", "Brushes", "C:\\x"},
                      HostileCase{"ParentCollection", "..", "x.txt"}),
    [](const ::testing::TestParamInfo<HostileCase>& i) { return i.param.name; });

}  // namespace
