#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "FileUtilsTestUtil.h"

using fileutils_test::FileUtilsTest;
using fileutils_test::LogCapture;
using varen_pelkor::Pelkor_FileUtility;

namespace {

class FileListTest : public FileUtilsTest {
 protected:
  std::set<std::string> Set(const std::vector<std::string>& v) const { return {v.begin(), v.end()}; }
};

TEST_F(FileListTest, ListsFilesAndFoldersOnceOrRecursively) {
  Write("top\\one.xml", "x");
  Write("top\\sub\\two.xml", "x");
  LogCapture log;

  std::vector<std::string> flat;
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList(L("top"), flat, false));
  EXPECT_EQ(Set({L("top\\one.xml"), L("top\\sub")}), Set(flat));
  EXPECT_EQ(2u, flat.size());
  EXPECT_TRUE(log.Has("[Info] Pelkor_FileUtility::GetFileList_NativeWin Non Recursive succeded"));

  std::vector<std::string> deep = {"kept"};
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList(L("top"), deep, true));
  ASSERT_EQ(4u, deep.size());
  EXPECT_EQ("kept", deep[0]);  // appended after what the caller had
  EXPECT_EQ(Set({"kept", L("top\\one.xml"), L("top\\sub"), L("top\\sub\\two.xml")}), Set(deep));
  EXPECT_TRUE(log.Has("[Info] Pelkor_FileUtility::GetFileList_NativeWin Recursive succeded"));
}

TEST_F(FileListTest, EmptyFolderFileAndMissingPaths) {
  MakeDir("empty");
  Write("file", "x");
  std::vector<std::string> list = {"kept"};
  EXPECT_EQ(0, Pelkor_FileUtility::GetFileList(L("empty"), list, true));
  EXPECT_EQ(-3, Pelkor_FileUtility::GetFileList(L("file"), list, true));
  EXPECT_EQ(-3, Pelkor_FileUtility::GetFileList(L("missing"), list, true));
  EXPECT_EQ(-3, Pelkor_FileUtility::GetFileList("", list, true));
  EXPECT_EQ(std::vector<std::string>{"kept"}, list);
}

// Depth first: the given folder's entries, then the folder found last, and so on.
TEST_F(FileListTest, WalksDepthFirstFromTheFolderFoundLast) {
  Write("top\\a\\a1", "x");
  Write("top\\a\\aa\\a2", "x");
  Write("top\\b\\b1", "x");
  Write("top\\f", "x");
  std::vector<std::string> list;
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList(L("top"), list, true));
  ASSERT_EQ(7u, list.size());
  const std::vector<std::string> top(list.begin(), list.begin() + 3);
  EXPECT_EQ(Set({L("top\\a"), L("top\\b"), L("top\\f")}), Set(top));
  const bool aFoundFirst = std::find(top.begin(), top.end(), L("top\\a")) <
                           std::find(top.begin(), top.end(), L("top\\b"));
  // Within a: its two entries (any order), then the entry of its sub-folder aa.
  const std::set<std::string> aEntries = {L("top\\a\\a1"), L("top\\a\\aa")};
  const size_t aStart = aFoundFirst ? 4 : 3;
  EXPECT_EQ(aEntries, Set({list.begin() + aStart, list.begin() + aStart + 2}));
  EXPECT_EQ(L("top\\a\\aa\\a2"), list[aStart + 2]);
  EXPECT_EQ(L("top\\b\\b1"), list[aFoundFirst ? 3 : 6]);  // siblings: the one found last first
}

TEST_F(FileListTest, WalksATreeDeeperThan250Bytes) {
  std::string folder = "top";
  std::set<std::string> expected;
  for (int level = 0; level < 8; ++level) {
    folder += "\\" + std::string(60, static_cast<char>('a' + level));
    expected.insert(L(folder));
    Write(folder + "\\settings.xml", "x");
    expected.insert(L(folder + "\\settings.xml"));
  }
  ASSERT_GT(L(folder).size(), 500u);
  std::vector<std::string> list;
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList(L("top"), list, true));
  EXPECT_EQ(expected, Set(list));
  EXPECT_EQ(expected.size(), list.size());
  for (const std::string& p : list) {
    EXPECT_TRUE(Pelkor_FileUtility::Exists(p)) << p;  // no prefix left on the entries
  }
}

TEST_F(FileListTest, TakesAPrefixedFolderAndOneEndingInASeparator) {
  Write("top\\one.xml", "x");
  std::vector<std::string> list;
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList("\\\\?\\" + L("top"), list, false));
  EXPECT_EQ(std::vector<std::string>{L("top\\one.xml")}, list);

  list.clear();
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList(L("top\\"), list, false));
  EXPECT_EQ(std::vector<std::string>{L("top\\\\one.xml")}, list);  // the doubled separator
  EXPECT_TRUE(Pelkor_FileUtility::IsFile(list[0]));
}

