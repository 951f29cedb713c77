// The cloud-folder scan: what appeared in the cloud folder and which synced files went away.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "SyncFixture.h"

using pelkor_test::Native;
using pelkor_test::WriteFile;
using varen_pelkor::Pelkor_SyncFile;

namespace {

class ScanTest : public pelkor_test::SyncFixture {
 protected:
  void CloudWrite(const std::string& name, const std::string& content = "cloud") {
    WriteFile(Native(CloudFile(name)), content);
  }

  std::map<std::string, Pelkor_SyncFile> RowsByPath() {
    std::map<std::string, Pelkor_SyncFile> rows;
    for (const Pelkor_SyncFile& row : RemoteRows()) rows[row.RelativePath] = row;
    return rows;
  }

  std::string DateOf(const std::string& path) {
    std::string date;
    varen_pelkor::Pelkor_FileUtility::GetLastModifiedDate(path, date);
    return date;
  }
};

TEST_F(ScanTest, FilesThatAppearedInTheCloudBecomeAdditions) {
  CloudWrite("new.txt");
  pelkor_test::ShiftTime(CloudFile("new.txt"), -100000);  // its date is not the time of writing
  ASSERT_EQ(0, mkfifo(Native(CloudFile("pipe")).c_str(), 0600));  // neither file nor folder
  CloudWrite("same.txt", "x");
  WriteFile(Native(LocalFile("same.txt")), "y");
  pelkor_test::SetTime(LocalFile("same.txt"), CloudFile("same.txt"));
  CloudWrite("download.gstmp");
  CloudWrite("upper.GSTMP");
  WriteFile(Native(StoreFolder() + "\\Brushes\\other\\uncovered.txt"), "x");

  EXPECT_EQ(0, manager_->UpdateRemoteFileByFileSystem());
  std::map<std::string, Pelkor_SyncFile> rows = RowsByPath();
  ASSERT_EQ(2u, rows.size()) << "new.txt and upper.GSTMP only";
  const Pelkor_SyncFile& added = rows["brushes\\new.txt"];
  EXPECT_EQ(Pelkor_AssetState_Add, added.SyncState);
  EXPECT_EQ(DateOf(CloudFile("new.txt")), added.LastModifiedDate);
  EXPECT_EQ(36u, added.SessionId.size());
  EXPECT_EQ(1u, rows.count("brushes\\upper.GSTMP")) << "the temporary-file test is case-sensitive";
}

TEST_F(ScanTest, AFileFoundAgainWhileRecordedAsRemovedTurnsIntoAnAddition) {
  RemoteRow("back.txt", Pelkor_AssetState_Remove);
  CloudWrite("back.txt");
  EXPECT_EQ(0, manager_->UpdateRemoteFileByFileSystem());
  std::map<std::string, Pelkor_SyncFile> rows = RowsByPath();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(Pelkor_AssetState_Add, rows["brushes\\back.txt"].SyncState);
  EXPECT_EQ("session-back.txt", rows["brushes\\back.txt"].SessionId);
  EXPECT_EQ(DateOf(CloudFile("back.txt")), rows["brushes\\back.txt"].LastModifiedDate);
}

TEST_F(ScanTest, SyncedFilesGoneFromTheCloudBecomeRemovalsOfThisAccountOnly) {
  Synced("gone.txt");
  Synced("kept.txt");
  boost::filesystem::remove(Native(CloudFile("gone.txt")));

  // A synced file of another account on this machine, and one of a store not open here: the
  // cloud folder says nothing about either.
  Pelkor_SyncFile foreign = Record("foreign.txt");
  foreign.VarenId = "other@example";
  foreign.LocalPath = LocalFile("foreign.txt");
  foreign.OperationDate = varen_pelkor::Pelkor_FileUtility::GetCurrentDate();
  ASSERT_EQ(0, db()->AddLocalFile(foreign));
  Pelkor_SyncFile closed = Record("closed.txt");
  closed.StoreName = "NotOpen";
  closed.LocalPath = LocalFile("closed.txt");
  ASSERT_EQ(0, db()->AddLocalFile(closed));

  EXPECT_EQ(0, manager_->UpdateRemoteFileByFileSystem());
  std::map<std::string, Pelkor_SyncFile> rows = RowsByPath();
  ASSERT_EQ(1u, rows.size());
  const Pelkor_SyncFile removal = rows["brushes\\gone.txt"];
  EXPECT_EQ(Pelkor_AssetState_Remove, removal.SyncState);
  Pelkor_SyncFile none;
  EXPECT_EQ(-163, db()->GetRemoteFileByRemotePath(foreign, none));
  EXPECT_EQ(-163, db()->GetRemoteFileByRemotePath(closed, none));

  // A second scan leaves the recorded removal as it is.
  EXPECT_EQ(0, manager_->UpdateRemoteFileByFileSystem());
  rows = RowsByPath();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(removal.SessionId, rows["brushes\\gone.txt"].SessionId);
}

TEST_F(ScanTest, AStoreFolderThatCannotBeListedEndsTheScan) {
  Synced("gone.txt");
  boost::filesystem::remove_all(Native(StoreFolder()));
  EXPECT_EQ(-103, manager_->UpdateRemoteFileByFileSystem());
  EXPECT_TRUE(RemoteRows().empty()) << "no removals recorded in that run";
}

// A copy's temporary in the cloud folder is never a cloud file: a leftover of a killed writer
// goes, one on its way stays, and neither is recorded.
TEST_F(ScanTest, TemporariesAreNeverRecordedAndLeftoversGo) {
  CloudWrite("real.txt");
  CloudWrite(".pelkor-tmp-00000000000000aa", "left by a killed writer");
  CloudWrite(".pelkor-tmp-00000000000000bb", "on its way");
  const int writer = open(Native(CloudFile(".pelkor-tmp-00000000000000bb")).c_str(), O_RDONLY);
  ASSERT_LE(0, writer);
  ASSERT_EQ(0, flock(writer, LOCK_EX));
  EXPECT_EQ(0, manager_->UpdateRemoteFileByFileSystem());
  close(writer);
  std::map<std::string, Pelkor_SyncFile> rows = RowsByPath();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(1u, rows.count("brushes\\real.txt"));
  EXPECT_FALSE(pelkor_test::FileExists(CloudFile(".pelkor-tmp-00000000000000aa")));
  EXPECT_TRUE(pelkor_test::FileExists(CloudFile(".pelkor-tmp-00000000000000bb")));
}

// Links in the cloud folder point outside it: the scans of both workflows record none of them
// and read nothing through them.
class CloudLinkTest : public ScanTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool Drume() const override { return GetParam(); }
};

