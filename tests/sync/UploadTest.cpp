// The upload leg run by the sync thread: copies into the cloud folder, the wait for the
// plug-in's and the sync engine's confirmations, failures and stops.
#include <algorithm>

#include <gtest/gtest.h>

#include "SyncFixture.h"

using pelkor_test::Native;
using pelkor_test::ReadFile;
using pelkor_test::RecordingHost;
using pelkor_test::WriteFile;

namespace {

const int kToRemote = 2;

class UploadTest : public pelkor_test::FenwoSyncFixture {
 protected:
  std::string TempFolder() { return root_ / "home/AppData/Roaming/Varen/Pelkor/guid-1_tmp"; }

  // Starts an upload run and waits until it waits for count confirmations.
  void StartAndWaitForCopies(size_t count) {
    ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
    ASSERT_TRUE(Eventually([&] { return manager_->GetWaitlistSize() == count; }));
  }
};

TEST_F(UploadTest, MarkedFileIsCopiedThroughTheTemporaryFolderAndWaitsForItsConfirmation) {
  PluginReady();
  std::string local = Mark("a.txt", "hello");
  StartAndWaitForCopies(1);
  // The entry is listed before the copy starts; the file appears whole, by a rename.
  ASSERT_TRUE(Eventually([&] { return pelkor_test::FileExists(CloudFile("a.txt")); }));
  EXPECT_EQ("hello", ReadFile(Native(CloudFile("a.txt"))));
  EXPECT_TRUE(boost::filesystem::is_directory(TempFolder()));
  EXPECT_TRUE(boost::filesystem::is_empty(TempFolder())) << "the copy was renamed into place";
  EXPECT_EQ(1, LocalState("a.txt")) << "synced only once confirmed";
  EXPECT_TRUE(manager_->IsSyncing());
  EXPECT_TRUE(host_.Completions().empty());

  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("a.txt")));
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Completions().size());
  EXPECT_TRUE(host_.Errors().empty());
  RecordingHost::Completion c = host_.Completions()[0];
  EXPECT_EQ(store_, c.store);
  EXPECT_EQ(std::vector<std::string>{Native(local)}, c.uploaded);
  EXPECT_TRUE(c.added.empty() && c.removed.empty() && c.remoteRemoved.empty());
  EXPECT_EQ(0, LocalState("a.txt"));
  EXPECT_EQ(0u, manager_->GetWaitlistSize());
  EXPECT_FALSE(manager_->IsSyncing());
  RecordingHost::Progress last = host_.ProgressReports().back();
  EXPECT_EQ(1, last.phase);
  EXPECT_EQ(1u, last.total);
  EXPECT_EQ(1u, last.complete);
}

// The file is written into the temporary folder, flushed and renamed into place: whichever
// step fails, the cloud file keeps its old bytes, nothing is left in either folder, and the run
// fails with the file's path.
TEST_F(UploadTest, AWriteThatFailsLeavesTheCloudFileAsItWasAndFailsTheRunWithThePath) {
  PluginReady();
  WriteFile(Native(CloudFile("a.txt")), "the cloud's version");
  pelkor_test::ShiftTime(CloudFile("a.txt"), -100);
  std::string local = Mark("a.txt", std::string(200 * 1024, 'l'));
  struct Fault {
    varen_os::Fault kind;
    int err, after;
  } faults[] = {
      {varen_os::Fault::Move, EIO, 0},
      {varen_os::Fault::Write, ENOSPC, 0},
      {varen_os::Fault::Write, ENOSPC, 2},
      {varen_os::Fault::Flush, EIO, 0},
  };
  size_t runs = 0;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.err);
    varen_os::InjectFault(f.kind, 1, f.err, f.after);
    ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
    ASSERT_TRUE(host_.WaitForEnds(++runs));
    // The run ends after its report: the next one is only taken once it has.
    ASSERT_TRUE(Eventually([&] { return !manager_->IsSyncing(); }));
    ASSERT_EQ(runs, host_.Errors().size());
    EXPECT_EQ(-101, host_.Errors().back().code);
    EXPECT_EQ(std::vector<std::string>{Native(local)}, host_.Errors().back().texts);
    EXPECT_EQ("the cloud's version", ReadFile(Native(CloudFile("a.txt"))));
    EXPECT_EQ(1u, std::distance(boost::filesystem::directory_iterator(Native(CloudFile(""))),
                                boost::filesystem::directory_iterator()));
    EXPECT_TRUE(boost::filesystem::is_empty(TempFolder()));
    EXPECT_EQ(1, LocalState("a.txt")) << "still marked for the next run";
    EXPECT_EQ(0u, manager_->GetWaitlistSize());
    varen_os::ClearFaults();
  }
  EXPECT_TRUE(host_.Completions().empty());
}