// What the walk saw of each path is what reading the path again gives: its date, whether it is
// a folder or a plain file; a link is only named a link. Paths the list held before were not
// seen by the walk.
TEST_F(FileListTest, TheWalkTellsWhatItSawOfEachPath) {
  Write("top\\one.xml", "x", 1000000000);
  Write("top\\sub\\two.xml", "x", 1100000000);
  ASSERT_EQ(0, symlink(N("top\\one.xml").c_str(), N("top\\link").c_str()));
  ASSERT_EQ(0, mkfifo(N("top\\sub\\pipe").c_str(), 0600));
  std::vector<std::string> list = {"kept"};
  std::vector<Pelkor_FileUtility::Listed> listed;
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList(L("top"), list, true, &listed));
  ASSERT_EQ(list.size(), listed.size());
  ASSERT_EQ(6u, list.size());
  EXPECT_FALSE(listed[0].link || listed[0].dated);
  for (size_t i = 1; i < list.size(); ++i) {
    const Pelkor_FileUtility::Listed& seen = listed[i];
    const bool isLink = list[i] == L("top\\link");
    EXPECT_EQ(isLink, seen.link) << list[i];
    EXPECT_EQ(!isLink, seen.dated) << list[i];
    if (isLink) continue;
    std::string date;
    bool folder = false;
    const int read = Pelkor_FileUtility::GetLastModifiedDate(list[i], date, &folder);
    EXPECT_EQ(read == 0 && !folder, seen.file) << list[i];
    if (read != 0) continue;  // the pipe, neither file nor folder
    EXPECT_EQ(date, seen.date) << list[i];
    EXPECT_EQ(folder, seen.folder) << list[i];
  }
  const auto at = [&](const std::string& relative) {
    return listed[std::find(list.begin(), list.end(), L(relative)) - list.begin()];
  };
  EXPECT_EQ("2001-Sep-09 01:46:40", at("top\\one.xml").date);
  EXPECT_FALSE(at("top\\sub\\pipe").file || at("top\\sub\\pipe").folder);
  EXPECT_TRUE(at("top\\sub").folder);
}

TEST_F(FileListTest, SkipsNamesThatCannotBeWritten) {
  Write("top\\plain", "x");
  pelkor_test::WriteFile(N("top") + "/with\\backslash", "x");
  std::vector<std::string> list;
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList(L("top"), list, true));
  EXPECT_EQ(std::vector<std::string>{L("top\\plain")}, list);
}

// A copy's temporary is nobody's file: a walk never lists one, and one whose writer was killed
// (nobody holds its lock) is removed on the way; a folder copy leaves them all out.
TEST_F(FileListTest, TemporariesAreNeverListedAndLeftoversGo) {
  Write("top\\one.xml", "x");
  Write("top\\.pelkor-tmp-00000000000000aa", "left by a killed writer");
  Write("top\\sub\\.pelkor-tmp-00000000000000bb", "left by a killed writer");
  Write("top\\.pelkor-tmp-00000000000000cc", "on its way");
  const int writer = open(N("top\\.pelkor-tmp-00000000000000cc").c_str(), O_RDONLY);
  ASSERT_LE(0, writer);
  ASSERT_EQ(0, flock(writer, LOCK_EX));

  ASSERT_EQ(0, Pelkor_FileUtility::CopyFolder(L("top"), L("copy")));
  EXPECT_EQ(2u, CountEntries("copy")) << "one.xml and sub";
  EXPECT_EQ(0u, CountEntries("copy\\sub"));

  std::vector<std::string> list;
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileList(L("top"), list, true));
  EXPECT_EQ(Set({L("top\\one.xml"), L("top\\sub")}), Set(list));
  EXPECT_FALSE(Exists("top\\.pelkor-tmp-00000000000000aa"));
  EXPECT_FALSE(Exists("top\\sub\\.pelkor-tmp-00000000000000bb"));
  EXPECT_TRUE(Exists("top\\.pelkor-tmp-00000000000000cc"));
  close(writer);
}

// A walk that fails says so: a failure status and a log line, never 0 with nothing appended.
TEST_F(FileListTest, AFailedWalkReportsAFailure) {
  Write("top\\one.xml", "x");
  Write("top\\sub\\two.xml", "x");
  LogCapture log;
  struct Case {
    varen_os::Fault fault;
    int after;
  } cases[] = {
      {varen_os::Fault::FindFirst, 0},  // the folder itself
      {varen_os::Fault::FindFirst, 1},  // the sub-folder
      {varen_os::Fault::FindNext, 0},
  };
  for (const Case& c : cases) {
    varen_os::InjectFault(c.fault, 1, EACCES, c.after);
    std::vector<std::string> list = {"kept"};
    EXPECT_EQ(-1, Pelkor_FileUtility::GetFileList(L("top"), list, true));
    EXPECT_EQ(std::vector<std::string>{"kept"}, list);
    varen_os::ClearFaults();
  }
  EXPECT_TRUE(log.Has("[Info] Pelkor_FileUtility::GetFileList_NativeWin failed for " + L("top")));
  EXPECT_FALSE(log.Has("succeded"));
}

// The folder converts but the walk path, four units longer, does not.
TEST_F(FileListTest, AWalkPathBeyondTheBufferIsAFailedWalk) {
  std::string folder;
  for (int i = 0; i < 4; ++i) folder += std::string(200, 'd') + "\\";
  ASSERT_LT(L(folder).size() + 2, 1022u) << "the temp folder's path is too long for this case";
  folder += std::string(1022 - L(folder).size(), 'e');
  ASSERT_EQ(1022u, L(folder).size());
  Write(folder + "\\f", "x");
  ASSERT_TRUE(Pelkor_FileUtility::IsDirectory(L(folder)));
  std::vector<std::string> list;
  EXPECT_EQ(-1, Pelkor_FileUtility::GetFileList(L(folder), list, false));
  EXPECT_TRUE(list.empty());
}

TEST(GetFileListNativeWin, EmptiesTheOutputAndFailsOnAMissingFolder) {
  std::vector<std::string> list = {"stale"};
  EXPECT_FALSE(Pelkor_FileUtility::GetFileList_NativeWin(u"/no/such/folder", u"*", list, true));
  EXPECT_TRUE(list.empty());
}

}  // namespace
