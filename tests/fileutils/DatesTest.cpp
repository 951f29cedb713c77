/*
 * Checks how Pelkor_FileUtility compares date texts and how it turns file times into such texts.
 * Boost's date_time is the yardstick: expected results are computed with it or written out in its
 * form, such as 2018-Aug-21 09:05:07. The texts are UTC, so two tests run under another local
 * zone, which EastOfUtc puts in force. Where a getter is meant to fail, its output is filled
 * beforehand to show that the call leaves it alone.
 */
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "FileUtilsTestUtil.h"

using fileutils_test::FileUtilsTest;
using fileutils_test::LogCapture;
using varen_pelkor::Pelkor_FileUtility;

namespace {

// One hour east of UTC, with no daylight saving: local 12:00 is 11:00 UTC.
class EastOfUtc {
 public:
  // tz_ is initialised before this body runs, so tzset already reads the new TZ.
  EastOfUtc() { tzset(); }
  ~EastOfUtc() { tzset(); }

 private:
  // In a POSIX TZ text the number is what must be added to local time to get UTC, so -1 means one
  // hour east. No second zone name follows, hence no daylight saving.
  pelkor_test::ScopedEnv tz_{"TZ", "XXX-1"};
};

// mktime reads the fields in the zone in force, so the result depends on an EastOfUtc being alive:
// with one, 2018, 8, 21, 12, 0, 0 gives the moment 11:00:00 UTC.
std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0: August 2018 is 118 and 7.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies; the 0 from the
  // initialiser would claim that it does not.
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(FileDateCompare, ComparesPointsInTime) {
  EastOfUtc zone;  // the texts are UTC whatever the local zone
  struct Case {
    std::string first, second;
    // 2 says that the first date is later, 1 that the second is, 0 that they are equal.
    int expected;
  } cases[] = {
      {"2018-Aug-21 10:00:00", "2018-Aug-21 09:59:59", 2},
      {"2018-Aug-21 09:59:59", "2018-Aug-21 10:00:00", 1},
      {"2018-Aug-21 10:00:00", "2018-Aug-21 10:00:00", 0},
      {"2018-Dec-31 23:59:59", "2019-Jan-01 00:00:00", 1},
      {"2019-Feb-01 00:00:00", "2019-Jan-31 23:59:59", 2},  // not an order of the texts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Pelkor_FileUtility::FileDateCompare(c.first, c.second))
        << c.first << " | " << c.second;
  }
}

TEST(FileDateCompare, ATextThatDoesNotParseGives3AndAnErrorEntry) {
  LogCapture log;
  for (const std::string bad : {"", "garbage", "2018-Aug-32 09:00:00", "2018-Aug-21"}) {
    // One bad text is enough for 3, in either position, even though the other one is valid.
    EXPECT_EQ(3, Pelkor_FileUtility::FileDateCompare(bad, "2018-Aug-21 10:00:00")) << bad;
    EXPECT_EQ(3, Pelkor_FileUtility::FileDateCompare("2018-Aug-21 10:00:00", bad)) << bad;
  }
  EXPECT_TRUE(log.Has("[Error] Pelkor_FileUtility::FileDateCompare failed for dates: garbage, "
                      "2018-Aug-21 10:00:00 with exception: "));
  EXPECT_TRUE(log.Has("[Error] Pelkor_FileUtility::FileDateCompare failed for dates: , "
                      "2018-Aug-21 10:00:00 with exception: "));
}

// Dates are compared as the time library reads them, also where a text is not in the form the
// library writes or names no day of the calendar.
TEST(FileDateCompare, AnswersAsTheTimeLibraryReadsTheTexts) {
  const std::vector<std::string> texts = {
      "2018-Aug-21 09:05:07", "2018-Aug-21 09:05:08", "2018-Aug-22 00:00:00",
      "2018-Sep-01 00:00:00", "2019-Jan-01 00:00:00", "1999-Dec-31 23:59:59",
      "2000-Feb-29 12:00:00", "2001-Feb-29 12:00:00", "2018-Apr-31 00:00:00",
      "2018-Aug-21 24:00:00", "2018-Aug-21 09:60:00", "2018-08-21 09:05:07",
      "2018-Aug-21 9:05:07",  "2018-aug-21 09:05:07", "1399-Dec-31 23:59:59",
      "2018-Aug-21 09:05:07.5", "",                   "garbage"};
  // Works out the expected answer straight from Boost. For example 09:05:07 against 09:05:07.5 on
  // the same day gives 1, because the fraction counts.
  auto reference = [](const std::string& first, const std::string& second) {
    try {
      const boost::posix_time::ptime a = boost::posix_time::time_from_string(first);
      const boost::posix_time::ptime b = boost::posix_time::time_from_string(second);
      // Special values such as not_a_date_time are no points in time, so they count as unparsed
      // instead of being ordered.
      if (a.is_special() || b.is_special()) return 3;
      return a == b ? 0 : (b < a ? 2 : 1);
    } catch (const std::exception&) {
      return 3;
    }
  };
  LogCapture log;
  for (const std::string& first : texts) {
    // Pairing the 18 texts with all 18 gives 324 comparisons, among them each text with itself: 0
    // if it parses, 3 if not.
    for (const std::string& second : texts) {
      EXPECT_EQ(reference(first, second), Pelkor_FileUtility::FileDateCompare(first, second))
          << first << " | " << second;
    }
  }
}

class DatesTest : public FileUtilsTest {};

// A date text is the time library's simple string of the second, up to the years the file
// system keeps.
TEST_F(DatesTest, DateTextsAreTheTimeLibrarysSimpleStrings) {
  Write("f", "x");
  std::u16string wide;
  // SetLastWriteTime takes the path in UTF-16, so it is converted once and used for all the times.
  ASSERT_TRUE(varen_os::Utf8ToUtf16(N("f"), wide));
  // Many values sit at edges: 951782400 and 951868799 are the first and last second of
  // 2000-Feb-29, 1546300799 is the last of 2018, 2147483647 the largest signed 32-bit value and
  // 13569465599 the last second of 2399.
  const std::time_t times[] = {0,          59,         951782400,  951868799, 1534842307,
                               1546300799, 2147483647, 4102444800, 13569465599};
  for (std::time_t t : times) {
    ASSERT_EQ(0, varen_os::SetLastWriteTime(wide, t));
    std::string text;
    ASSERT_EQ(0, Pelkor_FileUtility::GetLastModifiedDate(L("f"), text));
    EXPECT_EQ(boost::posix_time::to_simple_string(boost::posix_time::from_time_t(t)), text) << t;
  }
}

TEST_F(DatesTest, DateTextsAreUtcUnderAnotherTimeZone) {
  EastOfUtc zone;
  Write("prefs.xml", "x", Local(2018, 8, 21, 12, 0, 0));
  MakeDir("folder");
  std::u16string folder;
  ASSERT_TRUE(varen_os::Utf8ToUtf16(N("folder"), folder));
  ASSERT_EQ(0, varen_os::SetLastWriteTime(folder, Local(2018, 1, 2, 0, 30, 5)));

  std::string text;
  ASSERT_EQ(0, Pelkor_FileUtility::GetFileLastModifiedDate(L("prefs.xml"), text));
  EXPECT_EQ("2018-Aug-21 11:00:00", text);
  ASSERT_EQ(0, Pelkor_FileUtility::GetFolderLastModifiedDate(L("folder"), text));
  EXPECT_EQ("2018-Jan-01 23:30:05", text);  // across the date line of UTC

  // Read before the call, so the date returned should not be earlier; two seconds of slack allow
  // for a slow run.
  const std::time_t before = time(nullptr);
  const std::string now = Pelkor_FileUtility::GetCurrentDate();
  const boost::posix_time::ptime parsed = boost::posix_time::time_from_string(now);
  const boost::posix_time::ptime utcBefore = boost::posix_time::from_time_t(before);
  EXPECT_LE((parsed - utcBefore).total_seconds(), 2) << now;
  EXPECT_GE((parsed - utcBefore).total_seconds(), 0) << now;
  EXPECT_EQ(std::string::npos, now.find('.'));  // whole seconds
}

TEST_F(DatesTest, EachVariantAnswersOnlyForItsKind) {
  Write("f", "x", 1534842307);
  MakeDir("d");
  ASSERT_EQ(0, mkfifo(N("fifo").c_str(), 0600));
  struct Case {
    std::string path;
    int file, folder, any;
  } cases[] = {
      {L("f"), 0, -2, 0},
      {L("d"), -2, 0, 0},
      {L("fifo"), -2, -2, -2},  // exists, but has no date of either kind
      {L("missing"), -2, -2, -3},
      {L(std::string(1100, 'x')), -3, -3, -3},  // does not convert
  };
  // -2 means that the path is not of the kind asked for, and the two specific calls give it for a
  // missing path too; only GetLastModifiedDate tells that apart with -3.
  for (const Case& c : cases) {
    // The marker is put back before each call, since a success overwrites it and would hide
    // whether the next call touched the output.
    std::string out = "untouched";
    EXPECT_EQ(c.file, Pelkor_FileUtility::GetFileLastModifiedDate(c.path, out)) << c.path;
    EXPECT_EQ(c.file == 0 ? "2018-Aug-21 09:05:07" : "untouched", out);
    out = "untouched";
    EXPECT_EQ(c.folder, Pelkor_FileUtility::GetFolderLastModifiedDate(c.path, out)) << c.path;
    EXPECT_EQ(c.folder != 0, out == "untouched");
    out = "untouched";
    bool folder = false;
    EXPECT_EQ(c.any, Pelkor_FileUtility::GetLastModifiedDate(c.path, out, &folder)) << c.path;
    EXPECT_EQ(c.any != 0, out == "untouched");
    // The flag starts out false and may turn true only for d, the one case where both statuses are
    // 0.
    EXPECT_EQ(c.any == 0 && c.folder == 0, folder) << c.path;
  }
}

// One status read decides: a file gone when it is read counts as missing, whatever it was
// before, and the output stays as it was.
TEST_F(DatesTest, GetLastModifiedDateGoesByOneStatusRead) {
  Write("f", "x");
  std::string out = "untouched";
  // f is really there. With a count of 1, a second status read in the same call would succeed and
  // give a date, so the -3 shows that the first one decides.
  varen_os::InjectFault(varen_os::Fault::Status, 1, ENOENT);
  EXPECT_EQ(-3, Pelkor_FileUtility::GetLastModifiedDate(L("f"), out));
  EXPECT_EQ("untouched", out);
  // The fault is spent, so the same call now reads the real status.
  EXPECT_EQ(0, Pelkor_FileUtility::GetLastModifiedDate(L("f"), out));
  EXPECT_NE("untouched", out);
}

}  // namespace
