/*
 * Checks the text and path helpers of Pelkor_FileUtility in two groups. The first group runs
 * tables of inputs and expected results and needs no files. The second, on StatusTest, builds real
 * files, folders, links and a FIFO in the fixture's scratch folder and then asks about them: L
 * gives the path handed to the code under test, N the one for direct host calls. Many outputs
 * start with a marker such as "stale" or "kept", which tells a call that clears its output from
 * one that leaves it. The limit of 1023 units in the first case returns in the last, where a path
 * too long to convert reads as missing.
 */
#include "FileUtilsTestUtil.h"

using fileutils_test::FileUtilsTest;
using varen_pelkor::Pelkor_FileUtility;

namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The limit counts UTF-16 units, not bytes or characters: 1021 letters plus an emoji make 1021 + 2
// = 1023 and pass, 1022 plus an emoji make 1024 and fail. A refused text must also leave the
// output empty.
TEST(Utf8ToWide, ConvertsAtMost1023Utf16Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units
  const std::string euro = "\xE2\x82\xAC";        // one unit, three bytes
  struct Case {
    std::string text;
    bool ok;
    size_t units;
  } cases[] = {
      {std::string(1023, 'a'), true, 1023},
      {std::string(1024, 'a'), false, 0},
      {std::string(1021, 'a') + emoji, true, 1023},
      {std::string(1022, 'a') + emoji, false, 0},  // the pair would be units 1023 and 1024
      {Repeat(euro, 1023), true, 1023},           // 3069 bytes, still 1023 units
      {Repeat(euro, 1024), false, 0},
      {"", true, 0},
  };
  for (const Case& c : cases) {
    // Five units long, a size no row expects, so an output left untouched fails the size check in
    // every row.
    std::u16string out = u"stale";
    EXPECT_EQ(c.ok, Pelkor_FileUtility::Utf8ToWide(c.text, out)) << c.text.size();
    EXPECT_EQ(c.units, out.size()) << c.text.size();
  }
}

// The explicit length 16 covers 11 characters, the zero byte and the four after it. Without it the
// string would end at the zero and hold only the plain, convertible path.
TEST(Utf8ToWide, RefusesBrokenTextAndZeroBytes) {
  std::u16string out = u"stale";
  EXPECT_FALSE(Pelkor_FileUtility::Utf8ToWide("C:\\a\xFF", out));
  EXPECT_TRUE(out.empty());
  // "/etc/passwd" followed by more would name another file at the system call.
  EXPECT_FALSE(Pelkor_FileUtility::Utf8ToWide(std::string("/etc/passwd\0.xml", 16), out));
  EXPECT_TRUE(out.empty());
}

// The contract on failure is the reverse of Utf8ToWide's: the old output stays. 0xD800 is the
// first half of a surrogate pair with no second half, so it has no UTF-8 form. An empty text is no
// failure and does overwrite the output.
TEST(WideToUtf8, NullAndBrokenInputLeaveTheOutput) {
  std::string out = "kept";
  EXPECT_FALSE(Pelkor_FileUtility::WideToUtf8(static_cast<const char16_t*>(nullptr), out));
  EXPECT_EQ("kept", out);
  EXPECT_FALSE(Pelkor_FileUtility::WideToUtf8(std::u16string(u"a\xD800"), out));
  EXPECT_EQ("kept", out);
  ASSERT_TRUE(Pelkor_FileUtility::WideToUtf8(u"caf\u00E9 \U0001F600", out));
  EXPECT_EQ("caf\xC3\xA9 \xF0\x9F\x98\x80", out);
  ASSERT_TRUE(Pelkor_FileUtility::WideToUtf8(std::u16string(), out));
  EXPECT_EQ("", out);
}

// The length is taken in bytes of UTF-8 and the prefix is added only above 250. A path that
// already carries it comes back unchanged, even a short one. The call reports success for each
// row, the empty path included.
TEST(LongPaths, ThePrefixComesAbove250Bytes) {
  const std::string prefix = "\\\\?\\";
  const std::string e = "\xC3\xA9";  // two bytes
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string(250, 'a'), std::string(250, 'a')},
      {std::string(251, 'a'), prefix + std::string(251, 'a')},
      {Repeat(e, 125), Repeat(e, 125)},           // 250 bytes
      {Repeat(e, 126), prefix + Repeat(e, 126)},  // 126 characters but 252 bytes
      {prefix + std::string(300, 'a'), prefix + std::string(300, 'a')},  // never twice
      {prefix + "C:\\x", prefix + "C:\\x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_TRUE(Pelkor_FileUtility::GetSpecialLongFilePath(c.in, out));
    EXPECT_EQ(c.out, out) << c.in.size();
  }
}

