#include <boost/filesystem.hpp>

#include "OsTestUtil.h"

using varen_os::RegKey;
using varen_os::RegType;
using varen_os::RegValue;

namespace {

const char kKey[] = "Software\\Varen\\Pelkor\\1";

class RegistryTest : public ::testing::Test {
 protected:
  pelkor_test::TempDir root_;
  pelkor_test::ScopedEnv env_{"PELKOR_REGISTRY_ROOT", root_.path()};
  std::string KeyFile() const { return root_ / "Software/Varen/Pelkor/1.reg"; }
};

TEST_F(RegistryTest, ReadsTheValueLinesOfTheKeyFile) {
  pelkor_test::WriteFile(KeyFile(),
                         "LogLevel=sz:4\n"
                         "Count=dword:42\n"
                         "Hex=dword:0x1F\r\n"
                         "Empty=sz:\n"
                         "Spaced=sz: a=b \n"
                         "# a comment\n"
                         "NoType=7\n"
                         "Big=dword:4294967296\n"
                         "NotNumber=dword:12x\n"
                         "Twice=sz:first\n"
                         "twice=sz:second\n");
  RegKey key;
  ASSERT_EQ(0, varen_os::RegOpenKeyRead(kKey, key));
  EXPECT_TRUE(key.IsOpen());

  struct Case {
    std::string name;
    bool present;
    RegType type;
    std::string data;
  } cases[] = {
      {"LogLevel", true, RegType::Sz, "4"},      {"loglevel", true, RegType::Sz, "4"},
      {"Count", true, RegType::Dword, "42"},     {"Hex", true, RegType::Dword, "31"},
      {"Empty", true, RegType::Sz, ""},          {"Spaced", true, RegType::Sz, " a=b "},
      {"NoType", false, RegType::None, ""},      {"Big", false, RegType::None, ""},
      {"NotNumber", false, RegType::None, ""},   {"Twice", true, RegType::Sz, "second"},
      {"Missing", false, RegType::None, ""},
  };
  for (const Case& c : cases) {
    RegValue v;
    ASSERT_EQ(c.present, key.Query(c.name, v)) << c.name;
    if (c.present) {
      EXPECT_EQ(c.type, v.type) << c.name;
      EXPECT_EQ(c.data, v.data) << c.name;
    }
  }
}

TEST_F(RegistryTest, AMissingFileIsAMissingKey) {
  RegKey key;
  EXPECT_EQ(ENOENT, varen_os::RegOpenKeyRead(kKey, key));
  EXPECT_FALSE(key.IsOpen());
  boost::filesystem::create_directories(KeyFile());  // a folder is no key file
  EXPECT_NE(0, varen_os::RegOpenKeyRead(kKey, key));
  EXPECT_NE(0, varen_os::RegOpenKeyRead("Software\\Varen", key));
}

TEST_F(RegistryTest, RefusesSubkeysThatLeaveTheRoot) {
  pelkor_test::TempDir outside;
  pelkor_test::WriteFile(outside / "evil.reg", "LogLevel=sz:4\n");
  RegKey key;
  const std::string up = "..\\" + boost::filesystem::path(outside.path()).filename().string() + "\\evil";
  EXPECT_EQ(EINVAL, varen_os::RegOpenKeyRead(up, key));
  EXPECT_EQ(EINVAL, varen_os::RegOpenKeyRead("", key));
  EXPECT_EQ(EINVAL, varen_os::RegWriteValue("a\\..\\b", "x", RegType::Sz, "1"));
}

TEST_F(RegistryTest, WriteCreatesTheKeyAndReplacesAValue) {
  ASSERT_EQ(0, varen_os::RegWriteValue(kKey, "LogLevel", RegType::Sz, "3"));
  ASSERT_EQ(0, varen_os::RegWriteValue(kKey, "ZIDEnvironment", RegType::Dword, "2"));
  ASSERT_EQ(0, varen_os::RegWriteValue(kKey, "LOGLEVEL", RegType::Sz, "4"));
  EXPECT_EQ("LOGLEVEL=sz:4\nZIDEnvironment=dword:2\n", pelkor_test::ReadFile(KeyFile()));

  EXPECT_EQ(EINVAL, varen_os::RegWriteValue(kKey, "a=b", RegType::Sz, "1"));
  EXPECT_EQ(EINVAL, varen_os::RegWriteValue(kKey, "a", RegType::Sz, "1\nInjected=sz:9"));
  EXPECT_EQ(EINVAL, varen_os::RegWriteValue(kKey, "a", RegType::Dword, "-1"));
  RegKey key;
  ASSERT_EQ(0, varen_os::RegOpenKeyRead(kKey, key));
  RegValue v;
  EXPECT_FALSE(key.Query("Injected", v));
}

TEST(RegistryRoot, DefaultsBelowHome) {
  pelkor_test::ScopedEnv root("PELKOR_REGISTRY_ROOT", "");
  pelkor_test::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ("/home/someone/.config/pelkor/registry", varen_os::RegistryRoot());
  ASSERT_EQ(0, varen_os::SetEnv("PELKOR_REGISTRY_ROOT", "/reg"));
  EXPECT_EQ("/reg", varen_os::RegistryRoot());
}

}  // namespace
