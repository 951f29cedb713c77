// Fixtures for the file utilities' tests: a scratch folder addressed the library's way (the
// host's POSIX root, "\"-joined parts below it) and a logger whose lines can be read back.
#pragma once

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "Pelkor_Logger.h"
#include "TestSupport.h"
#include "pelkor_os/Os.h"

namespace fileutils_test {

using varen_pelkor::Pelkor_FileUtility;

// A process-wide logger at information level writing into a temp folder of its own.
class LogCapture {
 public:
  LogCapture() {
    EXPECT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "LogLevel",
                                         varen_os::RegType::Sz, "4"));
    varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");
  }
  ~LogCapture() { varen_pelkor::Pelkor_Logger::DestroyInstance(); }

  // The library's part of every line written so far.
  std::vector<std::string> Lines() const { return pelkor_test::LogLines(logTemp_.path() + "/Pelkor"); }

  // True when some line holds the text.
  bool Has(const std::string& text) const {
    for (const std::string& l : Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  pelkor_test::TempDir logTemp_;
  pelkor_test::TempDir registry_;
  pelkor_test::ScopedEnv tmpEnv_{"TMPDIR", logTemp_.path()};
  pelkor_test::ScopedEnv regEnv_{"PELKOR_REGISTRY_ROOT", registry_.path()};
};

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { varen_os::ClearFaults(); }
  void TearDown() override { varen_os::ClearFaults(); }

  // The library's form of a path below the scratch folder.
  std::string L(const std::string& relative) const { return dir_.path() + "\\" + relative; }
  // The same path for direct checks.
  std::string N(const std::string& relative) const { return varen_os::ToNative(L(relative)); }

  void Write(const std::string& relative, const std::string& content, std::time_t mtime = 0) {
    pelkor_test::WriteFile(N(relative), content);
    if (mtime != 0) {
      std::u16string wide;
      ASSERT_TRUE(varen_os::Utf8ToUtf16(N(relative), wide));
      ASSERT_EQ(0, varen_os::SetLastWriteTime(wide, mtime));
    }
  }
  std::string Read(const std::string& relative) const { return pelkor_test::ReadFile(N(relative)); }
  bool Exists(const std::string& relative) const {
    return boost::filesystem::exists(boost::filesystem::symlink_status(N(relative)));
  }
  std::time_t MTime(const std::string& relative) const {
    struct stat st;
    EXPECT_EQ(0, ::stat(N(relative).c_str(), &st)) << relative;
    return st.st_mtime;
  }
  void MakeDir(const std::string& relative) const { boost::filesystem::create_directories(N(relative)); }
  size_t CountEntries(const std::string& relative) const {
    size_t n = 0;
    for (auto it = boost::filesystem::directory_iterator(N(relative));
         it != boost::filesystem::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }

  pelkor_test::TempDir dir_;
};

}  // namespace fileutils_test
