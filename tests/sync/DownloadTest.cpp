// The download leg: remote additions and removals applied to the host's folders, with the
// conflict policy, the host's filter and the completion lists.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include <boost/exception/get_error_info.hpp>

#include "FaultVfs.h"
#include "SyncFixture.h"

using pelkor_test::Native;
using pelkor_test::ReadFile;
using pelkor_test::WriteFile;

namespace {

// Each test here sets up one disagreement between the cloud folder and the host's folder, records
// it as a remote row, runs the download leg and checks what is left. Four things tell the outcome:
// the bytes in the host's folder, the file's local state, the remote rows still pending, and the
// completion lists. A row that is gone was settled; a row that remains is taken up again by the
// next leg. The row has to be in place before Leg runs, since the leg works from rows.
class DownloadTest : public pelkor_test::SyncFixture {
 protected:
  // Leg writes this only when a thrown failure carries paths and never empties it, so a test that
  // runs several legs clears it in between.
  std::vector<std::string> failed_;

  // The write gives the file the current time; a shift other than 0 then moves that time, so the
  // shift counts from now and not from the last sync.
  void CloudWrite(const std::string& name, const std::string& content, int shift = 0) {
    WriteFile(Native(CloudFile(name)), content);
    if (shift != 0) pelkor_test::ShiftTime(CloudFile(name), shift);
  }

  // The leg's status; the failed paths of a thrown failure land in failed_.
  int Leg(bool detectOnly = false) {
    // A failure can come back as a return value or as an exception; both become one int, so that a
    // test compares a single status.
    try {
      return manager_->SyncToLocal(store_, detectOnly);
    } catch (const varen_pelkor::Pelkor_Exception& e) {
      const int* code = boost::get_error_info<varen_pelkor::pelkor_error_number>(e);
      const auto* paths = boost::get_error_info<varen_pelkor::pelkor_error_file_path>(e);
      if (paths != nullptr) failed_ = *paths;
      // An exception without a code becomes 1, because 0 would read as success.
      return code != nullptr ? *code : 1;
    }
  }

