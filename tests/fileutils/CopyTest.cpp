/*
 * Runs the copy, delete and folder-making calls of Pelkor_FileUtility on real files and checks
 * both the returned status and what is left on disk. Paths are written relative and with
 * backslashes; L gives the form handed to the utility, N the form handed to boost and symlink. In
 * these tests 0 is success, -1 a step that failed, -3 a path that cannot be used and -7 a
 * destination that already exists. Failures that are hard to provoke are armed with InjectFault
 * right before the call that should meet them.
 */
#include <atomic>
#include <thread>

#include "FileUtilsTestUtil.h"

using fileutils_test::FileUtilsTest;
using fileutils_test::LogCapture;
using varen_pelkor::Pelkor_FileUtility;

namespace {

// 1534842307 is 2018-Aug-21 09:05:07 UTC. It lies well in the past, so a copy stamped with the
// time of copying cannot pass the MTime checks.
const std::time_t kSourceTime = 1534842307;

class CopyTest : public FileUtilsTest {
 protected:
  void SetUp() override {
    FileUtilsTest::SetUp();
    // The text is 14 bytes long, less than one 64 KiB chunk, so a single Write fault is enough to
    // break a copy of it.
    Write("src\\prefs.xml", "<prefs a=\"1\"/>", kSourceTime);
  }
};

TEST_F(CopyTest, WhereTheFileLands) {
  struct Case {
    std::string destination, target;
  } cases[] = {
      {"new\\deeper\\copy.xml", "new\\deeper\\copy.xml"},  // missing folders are made
      {"into\\", "into\\prefs.xml"},                       // a final separator: a folder
      {"cfg\\.settings", "cfg\\.settings"},                // a dot name is a file
      {"cfg\\noext", "cfg\\noext"},
  };
  // The cases share one tree: the third makes cfg, so the fourth lands in a folder that is already
  // there.
  for (const Case& c : cases) {
    ASSERT_EQ(0, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L(c.destination))) << c.destination;
    EXPECT_EQ("<prefs a=\"1\"/>", Read(c.target)) << c.destination;
    EXPECT_EQ(kSourceTime, MTime(c.target)) << c.destination;
  }
}

// Without a final separator the destination is the target file itself: a folder there fails
// the copy, and a same-named file inside that folder is never touched.
TEST_F(CopyTest, OntoAnExistingFolderTheCopyFails) {
  // Text and time both differ from the source's, so an overwrite of this inner file would show in
  // either check below.
  Write("existing\\prefs.xml", "inside", 1000);
  MakeDir("temp");
  LogCapture log;
  EXPECT_EQ(-1, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("existing")));
  EXPECT_TRUE(log.Has("[Info] Pelkor_FileUtility::Copy failed with error: 21, message: Is a directory"));
  // Through temp the bytes are copied first and the last step, the move onto the target, meets the
  // folder; that is why the log names Move here and Copy above.
  EXPECT_EQ(-1, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("existing"), L("temp")));
  EXPECT_TRUE(log.Has("[Info] Pelkor_FileUtility::Move failed with error: 21, message: Is a directory"));
  EXPECT_EQ("inside", Read("existing\\prefs.xml"));
  EXPECT_EQ(1000, MTime("existing\\prefs.xml"));
  EXPECT_EQ(1u, CountEntries("existing"));
  EXPECT_EQ(0u, CountEntries("temp"));
}

TEST_F(CopyTest, ReplacesAnExistingTarget) {
  // These 32 bytes are longer than the 14 of the source: a copy that wrote over them without
  // cutting the file would leave 18 old bytes at the end.
  Write("dst\\prefs.xml", "an older and much longer content", 1000);
  ASSERT_EQ(0, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("dst\\prefs.xml")));
  EXPECT_EQ("<prefs a=\"1\"/>", Read("dst\\prefs.xml"));
  EXPECT_EQ(kSourceTime, MTime("dst\\prefs.xml"));
}

TEST_F(CopyTest, ThroughATemporaryFolderLeavesItEmpty) {
  MakeDir("temp");
  Write("cloud\\prefs.xml", "old", 1000);
  ASSERT_EQ(0, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("cloud\\prefs.xml"), L("temp")));
  EXPECT_EQ("<prefs a=\"1\"/>", Read("cloud\\prefs.xml"));
  EXPECT_EQ(kSourceTime, MTime("cloud\\prefs.xml"));
  EXPECT_EQ(0u, CountEntries("temp"));
  // Just the target may be in its folder: a working file left beside it would make this 2.
  EXPECT_EQ(1u, CountEntries("cloud"));
}

