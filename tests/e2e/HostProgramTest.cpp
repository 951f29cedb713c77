// The host program, a separate process over libpelkor.so: a whole upload and download between
// two simulated machines through the sync engine's job, the arguments it refuses, and what it
// says while it waits.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2eHost.h"
#include "ProgramRun.h"
#include "SimMachine.h"

namespace e2e_test {
namespace {

using pelkor_test::ReadFile;
using pelkor_test::WaitUntil;
using pelkor_test::WriteFile;

class HostProgramTest : public TwoMachinesTest {};

using HostRun = ProgramRun;

HostRun RunHostWith(const pelkor_test::SimMachine& machine, const std::string& args) {
  return RunProgram(machine, PELKOR_HOST_PROGRAM, args);
}

// A run on the machine's account and preferences in the sync-engine workflow.
HostRun RunHost(const pelkor_test::SimMachine& machine, const std::string& folder,
                const std::string& args, const std::string& workflow = "drume") {
  return RunHostWith(machine, "--workflow " + workflow + " --account '" +
                                  machine.options().account + "' --prefs '" + machine.Prefs() +
                                  "' --folder '" + folder + "' --timeout 30 " + args);
}

TEST_F(HostProgramTest, OneRunUploadsAFolderAndAnotherMachinesRunDownloadsIt) {
  pelkor_test::SimMachine& a = *a_;
  pelkor_test::SimMachine& b = *b_;
  a.StartKevo();
  b.StartKevo();
  const std::string folderA = a.Home() + "/settings/Presets";
  const std::string folderB = b.Home() + "/settings/Presets";
  boost::filesystem::create_directories(folderA + "/sub");
  boost::filesystem::create_directories(folderB);

  // B's first run sets its job up, so that its engine mirrors what A uploads.
  HostRun setUp = RunHost(b, folderB, "--direction to-local");
  ASSERT_EQ(0, setUp.exitCode) << setUp.All();

  WriteFile(folderA + "/one.txt", "first\n");
  WriteFile(folderA + "/two.txt", std::string(5000, 'x'));
  WriteFile(folderA + "/sub/y.txt", "below\n");
  HostRun upload = RunHost(a, folderA, "--direction to-remote --upload-all --upload sub/y.txt");
  ASSERT_EQ(0, upload.exitCode) << upload.All();
  EXPECT_TRUE(Has(upload.output, "uploaded: 3\n")) << upload.All();
  // Paths it prints are the host's own, ready to open.
  EXPECT_TRUE(Has(upload.output, "\n  " + folderA + "/one.txt\n")) << upload.All();
  EXPECT_TRUE(Has(upload.output, "\n  " + folderA + "/sub/y.txt\n")) << upload.All();
  EXPECT_TRUE(Has(upload.output, "store folder in the cloud folder: " + a.JobFolder() +
                                     "/AppSettings/CVTX/19/Presets\n"))
      << upload.All();
  EXPECT_TRUE(Has(upload.errors, "sync started; waiting up to 30 s for it to end")) << upload.All();

  const std::string arrived =
      b.JobFolder() + "/AppSettings/CVTX/19/Presets/Presets/Presets/";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(arrived + "sub/y.txt") == "below\n"; }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(arrived + "two.txt").size() == 5000; }, 10000));
  HostRun download = RunHost(b, folderB, "--direction to-local");
  ASSERT_EQ(0, download.exitCode) << download.All();
  EXPECT_TRUE(Has(download.output, "added or updated locally: 3\n")) << download.All();
  EXPECT_TRUE(Has(download.output, "\n  " + folderB + "/sub/y.txt\n")) << download.All();
  EXPECT_EQ("first\n", ReadFile(folderB + "/one.txt"));
  EXPECT_EQ(std::string(5000, 'x'), ReadFile(folderB + "/two.txt"));
  EXPECT_EQ("below\n", ReadFile(folderB + "/sub/y.txt"));
}

// Arguments it cannot use end the run before it connects, with the usage status and the reason
// on standard error.
TEST_F(HostProgramTest, ArgumentsItCannotUseEndTheRunWithTheUsageStatus) {
  pelkor_test::SimMachine& a = *a_;
  const std::string file = a.Home() + "/settings.txt";
  WriteFile(file, "not a folder\n");
  boost::filesystem::create_directories(a.Home() + "/s");
  struct Case {
    const char* name;
    std::string folder;
    std::string args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no folder", "", "--direction to-local", "--folder"},
      {"a folder that does not exist", a.Home() + "/nowhere", "--direction to-local",
       "nowhere: No such file or directory"},
      {"a file for a folder", file, "--direction to-remote --upload-all", "not a folder"},
      {"an unknown direction", a.Home() + "/s", "--direction sideways", "unknown direction"},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost(a, c.folder, c.args);
    EXPECT_EQ(2, run.exitCode) << c.name << "\n" << run.All();
    EXPECT_TRUE(Has(run.errors, c.reason)) << c.name << "\n" << run.All();
    EXPECT_FALSE(Has(run.output, "result: ok")) << c.name << "\n" << run.All();
  }
}

// Without a file-sync service it says what it waits for and for how long, then fails.
TEST_F(HostProgramTest, WithoutAServiceItSaysWhatItWaitsForAndFails) {
  pelkor_test::SimMachine& a = *a_;
  boost::filesystem::create_directories(a.Home() + "/s");
  HostRun run = RunHostWith(a, "--workflow fenwo --account ann@example.com --prefs '" + a.Prefs() +
                                   "' --folder '" + a.Home() + "/s' --timeout 1 --upload-all");
  EXPECT_EQ(1, run.exitCode) << run.All();
  EXPECT_TRUE(Has(run.errors, "waiting up to 1 s for the file-sync service")) << run.All();
  EXPECT_TRUE(Has(run.errors, "did not announce its cloud folder within 1 s")) << run.All();
  EXPECT_FALSE(Has(run.output, "result: ok")) << run.All();
  EXPECT_TRUE(Has(run.output, "disconnect: 0\n")) << run.All();
}

TEST_F(HostProgramTest, HelpNamesTheEnvironmentItReads) {
  pelkor_test::SimMachine& a = *a_;
  HostRun run = RunHostWith(a, "--help");
  EXPECT_EQ(0, run.exitCode) << run.All();
  for (const char* name : {"MORVIX_DIR", "PELKOR_REGISTRY_ROOT", "USERPROFILE", "HOME", "TMPDIR",
                           "ZIDLIB_CONTROL", "LogLevel"}) {
    EXPECT_TRUE(Has(run.output, name)) << name << "\n" << run.All();
  }
}

}  // namespace
}  // namespace e2e_test