  // One call fills all four lists, told apart only by position: the first holds files added on the
  // host, the third files removed there.
  std::vector<std::string> LocalAdded() {
    std::vector<std::string> added, uploaded, removed, remoteRemoved;
    manager_->GetCompletionLists(added, uploaded, removed, remoteRemoved);
    return added;
  }
  std::vector<std::string> LocalRemoved() {
    std::vector<std::string> added, uploaded, removed, remoteRemoved;
    manager_->GetCompletionLists(added, uploaded, removed, remoteRemoved);
    return removed;
  }
};

// The plain case: the local state is 0 after a completed download. Elsewhere in these tests it is
// 1 for a file put for upload and -1 after a removal or a download that failed.
TEST_F(DownloadTest, AnAdditionWithoutALocalCopyIsCopiedWithoutAQuestion) {
  CloudWrite("a.txt", "remote");
  RemoteRow("a.txt", Pelkor_AssetState_Add);
  EXPECT_EQ(0, Leg());
  EXPECT_EQ("remote", ReadFile(Native(LocalFile("a.txt"))));
  EXPECT_EQ(0, LocalState("a.txt"));
  EXPECT_TRUE(RemoteRows().empty());
  EXPECT_EQ(std::vector<std::string>{LocalFile("a.txt")}, LocalAdded());
  EXPECT_TRUE(host_.Questions().empty());
  pelkor_test::RecordingHost::Progress last = host_.ProgressReports().back();
  EXPECT_EQ(0, last.phase);
  EXPECT_EQ(1u, last.total);
  EXPECT_EQ(1u, last.complete);
}

// The two contents differ on purpose: only the date matches, so "local" surviving shows that the
// date decided and nothing was copied. The row is settled all the same, but the file is not listed
// as added.
TEST_F(DownloadTest, AnUnknownLocalCopyOfTheSameDateIsTakenForTheSameFile) {
  CloudWrite("a.txt", "remote");
  WriteFile(Native(LocalFile("a.txt")), "local");
  pelkor_test::SetTime(LocalFile("a.txt"), CloudFile("a.txt"));
  RemoteRow("a.txt", Pelkor_AssetState_Add);
  EXPECT_EQ(0, Leg());
  EXPECT_EQ("local", ReadFile(Native(LocalFile("a.txt"))));
  EXPECT_TRUE(RemoteRows().empty());
  EXPECT_TRUE(LocalAdded().empty());
  EXPECT_TRUE(host_.Questions().empty());
}

// Even an empty leg reports once, as 0 of 0. The size is asserted first because the next lines
// index into the reports.
TEST_F(DownloadTest, NoPendingRowReportsCompleteProgress) {
  EXPECT_EQ(0, Leg());
  ASSERT_EQ(1u, host_.ProgressReports().size());
  EXPECT_EQ(0u, host_.ProgressReports()[0].total);
  EXPECT_EQ(0u, host_.ProgressReports()[0].complete);
}

// Policy and answers share one numbering, as the cases below show: 0 keeps the local file, 1 takes
// the remote one, 2 takes the newer, 3 leaves it to the host, and as an answer leads to another
// question.
struct PolicyCase {
  const char* name;
  int policy;
  std::vector<int> answers;
  int remoteShift;  // seconds; the local edit is 10 seconds newer than the last sync
  bool remoteWins;
  size_t questions;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PolicyCase; without it a failure would print the struct's raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only GetParam. TestWithParam would bring in a second testing::Test base
// beside the one the fixture already has.
class ConflictPolicyTest : public DownloadTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(ConflictPolicyTest, BothSidesChangedIsSettledByThePolicy) {
  const PolicyCase& c = GetParam();
  Synced("c.txt");
  WriteFile(Native(LocalFile("c.txt")), "local edit");
  // Writing dated the file now, so it is first put back to the cloud file's date, the base of the
  // case, and then moved 10 seconds on.
  pelkor_test::SetTime(LocalFile("c.txt"), CloudFile("c.txt"));
  pelkor_test::ShiftTime(LocalFile("c.txt"), 10);
  CloudWrite("c.txt", "remote edit");
  pelkor_test::SetTime(CloudFile("c.txt"), LocalFile("c.txt"));
  // The cloud file starts from the local date, base + 10, so the shift takes those 10 off again.
  // With remoteShift 20 it lands at base + 20, 10 seconds newer than the local edit; with 5 it
  // lands at base + 5, 5 seconds older.
  pelkor_test::ShiftTime(CloudFile("c.txt"), c.remoteShift - 10);
  RemoteRow("c.txt", Pelkor_AssetState_Add);
  manager_->SetConflictPolicy(c.policy);
  host_.answers = c.answers;

  // A conflict settled for the local side is no failure: the leg returns 0 for either winner.
  EXPECT_EQ(0, Leg());
  EXPECT_EQ(c.remoteWins ? "remote edit" : "local edit", ReadFile(Native(LocalFile("c.txt"))));
  EXPECT_EQ(c.remoteWins ? 0u : 1u, RemoteRows().size()) << "kept local: the remote row waits";
  EXPECT_EQ(c.questions, host_.Questions().size());
  for (const auto& q : host_.Questions()) {
    EXPECT_EQ(0, q.phase);
    EXPECT_EQ(0, q.isDeletion);
    EXPECT_EQ(Native(LocalFile("c.txt")), q.localPath);
  }
  EXPECT_EQ(c.remoteWins ? std::vector<std::string>{LocalFile("c.txt")} : std::vector<std::string>{},
            LocalAdded());
}

// In AskedUntilTheHostDecides the answers 3, 3, 1 make three questions, and the final 1 takes the
// remote file although it is 5 seconds older. The lambda turns the case names into test names, so
// they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictPolicyTest,
    ::testing::Values(PolicyCase{"KeepLocal", 0, {}, 20, false, 0},
                      PolicyCase{"UseRemote", 1, {}, 20, true, 0},
                      PolicyCase{"NewerRemoteWins", 2, {}, 20, true, 0},
                      PolicyCase{"NewerLocalWins", 2, {}, 5, false, 0},
                      PolicyCase{"AskedUntilTheHostDecides", 3, {3, 3, 1}, 5, true, 3},
                      PolicyCase{"HostKeepsLocal", 3, {0}, 20, false, 1}),
    [](const ::testing::TestParamInfo<PolicyCase>& i) { return i.param.name; });

// The local file is as the last sync left it, so there is no conflict and the deletion needs no
// question.
TEST_F(DownloadTest, ARemoteRemovalOfAnUnchangedFileDeletesIt) {
  Synced("r.txt");
  boost::filesystem::remove(Native(CloudFile("r.txt")));
  RemoteRow("r.txt", Pelkor_AssetState_Remove);
  EXPECT_EQ(0, Leg());
  EXPECT_FALSE(pelkor_test::FileExists(LocalFile("r.txt")));
  EXPECT_EQ(-1, LocalState("r.txt"));
  EXPECT_TRUE(RemoteRows().empty());
  EXPECT_EQ(std::vector<std::string>{LocalFile("r.txt")}, LocalRemoved());
  EXPECT_TRUE(host_.Questions().empty());
}

// The number of questions is a range, since for a host that never decides only the limit on rounds
// matters, not the exact count.
struct DeletionCase {
  const char* name;
  int policy;
  std::vector<int> answers;
  bool deleted;
  size_t minQuestions;
  size_t maxQuestions;
};

void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.name; }

