/*
 * Exercises the manager's marking calls (put, delete, undo) against a real database, then the
 * paths it composes for stores, files and its own folders. SetUp opens one store and keeps its
 * key, which the tests pass to the calls. A marking test usually checks two things: the status the
 * manager returns, and the row that Row() fetches straight from the database manager. Both are
 * needed, because a call can return 0 without recording anything.
 */
#include <gtest/gtest.h>

#include <utime.h>

#include "ManagerFixture.h"
#include "PelkorFileUtils.h"
#include "Pelkor_DBManager.h"

using varen_pelkor::Pelkor_FileUtility;
using varen_pelkor::Pelkor_Store;
using varen_pelkor::Pelkor_SyncFile;

namespace {

class FileMarkingTest : public pelkor_test::ManagerFixture {
 protected:
  Pelkor_Store* store_ = nullptr;
  // Taken from the opened store instead of being built from "19.0": the store's key holds the
  // version in its short form, "19", and Row() has to search with that form.
  varen_pelkor::Pelkor_StoreKey key_;

  void SetUp() override {
    ManagerFixture::SetUp();
    store_ = Open("CVTX", "19.0", "Presets");
    // A fatal failure here ends SetUp before the dereference below, and gtest then skips the test
    // body, so tests can use key_ unchecked.
    ASSERT_NE(nullptr, store_);
    key_ = store_->key;
  }

  // The local row of a file, or false.
  bool Row(const std::string& localPath, const std::string& relativePath, Pelkor_SyncFile& row) {
    // The collection is fixed, so a file marked under another collection reads as having no row.
    // Both paths must be spelled as the library recorded them, including any prefix it added.
    Pelkor_SyncFile probe;
    probe.VarenId = manager_.GetVarenId();
    probe.AppId = key_.appId;
    probe.AppVersion = key_.appVersion;
    probe.StoreName = key_.storeName;
    probe.CollectionName = "Brushes";
    probe.LocalPath = localPath;
    probe.RelativePath = relativePath;
    probe.CloudName = manager_.GetCloudName();
    return manager_.GetDBManager()->GetLocalFileByRemotePath(probe, row) == 0;
  }
};

}  // namespace

TEST_F(FileMarkingTest, AnEmptyRelativePathIsDerivedFromTheEnabledSyncPath) {
  std::string folder = root_ / "local/brushes";
  // Ties the folder to the relative prefix "brushes". The put below passes no relative path, so
  // the library removes the folder from the file's path, leaving "\sub\a.txt", and puts the prefix
  // before it: "brushes\sub\a.txt".
  ASSERT_EQ(0, manager_.EnableSyncPath(key_, "Brushes", folder, "brushes", true));
  EXPECT_TRUE(boost::filesystem::is_directory(folder));
  MakeLocal("brushes/sub/a.txt");
  // Below a host's folder the library joins with "\\", as the host does.
  std::string file = folder + "\\sub\\a.txt";
  ASSERT_EQ(0, manager_.PutFile(key_, "Brushes", file, ""));
  Pelkor_SyncFile row;
  ASSERT_TRUE(Row(file, "brushes\\sub\\a.txt", row)) << "derived relative path";
  EXPECT_EQ(Pelkor_AssetState_Add, row.SyncState);
}

TEST_F(FileMarkingTest, MarkingErrors) {
  // The relative path is given, so the absence of the file on disk is what yields -103.
  EXPECT_EQ(-103, manager_.PutFile(key_, "Brushes", root_ / "local/missing.txt", "missing.txt"));
  // The same unrecorded file gives -20 when deleted and -163 when undone, so a host can tell the
  // two failures apart by status.
  EXPECT_EQ(-20, manager_.DelFile(key_, "Brushes", root_ / "local/never.txt", "never.txt"));
  EXPECT_EQ(-163, manager_.UndoMarkFile(key_, "Brushes", root_ / "local/never.txt", "never.txt"));
  EXPECT_EQ(-12, manager_.PutFile(key_, "Brushes", MakeLocal("uncovered.txt"), ""))
      << "no sync path covers the file";
  // An empty collection is not an error: the call returns 0, unlike the empty relative path above,
  // which needs a sync path to derive it from.
  EXPECT_EQ(0, manager_.PutFile(key_, "", MakeLocal("b.txt"), "b.txt")) << "ignored";
  EXPECT_FALSE(manager_.EnableSyncPath(key_, "Brushes", root_ / "off", "off", false) != 0);
  EXPECT_FALSE(boost::filesystem::exists(root_ / "off")) << "disabling creates nothing";
}

