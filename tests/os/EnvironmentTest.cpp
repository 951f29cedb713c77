#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "OsTestUtil.h"

namespace {

TEST(Environment, TempFolderIsTmpdirWithoutTrailingSeparatorElseTheUsersOwnUnderTmp) {
  const std::string own = "/tmp/pelkor-" + std::to_string(getuid());
  struct Case {
    const char* tmpdir;  // null: unset
    std::string expected;
  } cases[] = {
      {"/var/tmp/x/", "/var/tmp/x"}, {"/var/tmp/x//", "/var/tmp/x"}, {"/var/tmp/x", "/var/tmp/x"},
      {"", own},                     {nullptr, own},                 {"/", "/"},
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
  struct stat st;
  ASSERT_EQ(0, lstat(own.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(getuid(), st.st_uid);
  EXPECT_EQ(0700u, st.st_mode & 07777);
}

// The folder under a shared base is used only when it is the user's own, private and real.
TEST(Environment, PrivateTempFolderIsMadeOrCheckedUnderItsBase) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::string& base, const std::string& folder)> prepare;
    bool usable;
    unsigned mode;  // of a usable folder afterwards
    bool needsRoot;
  } cases[] = {
      {"missing: made", [](const std::string&, const std::string&) {}, true, 0700, false},
      {"ours, private",
       [](const std::string&, const std::string& f) { EXPECT_EQ(0, mkdir(f.c_str(), 0700)); },
       true, 0700, false},
      {"ours, open to others: closed",
       [](const std::string&, const std::string& f) {
         EXPECT_EQ(0, mkdir(f.c_str(), 0700));
         EXPECT_EQ(0, chmod(f.c_str(), 0777));
       },
       true, 0700, false},
      {"a link to a folder of ours",
       [](const std::string& b, const std::string& f) {
         EXPECT_EQ(0, mkdir((b + "/elsewhere").c_str(), 0700));
         EXPECT_EQ(0, symlink((b + "/elsewhere").c_str(), f.c_str()));
       },
       false, 0, false},
      {"a file", [](const std::string&, const std::string& f) { pelkor_test::WriteFile(f, "x"); },
       false, 0, false},
      {"creation fails",
       [](const std::string&, const std::string&) {
         varen_os::InjectFault(varen_os::Fault::CreateDirectory, 1, EACCES);
       },
       false, 0, false},
      {"another user's",
       [](const std::string&, const std::string& f) {
         EXPECT_EQ(0, mkdir(f.c_str(), 0700));
         EXPECT_EQ(0, chown(f.c_str(), 65534, 65534));
       },
       false, 0, true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;  // only root can hand a folder to another user
    pelkor_test::TempDir base;
    const std::string folder = base.path() + "/pelkor-" + std::to_string(getuid());
    varen_os::ClearFaults();
    c.prepare(base.path(), folder);
    const std::string got = varen_os::PrivateTempFolder(base.path());
    varen_os::ClearFaults();
    EXPECT_EQ(c.usable ? folder : std::string(), got) << c.what;
    if (c.usable) {
      struct stat st;
      ASSERT_EQ(0, lstat(folder.c_str(), &st)) << c.what;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
      EXPECT_EQ(c.mode, st.st_mode & 07777) << c.what;
    }
  }
  // A base that does not exist gives nothing and makes nothing.
  EXPECT_EQ("", varen_os::PrivateTempFolder("/nonexistent-pelkor-base"));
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