class DeletionConflictTest : public DownloadTest,
                             public ::testing::WithParamInterface<DeletionCase> {};

// "Keep the newer" cannot settle a deletion: the question is repeated a bounded number of
// times, and a conflict that stays open deletes nothing.
TEST_P(DeletionConflictTest, ARemovalWhileTheLocalFileWaitsForUpload) {
  const DeletionCase& c = GetParam();
  Synced("w.txt");
  // Putting the file for upload sets its state to 1. That pending upload makes the removal a
  // conflict, although the file's bytes are unchanged.
  ASSERT_EQ(0, manager_->PutFile(key_, "Brushes", LocalFile("w.txt"), "brushes\\w.txt"));
  boost::filesystem::remove(Native(CloudFile("w.txt")));
  RemoteRow("w.txt", Pelkor_AssetState_Remove);
  manager_->SetConflictPolicy(c.policy);
  host_.answers = c.answers;

  EXPECT_EQ(0, Leg());
  EXPECT_EQ(!c.deleted, pelkor_test::FileExists(LocalFile("w.txt")));
  EXPECT_EQ(c.deleted ? 0u : 1u, RemoteRows().size());
  // A deleted file has state -1, while a kept one is still at 1, so its upload stays pending.
  EXPECT_EQ(c.deleted ? -1 : 1, LocalState("w.txt"));
  size_t asked = host_.Questions().size();
  EXPECT_LE(c.minQuestions, asked);
  EXPECT_GE(c.maxQuestions, asked);
  for (const auto& q : host_.Questions()) EXPECT_EQ(1, q.isDeletion);
}

// Taken from the manager, so that the upper bound below follows if the limit changes.
const size_t kRounds = varen_pelkor::Pelkor_Manager::kMaxConflictRounds;

// In HostSaysUseRemote the answer 2 settles nothing and the question comes again; 1 then deletes,
// which makes exactly two questions. PolicyNewer asks nobody and keeps the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeletionConflictTest,
    ::testing::Values(DeletionCase{"UseRemote", 1, {}, true, 0, 0},
                      DeletionCase{"HostSaysUseRemote", 3, {2, 1}, true, 2, 2},
                      DeletionCase{"HostKeepsLocal", 3, {0}, false, 1, 1},
                      DeletionCase{"HostAlwaysSaysNewer", 3, {}, false, 2, kRounds + 1},
                      DeletionCase{"PolicyNewer", 2, {}, false, 0, 0}),
    [](const ::testing::TestParamInfo<DeletionCase>& i) { return i.param.name; });

// Both sides are moved away from the synced date to make a conflict. Detection reports it as -602
// and stops there: the file still holds the content from the sync, the row stays, and not even
// progress is reported.
TEST_F(DownloadTest, DetectingConflictsTouchesNothingAndAsksNothing) {
  Synced("c.txt");
  pelkor_test::ShiftTime(LocalFile("c.txt"), 10);
  CloudWrite("c.txt", "remote edit", 20);
  RemoteRow("c.txt", Pelkor_AssetState_Add);
  EXPECT_EQ(-602, Leg(true));
  EXPECT_EQ("same", ReadFile(Native(LocalFile("c.txt"))));
  EXPECT_EQ(1u, RemoteRows().size());
  EXPECT_TRUE(host_.Questions().empty());
  EXPECT_TRUE(host_.ProgressReports().empty());
}

