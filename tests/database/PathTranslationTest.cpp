// Translation between a file's local path and its relative path through the sync paths.
#include <gtest/gtest.h>

#include "DbTestSupport.h"

using namespace varen_pelkor;
using pelkor_test::DbTest;
using pelkor_test::MakeFile;
using pelkor_test::MakeSyncPath;

namespace {

// Checks how a path moves between a local root and a relative root, at two levels. The static
// conversions are given both roots and need no database; they cut one root off and put the other
// in front. The lookups on db_ first have to find a fitting sync path among the stored ones. A
// call that fails must leave its output string alone, so the tests fill it with a known text
// beforehand. A conversion whose root does not match gives -163, while a refused relative path or
// a lookup without a result gives -12.
TEST(PathConversionTest, RebasesBothWays) {
  struct Case {
    const char* what;
    std::string localRoot;
    std::string relativeRoot;
    std::string relative;
    std::string local;
  };
  const std::vector<Case> cases = {
      {"plain roots", "C:\\Data", "Presets", "Presets\\Brushes\\a.txt", "C:\\Data\\Brushes\\a.txt"},
      {"local root with a separator", "C:\\Data\\", "Presets", "Presets\\a.txt", "C:\\Data\\a.txt"},
      {"relative root with a separator", "C:\\Data", "Presets\\", "Presets\\a.txt",
       "C:\\Data\\a.txt"},
      {"both with separators", "C:\\Data\\", "Presets\\", "Presets\\a.txt", "C:\\Data\\a.txt"},
  };
  // Each case runs in both directions, so the expected result of one is the input of the other. A
  // root's trailing separator must neither double the one in the result nor swallow it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string local, relative;
    ASSERT_EQ(0, Pelkor_DBManager::ConvertRemotePathToLocalPath(c.relativeRoot, c.relative,
                                                                c.localRoot, local));
    EXPECT_EQ(c.local, local);
    ASSERT_EQ(0, Pelkor_DBManager::ConvertLocalPathToRemotePath(c.localRoot, c.local,
                                                                c.relativeRoot, relative));
    EXPECT_EQ(c.relative, relative);
  }

  // The part below the root keeps the file's own letter case.
  std::string out;
  // The root matches despite its lower-case p, and only the rest, A.txt, is carried over.
  ASSERT_EQ(0, Pelkor_DBManager::ConvertRemotePathToLocalPath("Presets", "presets\\A.txt",
                                                              "C:\\Data", out));
  EXPECT_EQ("C:\\Data\\A.txt", out);
  // A long-path local path under a root written without the prefix.
  ASSERT_EQ(0, Pelkor_DBManager::ConvertLocalPathToRemotePath("C:\\Data", "\\\\?\\C:\\Data\\x\\y.txt",
                                                              "Presets", out));
  EXPECT_EQ("Presets\\x\\y.txt", out);
  out = "untouched";
  EXPECT_EQ(-163, Pelkor_DBManager::ConvertLocalPathToRemotePath("C:\\Data", "D:\\x", "P", out));
  EXPECT_EQ("untouched", out);
}

TEST(PathConversionTest, LongLocalResultsGetThePrefix) {
  const std::string localRoot = "C:\\Data";
  const std::string relativeRoot = "Presets";
  // localRoot + "\" + name: 8 + name bytes.
  for (size_t total : {250u, 251u}) {
    const std::string name(total - 8, 'n');
    std::string local;
    ASSERT_EQ(0, Pelkor_DBManager::ConvertRemotePathToLocalPath(relativeRoot, "Presets\\" + name,
                                                                localRoot, local));
    const std::string plain = localRoot + "\\" + name;
    // The limit is inclusive: 250 bytes stay plain, and 251 get the four-character prefix.
    EXPECT_EQ(total > 250 ? "\\\\?\\" + plain : plain, local) << total;

    std::string relative;
    // The local path is at least 551 bytes long here, yet the relative result must still begin
    // with its root.
    ASSERT_EQ(0, Pelkor_DBManager::ConvertLocalPathToRemotePath(
                     localRoot, plain + "\\" + std::string(300, 'x'), relativeRoot, relative));
    EXPECT_EQ(0u, relative.find("Presets\\"));  // never prefixed
  }
}