TEST(LongPaths, ConvertUncStripsOnlyTheLeadingPrefix) {
  std::string out = "kept";
  EXPECT_TRUE(Pelkor_FileUtility::convertUNCtoNormalPath("\\\\?\\C:\\x", out));
  EXPECT_EQ("C:\\x", out);
  // Reset because the call above overwrote it; the two refused paths below must leave it alone.
  // The second of them holds the prefix characters, but only from its third character on.
  out = "kept";
  EXPECT_FALSE(Pelkor_FileUtility::convertUNCtoNormalPath("C:\\x", out));
  EXPECT_FALSE(Pelkor_FileUtility::convertUNCtoNormalPath("C:\\\\?\\x", out));
  EXPECT_EQ("kept", out);
}

// The long-path prefix is dropped from the text before comparing, so a text that is nothing but
// the prefix does not begin with "C:". An empty prefix matches, and a text shorter than the prefix
// does not.
TEST(BeginWith, IgnoresCaseAndTheLongPathPrefix) {
  struct Case {
    std::string text, prefix;
    bool expected;
  } cases[] = {
      {"C:\\Users\\A\\file", "c:\\users\\a", true},
      {"\\\\?\\C:\\Users\\A\\file", "C:\\Users", true},
      {"D:\\x", "C:\\", false},
      {"C:\\x", "", true},
      {"C:", "C:\\x", false},
      {"\\\\?\\", "C:", false},
      {"/home/u/Prefs/a", "/HOME/U/prefs", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Pelkor_FileUtility::BeginWith(c.text, c.prefix)) << c.text << " | " << c.prefix;
  }
}

// Only a backslash counts as a separator already present, so "/tmp/" still gains one, and an empty
// path becomes a lone backslash.
TEST(AddTrailingSeparator, AddsOneBackslashWhenMissing) {
  EXPECT_EQ("C:\\a\\", Pelkor_FileUtility::AddTrailingSeparator("C:\\a"));
  EXPECT_EQ("C:\\a\\", Pelkor_FileUtility::AddTrailingSeparator("C:\\a\\"));
  EXPECT_EQ("\\", Pelkor_FileUtility::AddTrailingSeparator(""));
  EXPECT_EQ("/tmp/\\", Pelkor_FileUtility::AddTrailingSeparator("/tmp/"));
}

// The extension starts at the last dot of the final name: the dot in folder "b.c" is ignored,
// "a.tar.gz" gives "a.tar" and ".gz", and ".settings" is all extension with an empty base. The dot
// stays with the extension and the closing separator with the folder, so joining the four parts
// gives the path back, up to a zero unit if it holds one.
TEST(SplitPath, DriveFolderBaseNameAndExtension) {
  struct Case {
    std::u16string path, drive, folder, base, ext;
  } cases[] = {
      {u"C:\\a\\b.c\\d.txt", u"C:", u"\\a\\b.c\\", u"d", u".txt"},
      {u"C:\\a\\b.c\\d", u"C:", u"\\a\\b.c\\", u"d", u""},
      {u"/home/u\\prefs\\a.tar.gz", u"", u"/home/u\\prefs\\", u"a.tar", u".gz"},
      {u"cfg\\.settings", u"", u"cfg\\", u"", u".settings"},
      {u"into\\", u"", u"into\\", u"", u""},
      {u"name", u"", u"", u"name", u""},
      {u"C:", u"C:", u"", u"", u""},
      {u"", u"", u"", u"", u""},
      {std::u16string(u"a\\b.x\0\\c.y", 10), u"", u"a\\", u"b", u".x"},  // ends at the zero
  };
  for (const Case& c : cases) {
    // Each part must be written even when it is empty, or the question mark would remain.
    std::u16string drive = u"?", folder = u"?", base = u"?", ext = u"?";
    Pelkor_FileUtility::SplitPath(c.path, drive, folder, base, ext);
    EXPECT_EQ(c.drive, drive);
    EXPECT_EQ(c.folder, folder);
    EXPECT_EQ(c.base, base);
    EXPECT_EQ(c.ext, ext);
    EXPECT_EQ(c.base + c.ext, Pelkor_FileUtility::GetFileName(c.path));
  }
}

TEST(GetUserHomeFolder, UserProfileElseHome) {
  pelkor_test::ScopedEnv home("HOME", "/home/from-home");
  {
    pelkor_test::ScopedEnv profile("USERPROFILE", "/home/from-profile");
    EXPECT_EQ("/home/from-profile", Pelkor_FileUtility::GetUserHomeFolder());
  }
  {
    // An empty USERPROFILE counts as missing, so HOME is used here just as it is once the variable
    // is removed below.
    pelkor_test::ScopedEnv profile("USERPROFILE", "");
    EXPECT_EQ("/home/from-home", Pelkor_FileUtility::GetUserHomeFolder());
    ASSERT_EQ(0, varen_os::UnsetEnv("USERPROFILE"));
    EXPECT_EQ("/home/from-home", Pelkor_FileUtility::GetUserHomeFolder());
  }
}

// Adds nothing to the fixture but a suite name; each case gets a fresh scratch folder.
class StatusTest : public FileUtilsTest {};