// Declining a file is not an error: the leg still returns 0, and the declined row stays for a
// later leg.
TEST_F(DownloadTest, TheHostsFilterLeavesRowsPending) {
  CloudWrite("take.txt", "t");
  CloudWrite("leave.txt", "l");
  RemoteRow("take.txt", Pelkor_AssetState_Add);
  RemoteRow("leave.txt", Pelkor_AssetState_Add);
  host_.needSyncing = [](int phase, int isDeletion, const std::string& local) {
    EXPECT_EQ(0, phase);
    EXPECT_EQ(0, isDeletion);
    return local.find("leave") == std::string::npos;
  };
  EXPECT_EQ(0, Leg());
  EXPECT_TRUE(pelkor_test::FileExists(LocalFile("take.txt")));
  EXPECT_FALSE(pelkor_test::FileExists(LocalFile("leave.txt")));
  ASSERT_EQ(1u, RemoteRows().size());
  EXPECT_EQ("brushes\\leave.txt", RemoteRows()[0].RelativePath);
}

TEST_F(DownloadTest, AFailedCopyFailsTheLegWithThePathButTheOtherFilesGoOn) {
  CloudWrite("a.txt", "a");
  CloudWrite("b.txt", "b");
  RemoteRow("a.txt", Pelkor_AssetState_Add);
  RemoteRow("b.txt", Pelkor_AssetState_Add);
  // Copies run on several threads, so which of the two files meets the single fault is not fixed.
  // The checks therefore compare the failed path with the remaining row and not with a name.
  varen_os::InjectFault(varen_os::Fault::Copy, 1, EIO);
  EXPECT_EQ(-101, Leg());
  ASSERT_EQ(1u, failed_.size());
  EXPECT_EQ(1u, RemoteRows().size()) << "the failed file waits for the next run";
  EXPECT_EQ(RemoteRows()[0].RelativePath, failed_[0]);
  EXPECT_EQ(1u, LocalAdded().size());
}

// The leg's writes are committed a few files at a time. A commit the full disk refuses fails
// every file written since the last one with its status: they are named, left out of the
// completion lists, and their rows wait for the next leg, which completes once there is space.
class FullDiskDownloadTest : public DownloadTest {
 protected:
  // The disk mode belongs to the whole process, so each test starts from a known one whatever ran
  // before.
  FullDiskDownloadTest() { pelkor_test::ProcessDisk().Set(pelkor_test::FaultVfs::PassThrough); }
  // This runs even after a failed assertion and before the base fixture is torn down, so neither
  // the teardown nor later tests meet a full disk.
  ~FullDiskDownloadTest() override { pelkor_test::ProcessDisk().Set(pelkor_test::FaultVfs::PassThrough); }
};

TEST_F(FullDiskDownloadTest, FilesWhoseWritesAreLostFailAndTheNextLegCompletes) {
  CloudWrite("a.txt", "a");
  CloudWrite("b.txt", "b");
  RemoteRow("a.txt", Pelkor_AssetState_Add);
  RemoteRow("b.txt", Pelkor_AssetState_Add);
  // The disk fills up only after the remote rows are stored, so the refused writes are the leg's
  // own.
  pelkor_test::ProcessDisk().Set(pelkor_test::FaultVfs::DiskFull);
  EXPECT_EQ(-176, Leg());
  pelkor_test::ProcessDisk().Set(pelkor_test::FaultVfs::PassThrough);
  // The order of the failed paths is not under test, so they are sorted before comparing.
  std::sort(failed_.begin(), failed_.end());
  EXPECT_EQ((std::vector<std::string>{"brushes\\a.txt", "brushes\\b.txt"}), failed_);
  EXPECT_TRUE(LocalAdded().empty());
  EXPECT_EQ(2u, RemoteRows().size());
  EXPECT_EQ(-1, LocalState("a.txt"));

  // The second leg should succeed and would then not touch the list, so the old names must go
  // first.
  failed_.clear();
  EXPECT_EQ(0, Leg());
  EXPECT_TRUE(failed_.empty());
  EXPECT_TRUE(RemoteRows().empty());
  EXPECT_EQ("a", ReadFile(Native(LocalFile("a.txt"))));
  EXPECT_EQ("b", ReadFile(Native(LocalFile("b.txt"))));
}