TEST_F(CopyTest, ThroughATemporaryFolderWithALongPath) {
  // The relative part alone is 120 + 1 + 120 = 241 characters; the assertion below makes sure that
  // the full path passes 250, else the case would not test a long path.
  const std::string temp = std::string(120, 't') + "\\" + std::string(120, 'u');
  MakeDir(temp);
  ASSERT_GT(L(temp).size(), 250u);
  LogCapture log;
  ASSERT_EQ(0, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("cloud\\prefs.xml"), L(temp)));
  EXPECT_EQ("<prefs a=\"1\"/>", Read("cloud\\prefs.xml"));
  EXPECT_EQ(0u, CountEntries(temp));
  EXPECT_TRUE(log.Has("[Info] The temp destination path is long making it UNC style"));
}

TEST_F(CopyTest, AMissingTemporaryFolderCopiesNothing) {
  EXPECT_EQ(-3, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("cloud\\prefs.xml"), L("nope")));
  // A plain file in place of the temporary folder gives the same status as a missing one.
  Write("not-a-folder", "x");
  EXPECT_EQ(-3, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("cloud\\prefs.xml"), L("not-a-folder")));
  // Even the target's folder is absent, so a refused call leaves no trace at the destination.
  EXPECT_FALSE(Exists("cloud"));
}

// The temporary folder is shared by all host processes: same-named files copied through it
// at once must each arrive with their own contents.
TEST_F(CopyTest, SameNamedCopiesThroughOneTemporaryFolderKeepTheirContents) {
  MakeDir("temp");
  const int kWriters = 8;
  for (int i = 0; i < kWriters; ++i) {
    // Writer i has 256 KiB of one letter, 'a' for 0 up to 'h' for 7, so bytes from another writer
    // show up in the comparison. Four 64 KiB chunks per copy give the threads room to overlap.
    Write("app" + std::to_string(i) + "\\prefs.xml", std::string(256 * 1024, static_cast<char>('a' + i)));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop changes it while the threads run; failures can be
    // shared by reference since it outlives the joined threads. The threads only count, and the
    // main thread asserts once.
    threads.emplace_back([this, i, &failures] {
      const std::string n = std::to_string(i);
      for (int round = 0; round < 20; ++round) {
        if (Pelkor_FileUtility::Copy(L("app" + n + "\\prefs.xml"), L("cloud" + n + "\\prefs.xml"),
                                     L("temp")) != 0) {
          ++failures;
        }
        if (Read("cloud" + n + "\\prefs.xml") != std::string(256 * 1024, static_cast<char>('a' + i))) {
          ++failures;
        }
      }
    });
  }
  // Join first: the failure count and the emptiness of temp mean something only after the last of
  // the 8 * 20 = 160 copies is over.
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0u, CountEntries("temp"));
}

TEST_F(CopyTest, AFailedStepReportsMinusOneAndLeavesNothingInTheTemporaryFolder) {
  MakeDir("temp");
  Write("cloud\\prefs.xml", "old");
  LogCapture log;

  // The copy into temp has succeeded when the move fails, so there is a file to clean up, and the
  // old target must still be whole.
  varen_os::InjectFault(varen_os::Fault::Move, 1, EACCES);
  EXPECT_EQ(-1, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("cloud\\prefs.xml"), L("temp")));
  EXPECT_EQ("old", Read("cloud\\prefs.xml"));
  EXPECT_EQ(0u, CountEntries("temp"));
  EXPECT_TRUE(log.Has("[Info] Pelkor_FileUtility::Move failed with error: 13, message: Permission denied"));

  varen_os::InjectFault(varen_os::Fault::Copy, 1, ENOSPC);
  EXPECT_EQ(-1, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("cloud\\prefs.xml"), L("temp")));
  EXPECT_EQ(0u, CountEntries("temp"));
  // Armed again because the count of 1 was spent on the call before; this time no temporary folder
  // is given.
  varen_os::InjectFault(varen_os::Fault::Copy, 1, ENOSPC);
  EXPECT_EQ(-1, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("cloud\\prefs.xml")));
  EXPECT_EQ("old", Read("cloud\\prefs.xml"));
  EXPECT_TRUE(log.Has("[Info] Pelkor_FileUtility::Copy failed with error: 28, message: No space left on device"));

  // A disk that fills up while the bytes are written, with and without the temporary folder.
  for (const std::string& temp : {std::string(), L("temp")}) {
    // Armed within the loop, since each pass uses up its one failure.
    varen_os::InjectFault(varen_os::Fault::Write, 1, ENOSPC);
    EXPECT_EQ(-1, Pelkor_FileUtility::Copy(L("src\\prefs.xml"), L("cloud\\prefs.xml"), temp));
    EXPECT_EQ("old", Read("cloud\\prefs.xml"));
    EXPECT_EQ(1u, CountEntries("cloud")) << "no temporary beside the target";
    EXPECT_EQ(0u, CountEntries("temp"));
  }
}

