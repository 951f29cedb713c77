#include <pwd.h>
#include <unistd.h>

#include "OsTestUtil.h"

namespace {

TEST(Environment, TempFolderIsTmpdirWithoutTrailingSeparatorElseTmp) {
  struct Case {
    const char* tmpdir;  // null: unset
    std::string expected;
  } cases[] = {
      {"/var/tmp/x/", "/var/tmp/x"}, {"/var/tmp/x//", "/var/tmp/x"}, {"/var/tmp/x", "/var/tmp/x"},
      {"", "/tmp"},                  {nullptr, "/tmp"},              {"/", "/"},
  };
  for (const Case& c : cases) {
    pelkor_test::ScopedEnv keep("TMPDIR", "");
    if (c.tmpdir == nullptr) {
      ASSERT_EQ(0, varen_os::UnsetEnv("TMPDIR"));
    } else {
      ASSERT_EQ(0, varen_os::SetEnv("TMPDIR", c.tmpdir));
    }
    EXPECT_EQ(c.expected, varen_os::TempFolder()) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(Environment, ProfileFolderIsHomeElseTheUserDatabase) {
  pelkor_test::ScopedEnv home("HOME", "/somewhere/else");
  EXPECT_EQ("/somewhere/else", varen_os::ProfileFolderFromSystem());
  ASSERT_EQ(0, varen_os::UnsetEnv("HOME"));
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(nullptr, pw);
  EXPECT_EQ(pw->pw_dir, varen_os::ProfileFolderFromSystem());
}

TEST(Environment, GetSetAndUnset) {
  pelkor_test::ScopedEnv keep("PELKOR_OS_TEST_VAR", "");
  std::string value = "untouched";
  ASSERT_EQ(0, varen_os::UnsetEnv("PELKOR_OS_TEST_VAR"));
  EXPECT_FALSE(varen_os::GetEnv("PELKOR_OS_TEST_VAR", value));
  EXPECT_EQ("untouched", value);
  ASSERT_EQ(0, varen_os::SetEnv("PELKOR_OS_TEST_VAR", ""));
  EXPECT_TRUE(varen_os::GetEnv("PELKOR_OS_TEST_VAR", value));  // set, though empty
  EXPECT_EQ("", value);
  EXPECT_NE(0, varen_os::SetEnv("BAD=NAME", "x"));
}

}  // namespace