// The host may write from its progress callback while the leg's own writes are still grouped:
// the host's write commits by itself at once.
TEST_F(DownloadTest, WhatTheHostWritesFromItsCallbackCommitsByItself) {
  CloudWrite("a.txt", "a");
  RemoteRow("a.txt", Pelkor_AssetState_Add);
  WriteFile(Native(LocalFile("host.txt")), "h");
  int seen = -1;
  host_.onProgress = [&](int phase, uint64_t) {
    // Only the first report of phase 0 does the work: the count read below replaces -1, and later
    // reports return here. If the callback never ran, seen would stay -1 and fail the check after
    // the leg.
    if (phase != 0 || seen != -1) return;
    EXPECT_EQ(0, manager_->PutFile(key_, "Brushes", LocalFile("host.txt"), "brushes\\host.txt"));
    // A second connection sees only committed data, whereas the writing connection would also see
    // its own open transaction. A count of 1 therefore proves the commit while the leg is still
    // running.
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((prefs_ + "/PelkorDB/PelkorLibrary.db").c_str(), &other,
                                         SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(other,
                                            "SELECT COUNT(*) FROM LocalFileTable WHERE "
                                            "RelativePath = 'brushes\\host.txt'",
                                            -1, &count, nullptr));
    if (sqlite3_step(count) == SQLITE_ROW) seen = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(other);
  };
  EXPECT_EQ(0, Leg());
  EXPECT_EQ(1, seen);
  EXPECT_EQ(1, LocalState("host.txt"));
}

// The download overwrites a file of the user's: whatever step of the copy fails, the file keeps
// its old bytes and date, nothing is left beside it, the run reports the failure and the row
// waits for the next run, which brings the new version.
TEST_F(DownloadTest, AWriteThatFailsLeavesTheUsersFileAsItWas) {
  Synced("big.txt", "the version the user has");
  // The date comes back through an out parameter; the lambda, called on the spot, lets it be
  // const.
  const std::string oldDate = [&] {
    std::string d;
    varen_pelkor::Pelkor_FileUtility::GetLastModifiedDate(LocalFile("big.txt"), d);
    return d;
  }();
  const std::string newer(200 * 1024, 'n');  // several chunks: a write can fail half way
  CloudWrite("big.txt", newer, 20);
  RemoteRow("big.txt", Pelkor_AssetState_Add);
  struct Fault {
    varen_os::Fault kind;
    int err, after;
  } faults[] = {
      {varen_os::Fault::Write, ENOSPC, 0},
      {varen_os::Fault::Write, ENOSPC, 2},
      {varen_os::Fault::Flush, EIO, 0},
      {varen_os::Fault::Rename, EIO, 0},
  };
  // Each round relies on the one before having changed nothing: the same row and the same old file
  // serve all four faults.
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.err);
    varen_os::InjectFault(f.kind, 1, f.err, f.after);
    failed_.clear();
    EXPECT_EQ(-101, Leg());
    EXPECT_EQ(std::vector<std::string>{"brushes\\big.txt"}, failed_);
    EXPECT_EQ("the version the user has", ReadFile(Native(LocalFile("big.txt"))));
    std::string date;
    varen_pelkor::Pelkor_FileUtility::GetLastModifiedDate(LocalFile("big.txt"), date);
    EXPECT_EQ(oldDate, date);
    // The folder holds one entry, the file itself; a partly written copy left behind would make it
    // two.
    EXPECT_EQ(1u, std::distance(boost::filesystem::directory_iterator(Native(localRoot_)),
                                boost::filesystem::directory_iterator()));
    EXPECT_EQ(1u, RemoteRows().size());
    // Keeps a fault that was not used up from striking in the next round or in the final leg.
    varen_os::ClearFaults();
  }
  EXPECT_TRUE(LocalAdded().empty());
  EXPECT_EQ(0, Leg());
  EXPECT_EQ(newer, ReadFile(Native(LocalFile("big.txt"))));
  EXPECT_TRUE(RemoteRows().empty());
}

