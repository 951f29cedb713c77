/*
 * Checks the foundation helpers: version keys, Base64, the path validators, the mapping of error
 * codes and the reading of registry settings. The first three are plain tables of text and
 * expected result. The error mapping and the registry cases point PELKOR_REGISTRY_ROOT at a temp
 * folder of their own and write settings there before the code under test reads them. The error
 * mapping also starts the process-wide logger, reads its lines back from the folder under TMPDIR
 * and destroys it at the end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "PelkorHelper.h"
#include "Pelkor_Error.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "TestSupport.h"
#include "pelkor_os/Os.h"

using varen_pelkor::Base64Encode;
using varen_pelkor::PelkorHelper;

// Dashes split the text into parts, empty ones being dropped. The first part is cut at its first
// dot, and a second is appended whole: "13.0-1.5" gives "13" and "1.5", hence "13-1.5". With three
// parts, as in "13.0-a-b", only the first survives.
TEST(VersionKey, NormalizesVersions) {
  struct Case {
    const char* version;
    const char* key;
  } cases[] = {
      {"19.0", "19"},       {"20.0.1", "20"},   {"13.0-2", "13-2"}, {"13.0-1.5", "13-1.5"},
      {"1.5 beta-2", "1-2"}, {"13.0-a-b", "13"}, {"-7", "7"},       {"x19", "x19"},
      {"19.1", "19"},       {"", ""},           {"-", ""},          {"---", ""},
      {"--5--", "5"},       {" 7.1", "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key, PelkorHelper::NormalizeAppVersion(c.version)) << "version '" << c.version << "'";
  }
}

// True means exactly two parts. The major part is written in every case, uncut ("13.0", not "13"),
// and even on false; the minor part is written only on true, so a caller must not read it
// otherwise.
TEST(VersionKey, SplitsIntoComponents) {
  std::string major = "untouched";
  std::string minor = "untouched";
  EXPECT_TRUE(PelkorHelper::GetAppversionComponents("13.0-2", major, minor));
  EXPECT_EQ("13.0", major);
  EXPECT_EQ("2", minor);

  minor = "untouched";
  EXPECT_FALSE(PelkorHelper::GetAppversionComponents("19.0", major, minor));
  EXPECT_EQ("19.0", major);
  EXPECT_EQ("untouched", minor);

  EXPECT_FALSE(PelkorHelper::GetAppversionComponents("1-2-3", major, minor));
  EXPECT_EQ("1", major);
  EXPECT_FALSE(PelkorHelper::GetAppversionComponents("--5--", major, minor));
  EXPECT_EQ("5", major);
  EXPECT_FALSE(PelkorHelper::GetAppversionComponents("", major, minor));
  EXPECT_EQ("", major);
}

TEST(Base64, MatchesRfc4648Vectors) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, Base64Encode(c.in)) << c.in;
  }
  // The length 2 keeps the leading zero byte. The bits 00000000 11111111 regroup as 0, 15 and 60,
  // which are A, P and 8, plus one pad; a sign-extended 0xFF would spoil this.
  EXPECT_EQ("AP8=", Base64Encode(std::string("\0\xff", 2)));
}

// The rule is applied part by part, not to where the path ends up: "a/../b" would stay inside the
// root and is still refused. Dots within a name, as in "a..b", are fine. "C:x" has no separator
// but names a drive.
TEST(PathValidator, RelativePaths) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"a.txt", true},          {"dir\\a.txt", true},     {"dir/a.txt", true},
      {"a..b\\c", true},        {"..", false},            {"a\\..\\..\\b", false},
      {"a/../b", false},        {".\\a", false},          {"a\\\\b", false},
      {"a\\", false},           {"\\a", false},           {"/etc/passwd", false},
      {"C:\\x", false},         {"C:x", false},           {"\\\\server\\share", false},
      {"\\\\?\\C:\\x", false},  {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.safe, PelkorHelper::IsSafeRelativePath(c.path)) << c.path;
  }
  // The second argument admits the empty path, which the table above refuses by default.
  EXPECT_TRUE(PelkorHelper::IsSafeRelativePath("", true));
}

TEST(PathValidator, ComponentsAndRoots) {
  EXPECT_TRUE(PelkorHelper::IsSafeComponent("BRMX"));
  EXPECT_TRUE(PelkorHelper::IsSafeComponent("19-2"));
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "C:"}) {
    EXPECT_FALSE(PelkorHelper::IsSafeComponent(bad)) << bad;
  }
  EXPECT_TRUE(PelkorHelper::IsUnderRoot("C:\\Root", "c:\\root\\a.txt"));
  EXPECT_TRUE(PelkorHelper::IsUnderRoot("C:\\Root\\", "\\\\?\\C:\\Root\\a\\b"));
  EXPECT_TRUE(PelkorHelper::IsUnderRoot("/home/u/prefs", "/home/u/prefs\\a"));
  EXPECT_FALSE(PelkorHelper::IsUnderRoot("C:\\Root", "C:\\Root"));
  // Shares all the root's characters, but the next one is "S" and no separator, so a bare text
  // comparison would wrongly accept it.
  EXPECT_FALSE(PelkorHelper::IsUnderRoot("C:\\Root", "C:\\RootSibling\\a"));
}

// The manager's mapping of the file utilities' codes; an unknown code is logged as the
// manager's own line.
TEST(ErrorMapping, MapsFileUtilityCodes) {
  using varen_pelkor::Pelkor_Manager;
  pelkor_test::TempDir tmp;
  pelkor_test::ScopedEnv tmpEnv("TMPDIR", tmp.path());
  pelkor_test::ScopedEnv regEnv("PELKOR_REGISTRY_ROOT", tmp / "registry");
  ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "LogLevel",
                                       varen_os::RegType::Sz, "2"));
  varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");

  EXPECT_EQ(0, Pelkor_Manager::FileUtilsErrorToPelkorError(0));
  for (int code = -1; code >= -10; --code) {
    EXPECT_EQ(-100 + code, Pelkor_Manager::FileUtilsErrorToPelkorError(code));
  }
  EXPECT_EQ(-107, Pelkor_Manager::FileUtilsErrorToPelkorError(-7));
  // Codes outside 0 to -10 share -101 with the known code -1, so only the log line tells them
  // apart.
  EXPECT_EQ(-101, Pelkor_Manager::FileUtilsErrorToPelkorError(-11));
  EXPECT_EQ(-101, Pelkor_Manager::FileUtilsErrorToPelkorError(5));

  std::vector<std::string> unknown;
  for (const std::string& line : pelkor_test::LogLines(tmp / "Pelkor")) {
    if (line.find("Unknown error code") != std::string::npos) {
      // Keeps the text before the second colon and the text from the bracket that opens the level,
      // dropping what lies between, so the comparison does not depend on that middle part.
      unknown.push_back(line.substr(0, line.find(':', line.find(':') + 1)) + " " +
                        line.substr(line.find("] [") + 2));
    }
  }
  varen_pelkor::Pelkor_Logger::DestroyInstance();
  EXPECT_EQ((std::vector<std::string>{
                "[Pelkor_Manager.cpp:FileUtilsErrorToPelkorError [Error] Unknown error code -11!",
                "[Pelkor_Manager.cpp:FileUtilsErrorToPelkorError [Error] Unknown error code 5!"}),
            unknown);
}

class RegistrySettings : public ::testing::Test {
 protected:
  // Must stay above env_: members are initialized in declaration order, and env_ takes its value
  // from root_.path().
  pelkor_test::TempDir root_;
  pelkor_test::ScopedEnv env_{"PELKOR_REGISTRY_ROOT", root_.path()};

  void Set(const std::string& name, varen_os::RegType type, const std::string& data) {
    ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, name, type, data));
  }
};

// Reading stops at the first character that is no digit, so "4abc" is 4 and "abc" is 0 without an
// error. Numbers too large for an int are clamped to its limits.
TEST_F(RegistrySettings, ReadsIntegersLikeTheDecimalConversion) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"4", 4},   {"04", 4},   {"4abc", 4},         {"abc", 0},        {" -3", -3},
               {"+2", 2}, {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN}};
  for (const Case& c : cases) {
    Set("LogLevel", varen_os::RegType::Sz, c.text);
    int value = 77;
    EXPECT_EQ(0, varen_pelkor::ReadRegistryInt(varen_pelkor::kRegistryKey, "LogLevel", value));
    EXPECT_EQ(c.value, value) << c.text;
  }
}

// A missing key or value returns -9, but a value of another type or an empty text returns 0 and
// still leaves the variable alone. A caller therefore has to set its default beforehand and cannot
// rely on the return code.
TEST_F(RegistrySettings, MissingOrUntypedValuesLeaveTheDefault) {
  int value = 77;
  EXPECT_EQ(-9, varen_pelkor::ReadRegistryInt(varen_pelkor::kRegistryKey, "LogLevel", value));
  EXPECT_EQ(77, value);

  // Creates the key, so the next read fails for the missing value and no longer for the key.
  Set("Other", varen_os::RegType::Sz, "1");
  EXPECT_EQ(-9, varen_pelkor::ReadRegistryInt(varen_pelkor::kRegistryKey, "LogLevel", value));

  Set("LogLevel", varen_os::RegType::Dword, "4");
  EXPECT_EQ(0, varen_pelkor::ReadRegistryInt(varen_pelkor::kRegistryKey, "LogLevel", value));
  EXPECT_EQ(77, value);

  Set("LogLevel", varen_os::RegType::Sz, "");
  EXPECT_EQ(0, varen_pelkor::ReadRegistryInt(varen_pelkor::kRegistryKey, "LogLevel", value));
  EXPECT_EQ(77, value);
}

// A missing setting, a number outside the range (4, -1) and text without digits all give 0.
TEST_F(RegistrySettings, IdentityEnvironment) {
  EXPECT_EQ(0, varen_pelkor::GetZIDEnvironment());
  struct Case {
    const char* text;
    int env;
  } cases[] = {{"3", 3}, {"0", 0}, {"2", 2}, {"4", 0}, {"-1", 0}, {"x", 0}};
  for (const Case& c : cases) {
    Set("ZIDEnvironment", varen_os::RegType::Sz, c.text);
    EXPECT_EQ(c.env, varen_pelkor::GetZIDEnvironment()) << c.text;
  }
}