// A copy's temporary beside a settings file (a killed download leaves one) is never taken for
// the user's file, whether the host names it by its path or by its relative path.
TEST_F(FileMarkingTest, ATemporaryOfACopyIsNeverMarked) {
  const std::string temp = MakeLocal(".pelkor-tmp-00000000000000aa");
  Pelkor_SyncFile row;
  // The status is 0, as for a real mark, so only the missing row shows that the file was skipped.
  // The three pairs put the temporary's name in both texts, in the local path alone, and in the
  // relative path alone; one occurrence is enough.
  EXPECT_EQ(0, manager_.PutFile(key_, "Brushes", temp, "brushes\\.pelkor-tmp-00000000000000aa"));
  EXPECT_FALSE(Row(temp, "brushes\\.pelkor-tmp-00000000000000aa", row));
  EXPECT_EQ(0, manager_.PutFile(key_, "Brushes", temp, "brushes\\a.txt"));
  EXPECT_FALSE(Row(temp, "brushes\\a.txt", row));
  const std::string plain = MakeLocal("a.txt");
  EXPECT_EQ(0, manager_.PutFile(key_, "Brushes", plain, "brushes\\.pelkor-tmp-00000000000000aa"));
  EXPECT_FALSE(Row(plain, "brushes\\.pelkor-tmp-00000000000000aa", row));
}

TEST_F(FileMarkingTest, RefusesHostTextsThatLeaveTheStore) {
  // The file exists, so the -11 below comes from the texts and not from a missing file.
  std::string file = MakeLocal("c.txt");
  struct Case {
    const char* collection;
    const char* relative;
  } cases[] = {{"Brushes", "..\\..\\evil.txt"}, {"Brushes", "C:\\evil.txt"},
               {"Brushes", "\\evil.txt"},       {"..", "c.txt"},
               {"a\\b", "c.txt"},               {"Brushes", "a/../../c.txt"}};
  // The last case goes down one folder and up two, ending one level above its start, so looking
  // only at the beginning of the text would miss it. Enabling a sync path must apply the same rule
  // as putting a file, since its relative path becomes the prefix of derived ones.
  for (const Case& c : cases) {
    EXPECT_EQ(-11, manager_.PutFile(key_, c.collection, file, c.relative)) << c.relative;
    EXPECT_EQ(-11, manager_.EnableSyncPath(key_, c.collection, root_.path(), c.relative, true));
  }
}

TEST_F(FileMarkingTest, RemarkingADownloadedFileKeepsItsDate) {
  std::string file = MakeLocal("d.txt");
  ASSERT_EQ(0, manager_.PutFile(key_, "Brushes", file, "d.txt"));
  Pelkor_SyncFile row;
  ASSERT_TRUE(Row(file, "d.txt", row));
  std::string marked = row.LastModifiedDate;

  // The file changes on disk; a second mark keeps the date the library last saw.
  struct utimbuf t = {1000000000, 1000000000};
  // Moves the access and modification times far into the past, so a second mark that read the date
  // from disk would store a different text.
  ASSERT_EQ(0, utime(file.c_str(), &t));
  ASSERT_EQ(0, manager_.PutFile(key_, "Brushes", file, "d.txt"));
  ASSERT_TRUE(Row(file, "d.txt", row));
  EXPECT_EQ(marked, row.LastModifiedDate);

  // Deleting a marked file keeps its row and changes the state to Remove; the recorded date must
  // survive that as well.
  ASSERT_EQ(0, manager_.DelFile(key_, "Brushes", file, "d.txt"));
  ASSERT_TRUE(Row(file, "d.txt", row));
  EXPECT_EQ(Pelkor_AssetState_Remove, row.SyncState);
  EXPECT_EQ(marked, row.LastModifiedDate);
}