// The copies of a run's files go side by side on copy threads; each file gets its own result:
// the one whose copy fails is named and leaves the waitlist, the others wait for and take their
// confirmations.
TEST_F(UploadTest, CopiesSideBySideEachReportTheirOwnResult) {
  PluginReady();
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("f" + std::to_string(i) + ".txt");
    Mark(names.back(), "content " + names.back());
  }
  varen_os::InjectFault(varen_os::Fault::Move, 1, EIO);
  StartAndWaitForCopies(5);
  // An entry is listed before its copy starts: the copies that succeed may still be landing.
  ASSERT_TRUE(Eventually([&] {
    return std::count_if(names.begin(), names.end(), [&](const std::string& name) {
             return pelkor_test::FileExists(CloudFile(name));
           }) == 5;
  }));
  std::string missing;
  for (const std::string& name : names) {
    if (pelkor_test::FileExists(CloudFile(name))) {
      EXPECT_EQ("content " + name, ReadFile(Native(CloudFile(name))));
      EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record(name)));
    } else {
      EXPECT_TRUE(missing.empty()) << "one copy fails, not " << missing << " and " << name;
      missing = name;
    }
  }
  ASSERT_FALSE(missing.empty());
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(-101, host_.Errors()[0].code);
  EXPECT_EQ(std::vector<std::string>{Native(LocalFile(missing))}, host_.Errors()[0].texts);
  for (const std::string& name : names) {
    EXPECT_EQ(name == missing ? 1 : 0, LocalState(name)) << name;
  }
  EXPECT_TRUE(boost::filesystem::is_empty(TempFolder()));
}

TEST_F(UploadTest, RemovalIsAppliedInTheCloudAndConfirmed) {
  PluginReady();
  Synced("b.txt");
  boost::filesystem::remove(Native(LocalFile("b.txt")));
  ASSERT_EQ(0, manager_->DelFile(key_, "Brushes", LocalFile("b.txt"), "brushes\\b.txt"));
  StartAndWaitForCopies(1);
  EXPECT_TRUE(Eventually([&] { return !pelkor_test::FileExists(CloudFile("b.txt")); }));

  EXPECT_EQ(0, manager_->OnPPDeleteFileCompleted(Record("b.txt")));
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Completions().size());
  EXPECT_EQ(std::vector<std::string>{Native(LocalFile("b.txt"))}, host_.Completions()[0].remoteRemoved);
  EXPECT_EQ(-1, LocalState("b.txt"));
  EXPECT_TRUE(RemoteRows().empty());
}

TEST_F(UploadTest, FilesAlreadyInTheirFinalStateAreSettledWithoutWaiting) {
  PluginReady();
  // Same date and size: taken for the same version.
  Mark("d.txt", "already here!");
  WriteFile(Native(CloudFile("d.txt")), "already there");
  pelkor_test::SetTime(CloudFile("d.txt"), LocalFile("d.txt"));
  Synced("e.txt");
  boost::filesystem::remove(Native(LocalFile("e.txt")));
  ASSERT_EQ(0, manager_->DelFile(key_, "Brushes", LocalFile("e.txt"), "brushes\\e.txt"));
  boost::filesystem::remove(Native(CloudFile("e.txt")));

  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Completions().size());
  EXPECT_EQ("already there", ReadFile(Native(CloudFile("d.txt")))) << "same date: not copied";
  EXPECT_EQ(0, LocalState("d.txt"));
  EXPECT_EQ(-1, LocalState("e.txt"));
  RecordingHost::Progress last = host_.ProgressReports().back();
  EXPECT_EQ(2u, last.total);
  EXPECT_EQ(2u, last.complete);
}

TEST_F(UploadTest, TheHostsFilterKeepsFilesOutOfTheRun) {
  PluginReady();
  Mark("keep.txt");
  Mark("skip.txt");
  host_.needSyncing = [](int phase, int isDeletion, const std::string& local) {
    EXPECT_EQ(1, phase);
    EXPECT_EQ(0, isDeletion);
    return local.find("skip") == std::string::npos;
  };
  StartAndWaitForCopies(1);
  EXPECT_TRUE(Eventually([&] { return pelkor_test::FileExists(CloudFile("keep.txt")); }));
  EXPECT_FALSE(pelkor_test::FileExists(CloudFile("skip.txt")));
  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("keep.txt")));
  ASSERT_TRUE(host_.WaitForEnds(1));
  EXPECT_EQ(1, LocalState("skip.txt"));
}

