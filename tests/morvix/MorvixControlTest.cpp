// The controller: the application table, launching with posix_spawn, probing, paths.
#include <dirent.h>

#include "morvix/MorvixControl.h"
#include "MorvixTestUtil.h"

namespace morvix_test {
namespace {

// Checks the controller against a table of applications and a folder of endpoint entries, both
// under the test's own directory. SetUp sets the configuration, then gets the controller, then
// writes the table, whose rows give a name, an application id and a program path. Launching looks
// the name up and starts the program, while the running check looks for a live entry with the
// row's id, so the two meet through the files the started peer writes. Tests that launch a peer
// record its pid for TearDown to end.
class ControlTest : public MorvixTest {
 protected:
  void SetUp() override {
    MorvixTest::SetUp();
    // Success is required here, not "already done", so every test has to begin with the
    // configuration unset.
    ASSERT_EQ(IMorvixController::SetConfig(IGroupName::XQ, "TEST"), MORVIX_CONTROL_SUCCESS);
    ASSERT_EQ(IMorvixController::GetInstance(&controller_), MORVIX_CONTROL_SUCCESS);
    // Beside one usable row the table holds a comment, a blank line, a line without tabs, a path
    // that does not exist and a relative path. It is written after the controller was obtained, so
    // the controller has to read it later.
    WriteText(dir_ + "/apps.conf",
              "# name\tappId\tpath\n"
              "\n"
              "kestvane\tKEVO\t" MORVIX_PEER_PROGRAM "\n"
              "broken line without tabs\n"
              "missing\tMISS\t/nonexistent/folder/program\n"
              "relative\tREL\tbin/program\n");
  }

  void TearDown() override {
    // Launched peers are not our children (the controller reaps them): end them by pid.
    for (pid_t pid : launched_) kill(pid, SIGKILL);
    // Null when SetUp stopped early or when a test released the controller itself; a second
    // release would only return an error.
    if (controller_ != nullptr) IMorvixController::ReleaseInstance(controller_);
    MorvixTest::TearDown();
  }

  // Pids of live processes with an entry of the application id.
  std::vector<pid_t> PidsOf(const std::string& appId) {
    std::vector<pid_t> pids;
    DIR* d = opendir((dir_ + "/e").c_str());
    // A missing folder counts as no entries.
    if (d == nullptr) return pids;
    while (dirent* de = readdir(d)) {
      std::string name = de->d_name;
      // The length is checked first: for "." the subtraction would wrap around and substr would
      // throw.
      if (name.size() < 4 || name.substr(name.size() - 3) != ".ep") continue;
      std::string text = ReadText(dir_ + "/e/" + name);
      std::vector<std::string> lines;
      std::stringstream ss(text);
      for (std::string l; std::getline(ss, l);) lines.push_back(l);
      // An entry has four lines: format mark, application id, version and pid. Any other number of
      // lines is skipped.
      if (lines.size() == 4 && lines[1] == appId) pids.push_back(atoi(lines[3].c_str()));
    }
    closedir(d);
    return pids;
  }

  IMorvixController* controller_ = nullptr;
  std::vector<pid_t> launched_;
};

// Repeating the same values is told apart from changing them, and an empty group is refused
// outright.
TEST_F(ControlTest, ConfigurationIsSetOnce) {
  const char* group = nullptr;
  const char* app = nullptr;
  ASSERT_EQ(IMorvixController::GetConfig(&group, &app), MORVIX_CONTROL_SUCCESS);
  EXPECT_STREQ(group, IGroupName::XQ);
  EXPECT_STREQ(app, "TEST");
  EXPECT_EQ(IMorvixController::SetConfig(IGroupName::XQ, "TEST"), MORVIX_CONTROL_ALREADY_DONE);
  EXPECT_EQ(IMorvixController::SetConfig(IGroupName::XQ, "OTHER"), MORVIX_CONTROL_CONFIG_MISMATCH);
  EXPECT_EQ(IMorvixController::SetConfig("", "TEST"), MORVIX_CONTROL_INVALID_ARGUMENT);
  EXPECT_EQ(IMorvixController::GetInstance(nullptr), MORVIX_CONTROL_INVALID_ARGUMENT);
}

TEST_F(ControlTest, LaunchedApplicationRegistersAndIsReportedRunning) {
  EXPECT_FALSE(controller_->IsAppRunning("kestvane"));
  std::string report = scratch_ + "/report";
  setenv("MORVIX_TEST_MARK", "inherited", 1);
  // Blanks split the arguments; nothing else is interpreted, as there is no shell.
  std::string args = "--app=KEVO  --report=" + report + " $(touch\t" + scratch_ + "/pwned) a;b";
  ASSERT_TRUE(controller_->LaunchApp("kestvane", 0, args.c_str()));
  // LaunchApp returns before the new process has registered, hence the wait.
  ASSERT_TRUE(WaitFor([&] { return controller_->IsAppRunning("kestvane"); }, 10000));
  std::vector<pid_t> pids = PidsOf("KEVO");
  ASSERT_EQ(pids.size(), 1u);
  // Recorded before the next assertions, so a failure there still ends the peer.
  launched_ = pids;

  ASSERT_TRUE(WaitFor([&] { return access(report.c_str(), F_OK) == 0; }, 5000));
  // The peer reports one argument per line. Two blanks yield no empty argument, the tab splits
  // "$(touch" from its path, and "a;b" stays whole. Input comes from /dev/null and the environment
  // is inherited.
  EXPECT_EQ(ReadText(report), "--app=KEVO\n--report=" + report + "\n$(touch\n" + scratch_ +
                                  "/pwned)\na;b\nstdin=/dev/null\nmark=inherited\n");
  // A shell would have run the touch command and created this file.
  EXPECT_NE(access((scratch_ + "/pwned").c_str(), F_OK), 0);

  // Once it ends it is no longer running, and it does not linger as a zombie.
  kill(pids[0], SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return !controller_->IsAppRunning("kestvane"); }, 5000));
  std::string proc = "/proc/" + std::to_string(pids[0]);
  // A zombie keeps its folder in /proc until it is waited for, so its disappearance shows the
  // reaping.
  EXPECT_TRUE(WaitFor([&] { return access(proc.c_str(), F_OK) != 0; }, 5000))
      << "the launched child was not reaped";
  // The pid may be reused by now, and TearDown must not kill a stranger.
  launched_.clear();
}

