#include <boost/filesystem.hpp>

#include "OsTestUtil.h"

namespace {

typedef int (*AnswerFn)(int);

TEST(LoadModule, FoldsDotDotInAWindowsFormPathBeforeLoading) {
  // Reached through a folder that does not exist: only lexical folding finds the module.
  boost::filesystem::path module(OS_TEST_MODULE_PATH);
  std::string viaMissing = varen_os::FromNative(module.parent_path().string()) +
                           "\\no-such-folder\\deeper\\..\\..\\.\\" + module.filename().string();
  std::string err;
  void* handle = varen_os::LoadModule(viaMissing, err);
  ASSERT_NE(nullptr, handle) << err;
  EXPECT_TRUE(err.empty());
  auto answer = reinterpret_cast<AnswerFn>(varen_os::GetProcAddress(handle, "os_test_module_answer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(43, answer(21));
  EXPECT_EQ(nullptr, varen_os::GetProcAddress(handle, "no_such_symbol"));
  varen_os::FreeModule(handle);
}

TEST(LoadModule, AMissingModuleGivesTheLoadersText) {
  std::string err;
  EXPECT_EQ(nullptr, varen_os::LoadModule("\\no\\such\\ZIDLib.dll", err));
  EXPECT_NE(std::string::npos, err.find("ZIDLib.dll")) << err;
  EXPECT_EQ(nullptr, varen_os::GetProcAddress(nullptr, "x"));
  varen_os::FreeModule(nullptr);
}

}  // namespace
