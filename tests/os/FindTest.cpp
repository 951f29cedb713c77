#include <unistd.h>

#include <map>

#include <boost/filesystem.hpp>

#include "OsTestUtil.h"

using os_test::W;

namespace {

class FindTest : public os_test::OsTest {
 protected:
  // name -> isDirectory for every entry of the search, or err when the search failed.
  std::map<std::u16string, bool> List(const std::string& pattern, int& err) {
    std::map<std::u16string, bool> found;
    varen_os::FindData data;
    std::unique_ptr<varen_os::FindHandle> h =
        varen_os::FindFirst(W(dir_.path() + "\\" + pattern), data, err);
    if (!h) return found;
    do {
      EXPECT_TRUE(found.emplace(data.name, data.isDirectory).second);
    } while (varen_os::FindNext(*h, data, err));
    return found;
  }
};

TEST_F(FindTest, ListsEveryEntryAndFollowsNoFolderLink) {
  pelkor_test::WriteFile(dir_ / "file.xml", "x");
  pelkor_test::WriteFile(dir_ / "sub/inner", "x");
  ASSERT_EQ(0, symlink((dir_ / "sub").c_str(), (dir_ / "link").c_str()));
  pelkor_test::WriteFile(dir_ / "caf\xC3\xA9", "x");

  int err = -1;
  std::map<std::u16string, bool> found = List("*", err);
  EXPECT_EQ(0, err);
  std::map<std::u16string, bool> expected = {{u".", true},        {u"..", true},
                                              {u"file.xml", false}, {u"sub", true},
                                              {u"link", false},     {u"caf\u00E9", false}};
  EXPECT_EQ(expected, found);
}

TEST_F(FindTest, SkipsNamesThatHoldABackslash) {
  pelkor_test::WriteFile(dir_ / "a\\b", "x");  // one POSIX name
  pelkor_test::WriteFile(dir_ / "plain", "x");
  int err = -1;
  std::map<std::u16string, bool> found = List("*", err);
  EXPECT_EQ(0, err);
  EXPECT_EQ(3u, found.size());  // ".", ".." and "plain"
  EXPECT_EQ(1u, found.count(u"plain"));
}

TEST_F(FindTest, MatchesLiteralAndTrailingStarPatternsIgnoringCase) {
  pelkor_test::WriteFile(dir_ / "Pelkor-a.log", "x");
  pelkor_test::WriteFile(dir_ / "pelkor-b.log", "x");
  pelkor_test::WriteFile(dir_ / "other", "x");
  int err = -1;
  EXPECT_EQ(2u, List("PELKOR-*", err).size());
  EXPECT_EQ(1u, List("other", err).size());
  List("nothing*", err);
  EXPECT_EQ(ENOENT, err);
}

TEST_F(FindTest, ReportsMissingFoldersAndInjectedFailures) {
  int err = 0;
  varen_os::FindData data;
  EXPECT_EQ(nullptr, varen_os::FindFirst(W(dir_.path() + "\\missing\\*"), data, err));
  EXPECT_EQ(ENOENT, err);

  varen_os::InjectFault(varen_os::Fault::FindFirst, 1, EACCES);
  EXPECT_EQ(nullptr, varen_os::FindFirst(W(dir_.path() + "\\*"), data, err));
  EXPECT_EQ(EACCES, err);

  varen_os::InjectFault(varen_os::Fault::FindNext, 1, EIO);
  std::unique_ptr<varen_os::FindHandle> h = varen_os::FindFirst(W(dir_.path() + "\\*"), data, err);
  ASSERT_NE(nullptr, h);
  EXPECT_FALSE(varen_os::FindNext(*h, data, err));
  EXPECT_EQ(EIO, err);
}

}  // namespace