// A row the plug-in announced for what turns out to be a link in the cloud folder: nothing it
// names reaches the host, and the row goes as for a file that is gone.
TEST_F(DownloadTest, ALinkInTheCloudFolderIsNeverCopiedToTheHost) {
  WriteFile(root_ / "outside/secret.txt", "secret");
  // Two ways to reach the outside file: the last part of the path is a link, or an ordinary file
  // lies behind a linked folder. Looking only at the last part would miss the second.
  const std::string names[] = {"file-link.txt", "folder-link\\secret.txt"};
  boost::filesystem::create_directories(Native(CloudFile("")));
  ASSERT_EQ(0, symlink((root_ / "outside/secret.txt").c_str(),
                       Native(CloudFile("file-link.txt")).c_str()));
  ASSERT_EQ(0, symlink((root_ / "outside").c_str(), Native(CloudFile("folder-link")).c_str()));
  for (const std::string& name : names) RemoteRow(name, Pelkor_AssetState_Add);
  // Links do not fail the leg; it returns 0 and both rows go.
  EXPECT_EQ(0, Leg());
  EXPECT_TRUE(LocalAdded().empty());
  EXPECT_TRUE(RemoteRows().empty());
  EXPECT_TRUE(boost::filesystem::is_empty(Native(localRoot_)));
}

// The copies of a leg's files go side by side on copy threads; the files keep their order in
// the completion list, and the one whose copy fails is named alone and keeps its row.
TEST_F(DownloadTest, CopiesSideBySideKeepTheFilesInOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("f" + std::to_string(i) + ".txt");
    CloudWrite(names.back(), "content " + names.back());
    RemoteRow(names.back(), Pelkor_AssetState_Add);
  }
  // The expected order is read back from the stored rows, not assumed to be the order of
  // insertion.
  std::vector<std::string> order;
  for (const varen_pelkor::Pelkor_SyncFile& row : RemoteRows()) {
    order.push_back(row.RelativePath.substr(row.RelativePath.rfind('\\') + 1));
  }
  varen_os::InjectFault(varen_os::Fault::Copy, 1, EIO);
  EXPECT_EQ(-101, Leg());
  ASSERT_EQ(1u, failed_.size());
  // Cuts the path after its last backslash: "brushes\f3.txt" gives "f3.txt", the form LocalFile
  // takes.
  const std::string missing = failed_[0].substr(failed_[0].rfind('\\') + 1);
  std::vector<std::string> expected;
  // If f3.txt is the one that fails, the other five must be listed in row order with no gap or
  // swap, whichever copy finished first.
  for (const std::string& name : order) {
    if (name == missing) continue;
    expected.push_back(LocalFile(name));
    EXPECT_EQ("content " + name, ReadFile(Native(LocalFile(name))));
    EXPECT_EQ(0, LocalState(name));
  }
  EXPECT_EQ(expected, LocalAdded());
  ASSERT_EQ(1u, RemoteRows().size());
  EXPECT_EQ(failed_[0], RemoteRows()[0].RelativePath);
  EXPECT_FALSE(pelkor_test::FileExists(LocalFile(missing)));
}

TEST_F(DownloadTest, ARemoteRowClimbingOutOfItsFolderIsNeverWritten) {
  // A row as a hostile peer could have left it, with a cloud file where its path leads.
  varen_pelkor::Pelkor_SyncFile row = Record("..\\..\\..\\outside.txt", Pelkor_AssetState_Add);
  row.SessionId = "hostile";
  row.OperationDate = varen_pelkor::Pelkor_FileUtility::GetCurrentDate();
  ASSERT_EQ(0, db()->InsertEntryIntoRemoteFileTable(row));
  // The source has to exist, or the leg could skip the row merely because there is nothing to copy
  // and the test would prove nothing.
  WriteFile(root_ / "job/AppSettings/CVTX/19/Presets/outside.txt", "evil");

  EXPECT_EQ(0, Leg());
  // Checks two places above the target folder where the climbing path could have ended up.
  EXPECT_FALSE(boost::filesystem::exists(root_ / "outside.txt"));
  EXPECT_FALSE(boost::filesystem::exists(root_ / "local/outside.txt"));
  EXPECT_TRUE(LocalAdded().empty());
}

}  // namespace