TEST_F(ControlTest, RunningIsJudgedByALiveEndpointOfTheApplicationId) {
  EXPECT_FALSE(controller_->IsAppRunning("kestvane"));
  {
    // This peer lives in the test process and was not launched by the controller; its id alone
    // makes the application count as running.
    kit::PeerNode kevo("KEVO", "1.0");
    ASSERT_TRUE(kevo.Started());
    EXPECT_TRUE(controller_->IsAppRunning("kestvane"));
    EXPECT_FALSE(controller_->IsAppRunning("missing"));
  }
  EXPECT_FALSE(controller_->IsAppRunning("kestvane"));
  // An entry left by a process that no longer exists does not count.
  WriteText(dir_ + "/e/999999999-abcdef.ep", "v1\nKEVO\n1.0\n999999999\n");
  // The pid is above the largest that Linux hands out, 4194304, so no such process can exist.
  EXPECT_FALSE(controller_->IsAppRunning("kestvane"));
}

// In turn: a program that is not there, a name not in the table, a relative path, a nonzero second
// argument with an otherwise good launch, a null name, and a table that is gone.
TEST_F(ControlTest, LaunchIsRefusedForWhatCannotBeStarted) {
  EXPECT_FALSE(controller_->LaunchApp("missing", 0, ""));
  EXPECT_FALSE(controller_->LaunchApp("unknown", 0, ""));
  EXPECT_FALSE(controller_->LaunchApp("relative", 0, ""));
  EXPECT_FALSE(controller_->LaunchApp("kestvane", 1, "--app=KEVO"));
  EXPECT_FALSE(controller_->LaunchApp(nullptr, 0, nullptr));
  std::remove((dir_ + "/apps.conf").c_str());
  EXPECT_FALSE(controller_->LaunchApp("kestvane", 0, ""));
  EXPECT_FALSE(controller_->IsAppRunning("kestvane"));
  // A refusal must not leave a started process behind.
  EXPECT_TRUE(PidsOf("KEVO").empty());
}

// Slashes of the table's path come back as backslashes, so a caller that cuts at the last
// backslash gets the folder.
TEST_F(ControlTest, AppPathIsInWindowsFormWithTheFolderBeforeTheLastSeparator) {
  char path[4096];
  ASSERT_TRUE(controller_->GetAppPath("kestvane", path, sizeof path));
  std::string expected = MORVIX_PEER_PROGRAM;
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(std::string(path), expected);
  std::string folder = std::string(path).substr(0, std::string(path).rfind('\\'));
  std::string posixFolder = std::string(MORVIX_PEER_PROGRAM);
  posixFolder = posixFolder.substr(0, posixFolder.rfind('/'));
  std::replace(posixFolder.begin(), posixFolder.end(), '/', '\\');
  EXPECT_EQ(folder, posixFolder);

  EXPECT_FALSE(controller_->GetAppPath("unknown", path, sizeof path));
  EXPECT_FALSE(controller_->GetAppPath("kestvane", path, 4));
  // A buffer that is too small is left as an empty text, not as a cut-off path.
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(controller_->GetAppPath("kestvane", nullptr, 10));
}

TEST_F(ControlTest, ReleasedControllerAnswersFalse) {
  IMorvixController* c = controller_;
  // Cleared so that TearDown does not release it again.
  controller_ = nullptr;
  ASSERT_EQ(IMorvixController::ReleaseInstance(c), MORVIX_CONTROL_SUCCESS);
  char path[256];
  // The pointer may still be called after the release; every query then answers false.
  EXPECT_FALSE(c->GetAppPath("kestvane", path, sizeof path));
  EXPECT_FALSE(c->IsAppRunning("kestvane"));
  EXPECT_FALSE(c->LaunchApp("kestvane", 0, ""));
  EXPECT_EQ(IMorvixController::ReleaseInstance(c), MORVIX_CONTROL_INSTANCE_RELEASED);
  EXPECT_EQ(IMorvixController::ReleaseInstance(nullptr), MORVIX_CONTROL_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace morvix_test
