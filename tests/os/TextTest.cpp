#include <gtest/gtest.h>

#include "pelkor_os/Os.h"

namespace {

TEST(ToNative, MapsTheWindowsFormToOnePosixPath) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\\\\?\\/home/u\\prefs\\a.xml", "/home/u/prefs/a.xml"},  // host root + "\"-joined parts
      {"/home/u/prefs", "/home/u/prefs"},
      {"\\\\?\\C:\\x", "C:/x"},
      {"a\\\\b\\", "a//b/"},
      {"x\\\\?\\y", "x//?/y"},  // the prefix counts only in front
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, varen_os::ToNative(c.in)) << c.in;
  EXPECT_EQ("/a/b", varen_os::ToNative(u"\\\\?\\/a\\b"));
  EXPECT_EQ("a\\b", varen_os::FromNative("a/b"));
}

TEST(ToNative, APathThatCannotNameAFileBecomesEmpty) {
  EXPECT_EQ("", varen_os::ToNative(std::string("/tmp/a\0b", 8)));
  EXPECT_EQ("", varen_os::ToNative(std::u16string(u"/tmp/\xD800x")));  // lone surrogate
}

TEST(IsAbsoluteNativePath, OnlyARootedPathOfThisSystemIsOne) {
  struct Case {
    std::string path;
    bool absolute;
  } cases[] = {
      {"/home/u/cloud", true},
      {"\\home\\u\\cloud", true},  // the library's spelling of /home/u/cloud
      {"/", true},
      {"C:\\Windows", false},
      {"C:/Windows", false},
      {"C:", false},
      {"\\\\server\\share", false},
      {"//server/share", false},
      {"\\\\?\\C:\\x", false},
      {"\\\\?\\/home/u", false},
      {"home/u", false},
      {"./u", false},
      {"", false},
      {std::string("/home\0/x", 9), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.absolute, varen_os::IsAbsoluteNativePath(c.path)) << c.path;
  }
}

TEST(Utf8ToUtf16, CountsUtf16Units) {
  std::u16string out;
  ASSERT_TRUE(varen_os::Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", out));  // a é € 😀
  EXPECT_EQ(u"a\u00E9\u20AC\U0001F600", out);
  EXPECT_EQ(5u, out.size());  // the emoji is a surrogate pair

  std::string back;
  ASSERT_TRUE(varen_os::Utf16ToUtf8(out, back));
  EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", back);
}

TEST(Utf8ToUtf16, BoundsTheResultInUnits) {
  std::u16string out;
  EXPECT_TRUE(varen_os::Utf8ToUtf16(std::string(4, 'x'), out, 4));
  EXPECT_FALSE(varen_os::Utf8ToUtf16(std::string(5, 'x'), out, 4));
  EXPECT_TRUE(out.empty());
  // Three units left but the last character needs two more: it does not fit.
  EXPECT_FALSE(varen_os::Utf8ToUtf16("abc\xF0\x9F\x98\x80", out, 4));
  EXPECT_TRUE(varen_os::Utf8ToUtf16("ab\xF0\x9F\x98\x80", out, 4));
}

TEST(Utf8ToUtf16, RefusesWhatIsNotUtf8) {
  const char* bad[] = {
      "\xC0\x80",          // overlong zero
      "\xE0\x80\xAF",      // overlong "/"
      "\xED\xA0\x80",      // a surrogate encoded
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\x80",              // a lone continuation byte
      "\xC3",              // cut short
      "\xE2\x82",          // cut short
      "\xFF",
  };
  for (const char* b : bad) {
    std::u16string out = u"keep";
    EXPECT_FALSE(varen_os::Utf8ToUtf16(std::string("a") + b, out)) << b;
    EXPECT_TRUE(out.empty());
  }
}

TEST(Utf16ToUtf8, RefusesLoneSurrogatesAndLeavesTheOutput) {
  for (std::u16string in : {std::u16string(u"a\xD800"), std::u16string(u"\xDC00" u"b"),
                            std::u16string(u"\xD800" u"b")}) {
    std::string out = "keep";
    EXPECT_FALSE(varen_os::Utf16ToUtf8(in, out));
    EXPECT_EQ("keep", out);
  }
}

TEST(NormalizeLexically, FoldsDotsAsTheTargetOsDoes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // a POSIX install folder with the identity library's Windows-form relative path
      {"/opt/kevo/bin/app\\..\\..\\..\\Common Files\\Z.dll", "\\opt\\Common Files\\Z.dll"},
      {"C:\\a\\b\\..\\.\\c", "C:\\a\\c"},
      {"C:\\..\\x", "C:\\x"},     // nothing above the root
      {"\\..\\..\\x", "\\x"},
      {"a\\..\\..\\b", "..\\b"},  // a relative path keeps what it cannot fold
      {"a\\b\\", "a\\b\\"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"a\\\\b", "a\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, varen_os::NormalizeLexically(c.in)) << c.in;
}

}  // namespace
