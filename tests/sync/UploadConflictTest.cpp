// The upload leg's conflict policy: a file marked on the host's side whose cloud copy changed
// (or went) since the last sync, and a file the host removed whose cloud copy changed. Each
// case checks what ends in the cloud folder, in the local and the remote file tables and in
// the completion lists, and which questions the host was asked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <boost/exception/get_error_info.hpp>
#include <boost/thread/thread.hpp>

#include "SyncFixture.h"

using pelkor_test::Native;
using pelkor_test::ReadFile;
using pelkor_test::WriteFile;

namespace {

enum class Remote { Changed, Removed };
enum class Outcome { Upload, KeepRemote, AlreadyInPlace, DeleteInCloud };

struct ConflictCase {
  const char* name;
  bool localRemoval;  // the host removed the file (else it changed it)
  Remote remote;
  int policy;
  std::vector<int> answers;
  int localNewerBy;  // seconds: the local side's date minus the remote side's
  Outcome outcome;
  size_t questions;
};

void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class UploadConflictTest : public pelkor_test::FenwoSyncFixture,
                           public ::testing::WithParamInterface<ConflictCase> {
 protected:
  // A remote-file row as the scan leaves it, with the dates given.
  void RemoteRowDated(const std::string& name, int state, const std::string& operationDate) {
    varen_pelkor::Pelkor_SyncFile row = Record(name, state);
    row.SessionId = "scan-" + name;
    row.OperationDate = operationDate;
    if (pelkor_test::FileExists(CloudFile(name))) {
      ASSERT_EQ(0, varen_pelkor::Pelkor_FileUtility::GetLastModifiedDate(CloudFile(name),
                                                                           row.LastModifiedDate));
    }
    ASSERT_EQ(0, db()->AddRemoteFile(row));
  }

  static std::string DateOf(const std::string& path) {
    std::string date;
    EXPECT_EQ(0, varen_pelkor::Pelkor_FileUtility::GetLastModifiedDate(path, date));
    return date;
  }

  // Runs the upload leg on a thread of its own and, like the plug-in, confirms the one file it
  // copies or deletes once that is done in the cloud folder. The leg's status.
  int RunLegConfirming(const std::string& name, bool removal) {
    std::atomic<bool> done{false};
    std::atomic<int> status{1};
    boost::thread leg([&] {
      try {
        status = manager_->SyncToRemote(store_, false);
      } catch (const varen_pelkor::Pelkor_Exception& e) {
        const int* code = boost::get_error_info<varen_pelkor::pelkor_error_number>(e);
        status = code != nullptr ? *code : 1;
      } catch (const boost::thread_interrupted&) {
      }
      done = true;
    });
    auto applied = [&] {
      return removal ? !pelkor_test::FileExists(CloudFile(name))
                     : pelkor_test::FileExists(CloudFile(name)) &&
                           ReadFile(Native(CloudFile(name))) == "local edit";
    };
    bool ended = WaitLong([&] { return done || (manager_->GetWaitlistSize() == 1 && applied()); });
    if (ended && !done) {
      EXPECT_EQ(0, removal ? manager_->OnPPDeleteFileCompleted(Record(name))
                           : manager_->OnPPAddFileCompleted(Record(name)));
      ended = WaitLong([&] { return done.load(); });
    }
    EXPECT_TRUE(ended) << "the leg did not end";
    leg.interrupt();
    leg.join();
    return status;
  }

  void Lists(std::vector<std::string>& uploaded, std::vector<std::string>& remoteRemoved) {
    std::vector<std::string> added, removed;
    manager_->GetCompletionLists(added, uploaded, removed, remoteRemoved);
  }
};

TEST_P(UploadConflictTest, IsSettledByThePolicy) {
  const ConflictCase& c = GetParam();
  const std::string name = "c.txt";
  PluginReady();
  Synced(name);
  const std::string local = LocalFile(name);
  const std::string cloud = CloudFile(name);

  std::string remoteOperationDate = varen_pelkor::Pelkor_FileUtility::GetCurrentDate();
  int remoteState = Pelkor_AssetState_Add;
  if (c.localRemoval) {
    // The host removed its copy and marked the removal now; the cloud copy changed since.
    boost::filesystem::remove(Native(local));
    ASSERT_EQ(0, manager_->DelFile(key_, "Brushes", local, "brushes\\" + name));
    WriteFile(Native(cloud), "cloud edit");
    pelkor_test::ShiftTime(cloud, -c.localNewerBy);
  } else {
    // The host changed its copy a while after the last sync.
    WriteFile(Native(local), "local edit");
    pelkor_test::SetTime(local, cloud);
    pelkor_test::ShiftTime(local, 1000);
    ASSERT_EQ(0, manager_->PutFile(key_, "Brushes", local, "brushes\\" + name));
    if (c.remote == Remote::Changed) {
      WriteFile(Native(cloud), "cloud edit");
      pelkor_test::SetTime(cloud, local);
      pelkor_test::ShiftTime(cloud, -c.localNewerBy);
    } else {
      // Removed from the cloud; the removal's date is the remote side's.
      boost::filesystem::remove(Native(cloud));
      pelkor_test::ShiftTime(local, -c.localNewerBy);
      remoteOperationDate = DateOf(local);
      pelkor_test::ShiftTime(local, c.localNewerBy);
      remoteState = Pelkor_AssetState_Remove;
    }
  }
  RemoteRowDated(name, remoteState, remoteOperationDate);
  manager_->SetConflictPolicy(c.policy);
  host_.answers = c.answers;

  EXPECT_EQ(0, RunLegConfirming(name, c.localRemoval));

  std::vector<std::string> uploaded, remoteRemoved;
  Lists(uploaded, remoteRemoved);
  const std::vector<std::string> none;
  const std::vector<std::string> mine{local};
  switch (c.outcome) {
    case Outcome::Upload:
      EXPECT_EQ("local edit", ReadFile(Native(cloud)));
      EXPECT_EQ(0, LocalState(name));
      EXPECT_TRUE(RemoteRows().empty()) << "the cloud copy it replaced is no longer pending";
      EXPECT_EQ(mine, uploaded);
      break;
    case Outcome::KeepRemote:
      if (c.remote == Remote::Changed) {
        EXPECT_EQ("cloud edit", ReadFile(Native(cloud)));
      } else {
        EXPECT_FALSE(pelkor_test::FileExists(cloud));
      }
      EXPECT_EQ(c.localRemoval ? Pelkor_AssetState_Remove : Pelkor_AssetState_Add,
                LocalState(name))
          << "the local mark waits for the next run";
      ASSERT_EQ(1u, RemoteRows().size()) << "the remote change waits for a download";
      EXPECT_EQ(remoteState, RemoteRows()[0].SyncState);
      EXPECT_EQ(none, uploaded);
      EXPECT_EQ(none, remoteRemoved);
      break;
    case Outcome::AlreadyInPlace:
      EXPECT_EQ("cloud edit", ReadFile(Native(cloud))) << "nothing was copied";
      EXPECT_EQ(0, LocalState(name));
      EXPECT_TRUE(RemoteRows().empty());
      EXPECT_EQ(none, uploaded);
      break;
    case Outcome::DeleteInCloud:
      EXPECT_FALSE(pelkor_test::FileExists(cloud));
      EXPECT_EQ(-1, LocalState(name));
      EXPECT_TRUE(RemoteRows().empty());
      EXPECT_EQ(mine, remoteRemoved);
      break;
  }
  ASSERT_EQ(c.questions, host_.Questions().size());
  for (const auto& q : host_.Questions()) {
    EXPECT_EQ(1, q.phase);
    EXPECT_EQ(c.localRemoval ? 1 : 0, q.isDeletion);
    EXPECT_EQ(Native(local), q.localPath);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    AddedFiles, UploadConflictTest,
    ::testing::Values(
        ConflictCase{"KeepLocal", false, Remote::Changed, 0, {}, 100, Outcome::Upload, 0},
        ConflictCase{"UseRemote", false, Remote::Changed, 1, {}, 100, Outcome::KeepRemote, 0},
        ConflictCase{"LatestLocalNewer", false, Remote::Changed, 2, {}, 100, Outcome::Upload, 0},
        ConflictCase{"LatestRemoteNewer", false, Remote::Changed, 2, {}, -100, Outcome::KeepRemote, 0},
        // Against a removal in the cloud the removal's date is the remote side's; a tie keeps
        // the local file.
        ConflictCase{"LatestEqualDates", false, Remote::Removed, 2, {}, 0, Outcome::Upload, 0},
        ConflictCase{"LatestRemovalNewer", false, Remote::Removed, 2, {}, -100, Outcome::KeepRemote, 0},
        ConflictCase{"HostKeepsLocal", false, Remote::Changed, 3, {0}, -100, Outcome::Upload, 1},
        ConflictCase{"HostAsksAgainThenUsesRemote", false, Remote::Changed, 3, {3, 1}, 100,
                     Outcome::KeepRemote, 2},
        ConflictCase{"UnknownAnswerLocalNewer", false, Remote::Changed, 3, {7}, 100, Outcome::Upload, 1},
        ConflictCase{"UnknownAnswerRemoteNewer", false, Remote::Changed, 3, {7}, -100,
                     Outcome::KeepRemote, 1},
        // Both copies carry the same date and size: taken for the same file, no question.
        ConflictCase{"SameDateIsAlreadyInPlace", false, Remote::Changed, 3, {1}, 0,
                     Outcome::AlreadyInPlace, 0}),
    [](const ::testing::TestParamInfo<ConflictCase>& i) { return i.param.name; });

INSTANTIATE_TEST_SUITE_P(
    RemovedFiles, UploadConflictTest,
    ::testing::Values(
        ConflictCase{"KeepLocal", true, Remote::Changed, 0, {}, 100, Outcome::DeleteInCloud, 0},
        ConflictCase{"UseRemote", true, Remote::Changed, 1, {}, 100, Outcome::KeepRemote, 0},
        // "Keep the newer" cannot settle a removal, whichever side is newer: nothing is deleted.
        ConflictCase{"LatestRemovalNewer", true, Remote::Changed, 2, {}, 100, Outcome::KeepRemote, 0},
        ConflictCase{"LatestCloudNewer", true, Remote::Changed, 2, {}, -100, Outcome::KeepRemote, 0},
        ConflictCase{"HostAnswersNewerThenKeepLocal", true, Remote::Changed, 3, {2, 0}, -100,
                     Outcome::DeleteInCloud, 2},
        ConflictCase{"HostUsesRemote", true, Remote::Changed, 3, {1}, 100, Outcome::KeepRemote, 1},
        ConflictCase{"UnknownAnswerRemovalNewer", true, Remote::Changed, 3, {7}, 100,
                     Outcome::DeleteInCloud, 1},
        ConflictCase{"UnknownAnswerCloudNewer", true, Remote::Changed, 3, {7}, -100,
                     Outcome::KeepRemote, 1}),
    [](const ::testing::TestParamInfo<ConflictCase>& i) { return i.param.name; });
// clang-format on

}  // namespace