TEST_F(CopyTest, BadInput) {
  MakeDir("folder");
  Write("file", "keep");
  struct Case {
    std::string source, destination;
    int expected;
  } cases[] = {
      {L("src\\prefs.xml"), "", -3},
      {L("folder"), L("file"), -1},  // a folder cannot replace a file
      {L("missing.xml"), L("out\\x.xml"), -3},
      {L(std::string(1100, 's')), L("out\\x.xml"), -3},  // does not convert
      {L("src\\prefs.xml"), L(std::string(1100, 'd')), -3},
      {L("src\\prefs.xml"), L("src\\prefs.xml"), -1},  // onto itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Pelkor_FileUtility::Copy(c.source, c.destination)) << c.source << " -> " << c.destination;
  }
  EXPECT_EQ("keep", Read("file"));
  // The copy onto itself must not cost the source its contents, as emptying the target before
  // reading would.
  EXPECT_EQ("<prefs a=\"1\"/>", Read("src\\prefs.xml"));
}

TEST_F(CopyTest, AFolderSourceCopiesTheTree) {
  Write("src\\sub\\inner.xml", "inner");
  MakeDir("temp");
  EXPECT_EQ(0, Pelkor_FileUtility::Copy(L("src"), L("copy"), L("temp")));
  EXPECT_EQ(0u, CountEntries("temp"));  // a tree does not go through it
  EXPECT_EQ("inner", Read("copy\\sub\\inner.xml"));
  EXPECT_EQ("<prefs a=\"1\"/>", Read("copy\\prefs.xml"));
}

class DeleteAndMakeTest : public FileUtilsTest {};

TEST_F(DeleteAndMakeTest, Delete) {
  Write("f", "x");
  Write("full\\inner", "x");
  MakeDir("empty");
  LogCapture log;
  EXPECT_EQ(0, Pelkor_FileUtility::Delete(L("f")));
  // A path that is already gone counts as deleted, so callers need not look first.
  EXPECT_EQ(0, Pelkor_FileUtility::Delete(L("missing")));
  EXPECT_EQ(0, Pelkor_FileUtility::Delete(L("empty")));
  // Delete takes empty folders only; one with entries is refused and its contents stay.
  EXPECT_EQ(-1, Pelkor_FileUtility::Delete(L("full")));
  EXPECT_EQ(-3, Pelkor_FileUtility::Delete(L(std::string(1100, 'x'))));
  EXPECT_FALSE(Exists("f"));
  EXPECT_FALSE(Exists("empty"));
  EXPECT_EQ("x", Read("full\\inner"));
  EXPECT_TRUE(log.Has("[Info] Pelkor_FileUtility::Delete failed with error: 39, message: Directory not empty"));

  varen_os::InjectFault(varen_os::Fault::Remove, 1, EACCES);
  EXPECT_EQ(-1, Pelkor_FileUtility::Delete(L("full\\inner")));
  EXPECT_TRUE(Exists("full\\inner"));
}