TEST(PathConversionTest, RelativePathsThatLeaveTheirRootAreRefused) {
  // Covers parent and current-directory parts, empty parts, forward slashes, a leading separator,
  // a drive, a long-path prefix, a share, a trailing parent part and the empty path. Each must be
  // refused before a local path is built.
  const std::vector<std::string> refused = {
      "Presets\\..\\..\\secret",  "Presets\\.\\a.txt",   "Presets\\\\a.txt",
      "Presets/../../secret",     "\\Presets\\a.txt",    "C:\\Presets\\a.txt",
      "\\\\?\\Presets\\a.txt",    "\\\\server\\share\\a", "Presets\\a\\..",
      "",
  };
  for (const std::string& relative : refused) {
    std::string local = "untouched";
    EXPECT_EQ(-12, Pelkor_DBManager::ConvertRemotePathToLocalPath("Presets", relative, "C:\\Data",
                                                                  local))
        << relative;
    EXPECT_EQ("untouched", local);
  }
  // The root is cut by length: what is left below it is checked too.
  std::string local = "untouched";
  // Cutting the three characters of Pre leaves ..\secret, which would step out of C:\Data if only
  // the part before the cut were checked.
  EXPECT_EQ(-12, Pelkor_DBManager::ConvertRemotePathToLocalPath("Pre", "Pre..\\secret", "C:\\Data",
                                                                local));
  EXPECT_EQ("untouched", local);
}

// Gives the lookups one enabled and one disabled sync path with separate roots, so a result shows
// which of them was used.
class PathLookupTest : public DbTest {
 protected:
  void SetUp() override {
    // Must come first: the base class prepares db_, which the calls below use.
    DbTest::SetUp();
    ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Data", "Presets"), true));
    ASSERT_EQ(0, db_.EnableSyncPath(MakeSyncPath("C:\\Off", "Disabled"), false));
  }
};

TEST_F(PathLookupTest, LocalPathComesFromEnabledSyncPathsOnly) {
  std::string local;
  ASSERT_EQ(0, db_.GetLocalPathByRemotePath(MakeFile("", "Presets\\Brushes\\a.txt", 1), local));
  EXPECT_EQ("C:\\Data\\Brushes\\a.txt", local);

  // All of these end in -12, whether no sync path fits or the conversion refuses the path. The
  // collection is compared with its letter case here, unlike in the lookup of local-file rows.
  const std::vector<std::pair<const char*, Pelkor_SyncFile>> misses = {
      {"only a disabled sync path", MakeFile("", "Disabled\\a.txt", 1)},
      {"the root itself", MakeFile("", "Presets", 1)},
      {"another collection", MakeFile("", "Presets\\a.txt", 1, "Brushes")},
      {"collection in other letter case", MakeFile("", "Presets\\a.txt", 1, "PRESETS")},
      {"climbing out of the root", MakeFile("", "Presets\\..\\..\\etc\\passwd", 1)},
  };
  for (const auto& miss : misses) {
    SCOPED_TRACE(miss.first);
    local = "untouched";
    EXPECT_EQ(-12, db_.GetLocalPathByRemotePath(miss.second, local));
    EXPECT_EQ("untouched", local);
  }
}

TEST_F(PathLookupTest, RelativePathFallsBackToDisabledSyncPaths) {
  std::string relative;
  ASSERT_EQ(0, db_.GetRemotePathByLocalPath(MakeFile("C:\\Data\\x\\y.txt", "", 1), relative));
  EXPECT_EQ("Presets\\x\\y.txt", relative);
  // Only the disabled sync path covers this file. Its root matches in lower case, and Z.txt keeps
  // its capital.
  ASSERT_EQ(0, db_.GetRemotePathByLocalPath(MakeFile("c:\\off\\Z.txt", "", 1), relative));
  EXPECT_EQ("Disabled\\Z.txt", relative);
  relative = "untouched";
  EXPECT_EQ(-12, db_.GetRemotePathByLocalPath(MakeFile("C:\\Elsewhere\\a", "", 1), relative));
  // The root itself has nothing below it to translate, so it counts as a miss, as in the other
  // direction.
  EXPECT_EQ(-12, db_.GetRemotePathByLocalPath(MakeFile("C:\\Data", "", 1), relative));
  EXPECT_EQ("untouched", relative);
}

}  // namespace
