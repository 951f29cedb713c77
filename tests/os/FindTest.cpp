#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <tuple>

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

// A search with times reads each entry's own status as it lists it: a link is not followed.
TEST_F(FindTest, ASearchWithTimesTellsEachEntrysKindAndLastWriteTime) {
  pelkor_test::WriteFile(dir_ / "file", "x");
  pelkor_test::WriteFile(dir_ / "sub/inner", "x");
  ASSERT_EQ(0, symlink((dir_ / "file").c_str(), (dir_ / "link").c_str()));
  ASSERT_EQ(0, mkfifo((dir_ / "pipe").c_str(), 0600));
  ASSERT_EQ(0, varen_os::SetLastWriteTime(W(dir_.path() + "\\file"), 1000000000));
  ASSERT_EQ(0, varen_os::SetLastWriteTime(W(dir_.path() + "\\sub"), 1100000000));
  struct stat link;
  ASSERT_EQ(0, lstat((dir_ / "link").c_str(), &link));

  // isDirectory, isLink, isRegular, hasTime, lastWriteTime
  typedef std::tuple<bool, bool, bool, bool, std::time_t> Seen;
  for (bool withTimes : {true, false}) {
    std::map<std::u16string, Seen> found;
    varen_os::FindData data;
    int err = -1;
    std::unique_ptr<varen_os::FindHandle> h =
        varen_os::FindFirst(W(dir_.path() + "\\*"), data, err, withTimes);
    ASSERT_NE(nullptr, h);
    do {
      if (data.name == u"." || data.name == u"..") continue;
      found[data.name] = Seen(data.isDirectory, data.isLink, data.isRegular, data.hasTime,
                              data.lastWriteTime);
    } while (varen_os::FindNext(*h, data, err));
    EXPECT_EQ(0, err);
    const std::time_t none = 0;
    const std::map<std::u16string, Seen> expected =
        withTimes ? std::map<std::u16string, Seen>{
                        {u"file", Seen(false, false, true, true, 1000000000)},
                        {u"sub", Seen(true, false, false, true, 1100000000)},
                        {u"link", Seen(false, true, false, true, link.st_mtime)},
                        {u"pipe", Seen(false, false, false, true, os_test::MTime(dir_ / "pipe"))}}
                  : std::map<std::u16string, Seen>{{u"file", Seen(false, false, true, false, none)},
                                                   {u"sub", Seen(true, false, false, false, none)},
                                                   {u"link", Seen(false, true, false, false, none)},
                                                   {u"pipe", Seen(false, false, false, false, none)}};
    EXPECT_EQ(expected, found) << "with times: " << withTimes;
  }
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