// MakeDirectory reports in two ways: a status for a folder made (0), one already there (-7) or an
// unusable path (-3), and a filesystem_error for a file of that name or a denied creation. A
// caller has to be ready for both.
TEST_F(DeleteAndMakeTest, MakeDirectory) {
  MakeDir("a");
  EXPECT_EQ(-7, Pelkor_FileUtility::MakeDirectory(L("a")));
  // a exists, b and c do not: the missing parent is made along with the last folder.
  EXPECT_EQ(0, Pelkor_FileUtility::MakeDirectory(L("a\\b\\c")));
  EXPECT_TRUE(boost::filesystem::is_directory(N("a\\b\\c")));
  EXPECT_EQ(-7, Pelkor_FileUtility::MakeDirectory(L("a\\b\\c\\")));
  EXPECT_EQ(-3, Pelkor_FileUtility::MakeDirectory(""));
  EXPECT_EQ(-3, Pelkor_FileUtility::MakeDirectory(L(std::string(1100, 'x'))));

  Write("file", "x");
  EXPECT_THROW(Pelkor_FileUtility::MakeDirectory(L("file")), boost::filesystem::filesystem_error);
  varen_os::InjectFault(varen_os::Fault::CreateDirectory, 1, EACCES);
  EXPECT_THROW(Pelkor_FileUtility::MakeDirectory(L("denied")), boost::filesystem::filesystem_error);
  EXPECT_FALSE(Exists("denied"));
}

class CopyFolderTest : public FileUtilsTest {};

TEST_F(CopyFolderTest, CopiesTwoLevelsWhole) {
  Write("src\\a.xml", "a", 1000000001);
  Write("src\\one\\b.xml", "b", 1000000002);
  Write("src\\one\\two\\c.xml", "c", 1000000003);
  // A folder without files has to be made on its own account; it would be lost if folders came
  // into being only for the files in them.
  MakeDir("src\\one\\empty");
  ASSERT_EQ(0, Pelkor_FileUtility::CopyFolder(L("src"), L("dst")));
  EXPECT_EQ("a", Read("dst\\a.xml"));
  EXPECT_EQ("b", Read("dst\\one\\b.xml"));
  EXPECT_EQ("c", Read("dst\\one\\two\\c.xml"));
  EXPECT_EQ(1000000003, MTime("dst\\one\\two\\c.xml"));
  EXPECT_TRUE(boost::filesystem::is_directory(N("dst\\one\\empty")));
}

TEST_F(CopyFolderTest, FollowsNoFolderLink) {
  Write("src\\a.xml", "a");
  ASSERT_EQ(0, symlink(N("src").c_str(), N("src\\loop").c_str()));  // would recurse forever
  // The link is left out without counting as a failure: the status is still 0.
  ASSERT_EQ(0, Pelkor_FileUtility::CopyFolderRecursive(L("src"), L("dst")));
  EXPECT_EQ("a", Read("dst\\a.xml"));
  EXPECT_FALSE(Exists("dst\\loop"));
}

TEST_F(CopyFolderTest, RefusesAnExistingDestinationAndStopsOnAFailure) {
  Write("src\\a.xml", "a");
  Write("src\\b.xml", "b");
  MakeDir("dst");
  // An existing destination is refused even when it is empty, as dst is here, and also when it is
  // a file; nothing is merged into it.
  EXPECT_EQ(-7, Pelkor_FileUtility::CopyFolderRecursive(L("src"), L("dst")));
  EXPECT_EQ(0u, CountEntries("dst"));
  Write("file", "x");
  EXPECT_EQ(-7, Pelkor_FileUtility::CopyFolderRecursive(L("src"), L("file")));
  EXPECT_EQ(-3, Pelkor_FileUtility::CopyFolderRecursive(L("missing"), L("x")));
  EXPECT_EQ(-3, Pelkor_FileUtility::CopyFolderRecursive(L("file"), L("x")));

  varen_os::InjectFault(varen_os::Fault::Copy, 1, EIO, 1);  // the second file fails
  EXPECT_EQ(-1, Pelkor_FileUtility::CopyFolderRecursive(L("src"), L("partial")));
  // Counted rather than named, because the order in which the two files are listed is not fixed.
  EXPECT_EQ(1u, CountEntries("partial"));  // what was copied stays

  // A listing that breaks off must not pass for a short but complete one, so it too ends in -1.
  varen_os::InjectFault(varen_os::Fault::FindNext, 1, EIO);
  EXPECT_EQ(-1, Pelkor_FileUtility::CopyFolderRecursive(L("src"), L("listing-fails")));
}

}  // namespace