TEST_F(FileMarkingTest, UndoingALongPathReallyUnmarksIt) {
  std::string name;
  // Adds 41 characters a round until the path reaches 300. Several folders are used because a
  // single name of that length would exceed the usual 255-byte limit for one path component.
  while ((root_ / "local/").size() + name.size() < 300) {
    name += std::string(40, 'n') + "/";
  }
  name += "long.txt";
  std::string file = MakeLocal(name);
  ASSERT_GT(file.size(), 250u);
  ASSERT_EQ(0, manager_.PutFile(key_, "Brushes", file, "long.txt"));
  Pelkor_SyncFile row;
  // A long path is recorded with the "\\?\" prefix, while the host passes the plain one. Undo has
  // to add the same prefix before its lookup, or it would miss the row and leave the file marked.
  ASSERT_TRUE(Row("\\\\?\\" + file, "long.txt", row));
  ASSERT_EQ(0, manager_.UndoMarkFile(key_, "Brushes", file, "long.txt"));
  EXPECT_FALSE(Row("\\\\?\\" + file, "long.txt", row));
}

TEST_F(FileMarkingTest, PathsOfStoresFilesAndLibraryFolders) {
  EXPECT_EQ(cloud_ + "\\CVTX\\19\\Presets", manager_.GetStorePath(key_));
  // A full version is reduced to its key: "19.5" leads to the same folder as "19".
  EXPECT_EQ(cloud_ + "\\CVTX\\19\\Presets", manager_.GetStorePath({"CVTX", "19.5", "Presets"}));
  EXPECT_EQ(cloud_ + "\\CVTX\\19\\Presets\\Brushes\\a\\b.txt",
            manager_.GetRemotePath(key_, "Brushes", "a\\b.txt"));
  // A store that was not opened has no remote path, and the answer is an empty text.
  EXPECT_EQ("", manager_.GetRemotePath({"CVTX", "19", "Closed"}, "Brushes", "a.txt"));

  std::string longName(260, 'x');
  std::string longPath = manager_.GetRemotePath(key_, "Brushes", longName);
  // The name alone has 260 characters, so the result must start with the long-path prefix,
  // directly followed by the cloud folder.
  EXPECT_EQ(0u, longPath.find("\\\\?\\" + cloud_));

  Pelkor_Store* mapped = Open("BRMX", "19.0", "Presets", true);
  ASSERT_NE(nullptr, mapped);
  std::string mappedFolder = manager_.GetStorePath(mapped->key);
  EXPECT_FALSE(mappedFolder.empty());
  EXPECT_NE(cloud_ + "\\BRMX\\19\\Presets", mappedFolder) << "the product's own layout";
  EXPECT_EQ(0u, mappedFolder.find(cloud_));

  EXPECT_EQ(prefs_ + "\\PelkorDB\\PelkorLibrary.db", manager_.GetDBFilePath());
  EXPECT_EQ(root_ / "home" + "\\AppData\\Roaming\\Varen\\Pelkor", manager_.GetAppDataFolder());
  manager_.SetUserGuid("GUID1");
  std::string temp;
  ASSERT_EQ(0, manager_.CreateSmartCopyTempPath(temp));
  EXPECT_EQ(manager_.GetAppDataFolder() + "\\GUID1_tmp", temp);
  EXPECT_TRUE(boost::filesystem::is_directory(root_ / "home/AppData/Roaming/Varen/Pelkor/GUID1_tmp"));
  // The GUID becomes part of a folder name, so one containing separators and ".." is refused
  // before it can lead out of the application data folder.
  manager_.SetUserGuid("..\\..\\x");
  EXPECT_EQ(-23, manager_.CreateSmartCopyTempPath(temp));

  manager_.SetCloudFolderPath("");
  EXPECT_EQ("", manager_.GetStorePath(key_));
}