TEST_P(CloudLinkTest, LinksAreNeverRecorded) {
  WriteFile(root_ / "outside/secret.txt", "secret");
  CloudWrite("real.txt");
  struct Link {
    const char* name;
    std::string target;
  } links[] = {
      {"file-link.txt", root_ / "outside/secret.txt"},
      {"folder-link", root_ / "outside"},
      {"dangling.txt", root_ / "outside/gone.txt"},
  };
  for (const Link& l : links) {
    ASSERT_EQ(0, symlink(l.target.c_str(), Native(CloudFile(l.name)).c_str())) << l.name;
  }
  if (!Drume()) manager_->SetKestvaneVarenId(account_);
  EXPECT_EQ(0, manager_->UpdateRemoteFileByFileSystem());
  std::map<std::string, Pelkor_SyncFile> rows = RowsByPath();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(1u, rows.count("brushes\\real.txt"));
}

// A store folder reached through a link is not walked, and its synced files are not taken for
// removals either: the store counts as a folder that cannot be listed.
TEST_P(CloudLinkTest, AStoreFolderBehindALinkIsNotWalked) {
  if (!Drume()) manager_->SetKestvaneVarenId(account_);
  Synced("synced.txt");
  const std::string outside = root_ / "outside";
  boost::filesystem::rename(Native(cloud_ + "\\CVTX"), outside);
  WriteFile(outside + "/19/Presets/Brushes/brushes/new.txt", "x");
  ASSERT_EQ(0, symlink(outside.c_str(), Native(cloud_ + "\\CVTX").c_str()));
  boost::filesystem::remove(outside + "/19/Presets/Brushes/brushes/synced.txt");
  EXPECT_EQ(-103, manager_->UpdateRemoteFileByFileSystem());
  EXPECT_TRUE(RemoteRows().empty());
}

INSTANTIATE_TEST_SUITE_P(Workflows, CloudLinkTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Drume") : std::string("Fenwo");
                         });

struct PathCase {
  const char* name;
  const char* below;  // below the cloud folder; "" for a path outside it
  int status;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class CloudPathTest : public ScanTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CloudPathTest, IsReadAsProductVersionStoreCollectionAndRelativePath) {
  std::string path = std::string(GetParam().below).empty()
                         ? root_ / "elsewhere.txt"
                         : cloud_ + "\\" + GetParam().below;
  // The file must exist: its date is read before the path is parsed.
  boost::filesystem::create_directories(Native(StoreFolder() + "\\Brushes"));
  boost::filesystem::path native = boost::filesystem::weakly_canonical(Native(path));
  if (!boost::filesystem::exists(native)) WriteFile(native.string(), "x");
  Pelkor_SyncFile record;
  EXPECT_EQ(GetParam().status, manager_->CreateRemoteFileByRemotePath(path, store_, record));
  if (GetParam().status == 0) {
    EXPECT_EQ("CVTX", record.AppId);
    EXPECT_EQ("19", record.AppVersion);
    EXPECT_EQ("Presets", record.StoreName);
    EXPECT_EQ("Brushes", record.CollectionName);
    EXPECT_EQ("brushes\\sub\\a.txt", record.RelativePath);
    EXPECT_EQ(path, record.LocalPath);
    EXPECT_EQ(account_, record.VarenId);
    EXPECT_EQ(Pelkor_AssetState_Add, record.SyncState);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudPathTest,
    ::testing::Values(
        PathCase{"Standard", "CVTX\\19\\Presets\\Brushes\\brushes\\sub\\a.txt", 0},
        PathCase{"OutsideTheCloudFolder", "", -102},
        PathCase{"DirectlyInTheCloudFolder", "loose.txt", -112},
        PathCase{"TheCollectionFolderItself", "CVTX\\19\\Presets\\Brushes", -115},
        PathCase{"ClimbingOutOfTheCollection", "CVTX\\19\\Presets\\Brushes\\..\\..\\x.txt", -11}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return i.param.name; });

}  // namespace
