// Small helpers for the OS layer's tests.
#pragma once

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "pelkor_os/Os.h"

namespace os_test {

inline std::u16string W(const std::string& utf8) {
  std::u16string out;
  EXPECT_TRUE(varen_os::Utf8ToUtf16(utf8, out)) << utf8;
  return out;
}

inline std::time_t MTime(const std::string& nativePath) {
  struct stat st;
  EXPECT_EQ(0, ::stat(nativePath.c_str(), &st)) << nativePath;
  return st.st_mtime;
}

// Every case starts and ends without pending injected faults.
class OsTest : public ::testing::Test {
 protected:
  void SetUp() override { varen_os::ClearFaults(); }
  void TearDown() override { varen_os::ClearFaults(); }
  pelkor_test::TempDir dir_;
};

}  // namespace os_test