TEST_F(UploadTest, AFileTheEngineKeepsFailingIsGivenUpAndReportedAsAFailure) {
  PluginReady();
  std::string local = Mark("c.txt");
  StartAndWaitForCopies(1);
  std::string cloudPath = manager_->GetRemotePathForFile(Record("c.txt"));
  EXPECT_EQ(0, manager_->OnDrumeFileErrorNotification(Record("c.txt"), "quota", "7", "upload"));
  varen_pelkor::Pelkor_RemoteFileEntry first;
  ASSERT_TRUE(manager_->FindWaitlistEntryByFolder(cloudPath, first));
  EXPECT_EQ("quota", first.errorType);
  EXPECT_EQ(0, manager_->OnDrumeFileErrorNotification(Record("c.txt"), "other", "9", "upload"));
  varen_pelkor::Pelkor_RemoteFileEntry second;
  if (manager_->FindWaitlistEntryByFolder(cloudPath, second)) {
    EXPECT_EQ("quota", second.errorType) << "the first error stays";
    EXPECT_EQ(first.errorTime, second.errorTime);
  }

  // After 120 second-steps in error the file leaves the wait; the run must not end as a success.
  ASSERT_TRUE(host_.WaitForEnds(2));
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(-22, host_.Errors()[0].code);
  EXPECT_EQ(std::vector<std::string>{Native(local)}, host_.Errors()[0].texts);
  ASSERT_EQ(1u, host_.Completions().size()) << "-22 is followed by the completion lists";
  EXPECT_TRUE(host_.Completions()[0].uploaded.empty());
  EXPECT_EQ(0u, manager_->ErrorListSize()) << "reported once, by the run";
  EXPECT_EQ(1, LocalState("c.txt"));
}

TEST_F(UploadTest, AnErrorFollowedByTheConfirmationIsAnUpload) {
  PluginReady();
  std::string local = Mark("c.txt");
  StartAndWaitForCopies(1);
  EXPECT_EQ(0, manager_->OnDrumeFileErrorNotification(Record("c.txt"), "net", "1", "upload"));
  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("c.txt")));
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Completions().size());
  EXPECT_TRUE(host_.Errors().empty());
  EXPECT_EQ(std::vector<std::string>{Native(local)}, host_.Completions()[0].uploaded);
  EXPECT_EQ(0u, manager_->ErrorListSize());
}

struct StopCase {
  const char* name;
  int pendingCode;  // 0: none
  int expected;
  bool completionFollows;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopDuringTheWaitTest : public UploadTest,
                              public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringTheWaitTest, ReportsThePendingErrorOrCancelled) {
  PluginReady();
  Mark("a.txt");
  StartAndWaitForCopies(1);
  if (GetParam().pendingCode != 0) {
    manager_->NotifyError("Kestvane has shutdown", GetParam().pendingCode);
  }
  EXPECT_EQ(0, manager_->StopSync());
  // StopSync returns once the run has ended and reported.
  EXPECT_FALSE(manager_->IsSyncing());
  EXPECT_EQ(nullptr, manager_->GetActiveStore());
  ASSERT_EQ(1u, host_.Errors().size());
  EXPECT_EQ(GetParam().expected, host_.Errors()[0].code);
  std::vector<std::string> texts;
  if (GetParam().pendingCode != 0) texts.push_back("Kestvane has shutdown");
  EXPECT_EQ(texts, host_.Errors()[0].texts);
  EXPECT_EQ(GetParam().completionFollows ? 1u : 0u, host_.Completions().size());
  EXPECT_EQ(0u, manager_->GetWaitlistSize());
  EXPECT_EQ(1, LocalState("a.txt"));
  // A confirmation arriving late does nothing.
  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("a.txt")));
  EXPECT_EQ(1, LocalState("a.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringTheWaitTest,
                         ::testing::Values(StopCase{"NoPendingError", 0, -18, false},
                                           StopCase{"PendingError", -14, -14, false},
                                           StopCase{"PendingFileErrors", -22, -22, true}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return i.param.name; });

struct MatchCase {
  const char* name;
  const char* entry;
  const char* path;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class WaitlistMatchTest : public pelkor_test::SyncFixture,
                          public ::testing::WithParamInterface<MatchCase> {};

TEST_P(WaitlistMatchTest, FolderEntriesCoverTheirTreeInAnyCase) {
  manager_->AddRemoteFilePath(GetParam().entry, 0);
  EXPECT_EQ(GetParam().matches,
            manager_->UpdateRemoteFileList(GetParam().path, true, std::string(), std::string()));
  EXPECT_EQ(GetParam().matches ? 0u : 1u, manager_->GetWaitlistSize());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitlistMatchTest,
    ::testing::Values(MatchCase{"Same", "C:\\a\\b.txt", "C:\\a\\b.txt", true},
                      MatchCase{"OtherCase", "C:\\A\\B.txt", "c:\\a\\b.TXT", true},
                      MatchCase{"BelowFolder", "C:\\a\\f", "C:\\a\\F\\x\\y.txt", true},
                      MatchCase{"BelowFolderWithSeparator", "C:\\a\\f\\", "C:\\a\\f\\y", true},
                      MatchCase{"LongerName", "C:\\a\\f", "C:\\a\\fx\\y.txt", false},
                      MatchCase{"Shorter", "C:\\a\\f\\y", "C:\\a\\f", false},
                      MatchCase{"ElsewhereInThePath", "a\\f", "C:\\a\\f", false}),
    [](const ::testing::TestParamInfo<MatchCase>& i) { return i.param.name; });

}  // namespace
