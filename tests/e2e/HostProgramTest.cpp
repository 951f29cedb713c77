// The host program, a separate process over libpelkor.so, on two simulated machines through the
// sync engine's job: machine A's run uploads a folder, machine B's run downloads it.
#include <stdio.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SimMachine.h"

namespace e2e_test {
namespace {

using pelkor_test::ReadFile;
using pelkor_test::WaitUntil;
using pelkor_test::WriteFile;

struct HostRun {
  int exitCode = -1;
  std::string output;
};

// Runs pelkor_host with the machine's environment; its output is kept for the report.
HostRun RunHost(const pelkor_test::SimMachine& machine, const std::string& folder,
                const std::string& args) {
  std::string command = "env";
  for (const auto& v : machine.Environment()) command += " '" + v.first + "=" + v.second + "'";
  command += " '" + std::string(PELKOR_HOST_PROGRAM) + "' --workflow drume --account '" +
             machine.options().account + "' --prefs '" + machine.Prefs() + "' --folder '" + folder +
             "' --timeout 30 " + args + " 2>&1";
  HostRun run;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) run.output.append(buffer, n);
  const int status = pclose(out);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(HostProgramTest, OneRunUploadsAFolderAndAnotherMachinesRunDownloadsIt) {
  pelkor_test::TempDir cloud;
  pelkor_test::SimMachine::Options options;
  options.kevoRoles = "engine";
  options.name = "a";
  pelkor_test::SimMachine a(cloud.path(), options);
  options.name = "b";
  pelkor_test::SimMachine b(cloud.path(), options);
  a.StartKevo();
  b.StartKevo();
  const std::string folderA = a.Home() + "/settings/Presets";
  const std::string folderB = b.Home() + "/settings/Presets";
  boost::filesystem::create_directories(folderA);

  // B's first run sets its job up, so that its engine mirrors what A uploads.
  HostRun setUp = RunHost(b, folderB, "--direction to-local");
  ASSERT_EQ(0, setUp.exitCode) << setUp.output;

  WriteFile(folderA + "/one.txt", "first\n");
  WriteFile(folderA + "/two.txt", std::string(5000, 'x'));
  HostRun upload = RunHost(a, folderA, "--direction to-remote --upload-all");
  ASSERT_EQ(0, upload.exitCode) << upload.output;
  EXPECT_NE(std::string::npos, upload.output.find("uploaded: 2\n")) << upload.output;
  EXPECT_NE(std::string::npos, upload.output.find(folderA + "/one.txt")) << upload.output;

  const std::string arrived =
      b.JobFolder() + "/AppSettings/CVTX/19/Presets/Presets/Presets/";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(arrived + "two.txt").size() == 5000; }, 10000));
  HostRun download = RunHost(b, folderB, "--direction to-local");
  ASSERT_EQ(0, download.exitCode) << download.output;
  EXPECT_NE(std::string::npos, download.output.find("added or updated locally: 2\n"))
      << download.output;
  EXPECT_EQ("first\n", ReadFile(folderB + "/one.txt"));
  EXPECT_EQ(std::string(5000, 'x'), ReadFile(folderB + "/two.txt"));
}

// Arguments it cannot use end the run before it connects, with the usage status.
TEST(HostProgramTest, ArgumentsItCannotUseEndTheRunWithTheUsageStatus) {
  pelkor_test::TempDir cloud;
  pelkor_test::SimMachine a(cloud.path());
  HostRun missing = RunHost(a, "", "--direction to-local");
  EXPECT_EQ(2, missing.exitCode) << missing.output;
  HostRun direction = RunHost(a, a.Home() + "/s", "--direction sideways");
  EXPECT_EQ(2, direction.exitCode) << direction.output;
}

}  // namespace
}  // namespace e2e_test