TEST_F(StatusTest, ExistsIsDirectoryIsFile) {
  Write("f.xml", "x");
  MakeDir("d");
  // A FIFO exists but is neither a folder nor a regular file, so IsFile cannot be answered as
  // "exists and is no folder". The link to the folder is followed and counts as a folder.
  ASSERT_EQ(0, mkfifo(N("fifo").c_str(), 0600));
  ASSERT_EQ(0, symlink(N("d").c_str(), N("link").c_str()));
  struct Case {
    std::string path;
    bool exists, isDirectory, isFile;
  } cases[] = {
      {L("f.xml"), true, false, true},     {L("d"), true, true, false},
      {L("d\\"), true, true, false},       {L("fifo"), true, false, false},
      {L("link"), true, true, false},      {L("missing"), false, false, false},
      {"\\\\?\\" + L("f.xml"), true, false, true},
      {L("f.xml\\x"), false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exists, Pelkor_FileUtility::Exists(c.path)) << c.path;
    EXPECT_EQ(c.isDirectory, Pelkor_FileUtility::IsDirectory(c.path)) << c.path;
    EXPECT_EQ(c.isFile, Pelkor_FileUtility::IsFile(c.path)) << c.path;
  }
  // A status call that fails with EACCES leaves the answer unknown and must throw; only a path
  // that is not there, such as one leading through the regular file f.xml, gives false.
  varen_os::InjectFault(varen_os::Fault::Status, 1, EACCES);
  EXPECT_THROW(Pelkor_FileUtility::Exists(L("f.xml")), boost::filesystem::filesystem_error);
}

// What lies in a cloud folder is read only when no link lies on the way to it: the root (the
// cloud folder) and what is above it are the host's own and do not count.
TEST_F(StatusTest, ALinkBelowARoot) {
  Write("outside\\secret.txt", "x");
  MakeDir("cloud\\store");
  Write("cloud\\store\\plain.txt", "x");
  ASSERT_EQ(0, symlink(N("outside\\secret.txt").c_str(), N("cloud\\store\\file-link").c_str()));
  ASSERT_EQ(0, symlink(N("outside").c_str(), N("cloud\\store\\folder-link").c_str()));
  // The target is never created. Following this link would find nothing, so the expected true
  // depends on examining the link itself.
  ASSERT_EQ(0, symlink(N("gone").c_str(), N("cloud\\store\\dangling").c_str()));
  ASSERT_EQ(0, symlink(N("cloud").c_str(), N("linked-cloud").c_str()));
  Write("cloud2\\x", "x");
  // A root with a closing separator and a path with the long-path prefix name the same places as
  // their plain forms, so the fifth row must agree with the second.
  struct Case {
    std::string root, path;
    bool link;
  } cases[] = {
      {L("cloud"), L("cloud\\store\\plain.txt"), false},
      {L("cloud"), L("cloud\\store\\file-link"), true},
      {L("cloud"), L("cloud\\store\\dangling"), true},
      {L("cloud"), L("cloud\\store\\folder-link\\secret.txt"), true},  // a folder on the way
      {L("cloud") + "\\", "\\\\?\\" + L("cloud\\store\\file-link"), true},
      {L("linked-cloud"), L("linked-cloud\\store\\plain.txt"), false},  // the root itself
      {L("cloud"), L("cloud"), false},
      {L("cloud"), L("cloud2\\x"), false},  // not below it
      {L("cloud"), L("outside\\secret.txt"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.link, Pelkor_FileUtility::HasSymbolicLinkBelow(c.root, c.path)) << c.path;
  }
  EXPECT_TRUE(Pelkor_FileUtility::IsSymbolicLink(L("cloud\\store\\dangling")));
  EXPECT_FALSE(Pelkor_FileUtility::IsSymbolicLink(L("cloud\\store\\plain.txt")));
}

// A path of 1024 UTF-16 units does not convert, so it does not exist even when it does.
TEST_F(StatusTest, APathBeyond1023UnitsIsNotThere) {
  std::string folder;
  for (int i = 0; i < 4; ++i) folder += std::string(200, 'd') + "\\";
  MakeDir(folder);
  ASSERT_LT(L(folder).size() + 2, 1023u) << "the temp folder's path is too long for this case";
  // Pads the whole path to exactly 1023 units. With a temp path of 15 characters, L(folder) is 15
  // + 1 + 4 * 201 = 820, so names of 203 and 204 letters give paths of 1023 and 1024. The bound of
  // 250 keeps both names within the usual 255-byte limit for one name.
  const size_t rest = 1023 - L(folder).size();
  ASSERT_LT(rest, 250u);
  Write(folder + std::string(rest, 'f'), "x");
  Write(folder + std::string(rest + 1, 'f'), "x");
  EXPECT_TRUE(Pelkor_FileUtility::Exists(L(folder + std::string(rest, 'f'))));
  EXPECT_FALSE(Pelkor_FileUtility::Exists(L(folder + std::string(rest + 1, 'f'))));
  EXPECT_FALSE(Pelkor_FileUtility::IsFile(L(folder + std::string(rest + 1, 'f'))));
}

}  // namespace
