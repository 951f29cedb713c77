// The example host in C (examples/sync_folder.c), run as a process against the simulated
// sync engine of two machines: one run uploads files named in POSIX form, another machine's run
// downloads them, and each prints its completion lists.
#include <string>

#include <gtest/gtest.h>

#include "E2eHost.h"
#include "ProgramRun.h"
#include "SimMachine.h"

namespace e2e_test {
namespace {

using pelkor_test::ReadFile;
using pelkor_test::WaitUntil;
using pelkor_test::WriteFile;

class ExampleHostTest : public TwoMachinesTest {};

ProgramRun RunExample(const pelkor_test::SimMachine& machine, const std::string& folder,
                      const std::string& args) {
  return RunProgram(machine, PELKOR_C_EXAMPLE_PROGRAM,
                    "--drume --timeout 30 " + args + " '" + machine.options().account + "' '" +
                        machine.Prefs() + "' '" + folder + "'");
}

TEST_F(ExampleHostTest, UploadsOnOneMachineAndDownloadsOnTheOtherPrintingTheLists) {
  pelkor_test::SimMachine& a = *a_;
  pelkor_test::SimMachine& b = *b_;
  a.StartKevo();
  b.StartKevo();
  const std::string folderA = a.Home() + "/settings/Presets";
  const std::string folderB = b.Home() + "/settings/Presets";
  WriteFile(folderA + "/brush.txt", "brush\n");
  WriteFile(folderA + "/sub/deep.txt", "deep\n");
  boost::filesystem::create_directories(folderB);

  // B's first run sets its job up, so that its engine mirrors what A uploads.
  ProgramRun setUp = RunExample(b, folderB, "--to-local");
  ASSERT_EQ(0, setUp.exitCode) << setUp.All();

  ProgramRun upload = RunProgram(
      a, PELKOR_C_EXAMPLE_PROGRAM,
      "--drume --timeout 30 '" + a.options().account + "' '" + a.Prefs() + "' '" + folderA +
          "' brush.txt sub/deep.txt");
  ASSERT_EQ(0, upload.exitCode) << upload.All();
  for (const char* line :
       {"connect: 1\n", "open store: 0\n", "enable sync path: 0\n", "start sync: 0\n",
        "  uploaded: 2\n", "  added or updated locally: 0\n", "disconnect: 0\n"}) {
    EXPECT_TRUE(Has(upload.output, line)) << line << upload.All();
  }
  EXPECT_TRUE(Has(upload.output, "\n    " + folderA + "/brush.txt\n")) << upload.All();
  EXPECT_TRUE(Has(upload.output, "\n    " + folderA + "/sub/deep.txt\n")) << upload.All();

  const std::string arrived = b.JobFolder() + "/AppSettings/CVTX/19/Presets/Presets/Presets/";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(arrived + "sub/deep.txt") == "deep\n"; }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(arrived + "brush.txt") == "brush\n"; }, 10000));
  ProgramRun download = RunExample(b, folderB, "--to-local");
  ASSERT_EQ(0, download.exitCode) << download.All();
  EXPECT_TRUE(Has(download.output, "  added or updated locally: 2\n")) << download.All();
  EXPECT_TRUE(Has(download.output, "\n    " + folderB + "/sub/deep.txt\n")) << download.All();
  EXPECT_EQ("brush\n", ReadFile(folderB + "/brush.txt"));
  EXPECT_EQ("deep\n", ReadFile(folderB + "/sub/deep.txt"));
}

// A step that fails ends the run with a failure status and says so on standard error.
TEST_F(ExampleHostTest, AFailedStepEndsTheRunWithAFailureStatus) {
  pelkor_test::SimMachine& a = *a_;
  const std::string folder = a.Home() + "/settings/Presets";
  WriteFile(folder + "/brush.txt", "brush\n");
  // Preferences that are a file leave the library no place for its database.
  const std::string prefs = a.Home() + "/prefs-file";
  WriteFile(prefs, "not a folder\n");
  ProgramRun run = RunProgram(a, PELKOR_C_EXAMPLE_PROGRAM,
                              "'" + a.options().account + "' '" + prefs + "' '" + folder + "'");
  EXPECT_EQ(1, run.exitCode) << run.All();
  EXPECT_TRUE(Has(run.errors, "sync_folder: connect failed: -")) << run.All();
  EXPECT_FALSE(Has(run.output, "completion:")) << run.All();
}

}  // namespace
}  // namespace e2e_test
