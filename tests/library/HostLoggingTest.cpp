// A C++ host that uses glog itself keeps its own logging whole, whether it sets glog up before
// or after it connects: its lines stay in its own files, its errors reach its standard error,
// and the library's lines go only into the library's own file.
#include <string>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"

namespace library_test {
namespace {

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class HostLoggingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HostLoggingTest, TheHostsLinesAndTheLibrarysLinesEachGoToTheirOwnPlace) {
  const std::string order = GetParam();
  HostMachine machine;
  const ChildRun run =
      RunChild(machine, GLOG_HOST_PROGRAM, {order, machine.HostLogs(), machine.Prefs()});
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(0, run.exitCode) << run.err;

  // The phases in which the host's glog is set up write to its files; before that glog writes
  // to standard error only.
  std::vector<std::string> phases{"while connected", "after disconnect"};
  if (order == "before") phases.insert(phases.begin(), "before connect");

  std::string hostInfo;
  for (const auto& f : FilesIn(machine.HostLogs())) {
    if (Holds(f.first, ".log.INFO.")) hostInfo += f.second;
    EXPECT_FALSE(Holds(f.second, "[Info] ")) << "a library line in the host's " << f.first;
  }
  for (const std::string& phase : phases) {
    EXPECT_TRUE(Holds(hostInfo, "host info " + phase)) << phase << "\n" << hostInfo;
    EXPECT_TRUE(Holds(hostInfo, "host error " + phase)) << phase << "\n" << hostInfo;
  }
  for (const char* phase : {"while connected", "after disconnect"}) {
    EXPECT_TRUE(Holds(run.err, std::string("host error ") + phase)) << run.err;
  }
  EXPECT_FALSE(Holds(run.err, "[Info] ")) << run.err;
  EXPECT_FALSE(Holds(run.err, "[Error] ")) << run.err;

  // The library's folder holds its one file, with its own lines in their form and no host line.
  const auto libraryFiles = FilesIn(machine.LibraryLogs());
  ASSERT_EQ(1u, libraryFiles.size());
  const std::string& name = libraryFiles.begin()->first;
  const std::string& log = libraryFiles.begin()->second;
  EXPECT_EQ(0u, name.find("Pelkor-1.0-GLGH-2.0.log.")) << name;
  EXPECT_TRUE(Holds(name, "." + std::to_string(run.pid))) << name;
  EXPECT_TRUE(Holds(log, "] [Pelkor_Manager.cpp:Initialize:")) << log;
  EXPECT_TRUE(Holds(log, "[Info] Pelkor Version: ")) << log;
  EXPECT_TRUE(Holds(log, "[Info] Terminate the logger...")) << log;
  EXPECT_FALSE(Holds(log, "host ")) << log;
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, HostLoggingTest, ::testing::Values("before", "after"));

}  // namespace
}  // namespace library_test
