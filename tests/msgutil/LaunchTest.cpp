// Probing and starting applications through the controller, with a helper program that plays
// the application and is listed in the rendezvous folder's application table.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "MsgUtilTestSupport.h"

namespace msgutil_test {
namespace {

class LaunchTest : public MsgUtilTest {
 protected:
  void SetUp() override {
    MsgUtilTest::SetUp();
    spawns_ = scratch_ + "/spawns";
    setenv("MSGUTIL_PEER_SPAWNS", spawns_.c_str(), 1);
    const std::string dir = kit::RendezvousDir();
    ASSERT_FALSE(dir.empty());
    pelkor_test::WriteFile(dir + "/apps.conf",
                           std::string("kestvane\tKEVO\t") + MSGUTIL_PEER_PROGRAM + "\n" +
                               "ghost\tGHST\t" + scratch_ + "/no/such/program\n");
    ASSERT_EQ(0, util_.Init(&owner_));
  }

  void TearDown() override {
    for (pid_t pid : Spawned()) {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      std::string text;
      std::getline(cmdline, text);
      if (text.find("msgutil_peer") != std::string::npos) kill(pid, SIGTERM);
    }
    MsgUtilTest::TearDown();
  }

  std::vector<pid_t> Spawned() const {
    std::vector<pid_t> pids;
    std::ifstream in(spawns_);
    int pid;
    while (in >> pid) pids.push_back(pid);
    return pids;
  }

  std::string spawns_;
};

TEST_F(LaunchTest, AnApplicationAlreadyRunningIsNotStartedAgain) {
  kit::PeerNode kevo("KEVO", "3.0");
  ASSERT_EQ(0, util_.IsAppRunning("kestvane"));
  EXPECT_EQ(0, util_.LaunchApp("kestvane", "--app=KEVO"));
  EXPECT_TRUE(Logged("App kestvane is already running"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Spawned().empty()) << "no launch was requested";
}

TEST_F(LaunchTest, WaitsUntilTheStartedApplicationRegisters) {
  timing_.secondStepMs = 200;
  util_.SetTiming(timing_);
  EXPECT_EQ(-1, util_.IsAppRunning("kestvane"));
  EXPECT_EQ(0, util_.LaunchApp("kestvane", "--app=KEVO --delay-ms=300"));
  EXPECT_EQ(1u, Spawned().size());
  const int waits = CountExact("Waiting for app kestvane to launch");
  EXPECT_GE(waits, 1);
  EXPECT_LT(waits, 10) << "the waiting ends as soon as it runs";
  EXPECT_EQ(0, util_.IsAppRunning("kestvane"));
  // The running application is now a peer like any other.
  EXPECT_TRUE(WaitFor([&] { return !(util_.FindEndPoint("KEVO") == EndPoint::INVALID_ENDPOINT); },
                      5000));
}

TEST_F(LaunchTest, AnApplicationThatNeverRegistersFailsAfterTenSteps) {
  timing_.secondStepMs = 20;
  util_.SetTiming(timing_);
  EXPECT_EQ(-16, util_.LaunchApp("kestvane", "--app=KEVO --exit"));
  EXPECT_EQ(10, CountExact("Waiting for app kestvane to launch"));
  EXPECT_TRUE(Logged("App kestvane launchable but failed to launch for some reason"));
  EXPECT_EQ(1u, Spawned().size());
}

TEST_F(LaunchTest, AnApplicationThatCannotBeStartedIsRefused) {
  for (const char* name : {"ghost", "nosuch"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(-19, util_.LaunchApp(name, ""));
    EXPECT_TRUE(Logged(std::string("Unable to launch app ") + name));
  }
  EXPECT_EQ(0, CountExact("Waiting for app ghost to launch"));
}

TEST_F(LaunchTest, PathsComeInWindowsForm) {
  std::string path;
  ASSERT_EQ(0, util_.GetAppPath("kestvane", path));
  std::string expected = MSGUTIL_PEER_PROGRAM;
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(expected, path);
  EXPECT_EQ("msgutil_peer", path.substr(path.rfind('\\') + 1));

  std::string untouched = "keep";
  EXPECT_EQ(-16, util_.GetAppPath("nosuch", untouched));
  EXPECT_EQ("keep", untouched);
  EXPECT_TRUE(Logged("GetAppPath() failed for nosuch,"));
}

TEST_F(LaunchTest, AReleasedControllerEndsAWaitWithAFailure) {
  timing_.secondStepMs = 100;
  util_.SetTiming(timing_);
  std::future<int> launched = std::async(std::launch::async, [&] {
    return static_cast<int>(util_.LaunchApp("kestvane", "--app=KEVO --exit"));
  });
  ASSERT_TRUE(WaitFor([&] { return Logged("Waiting for app kestvane to launch"); }, 5000));
  EXPECT_EQ(0, util_.Terminate());
  EXPECT_EQ(-16, launched.get());
}

TEST_F(MsgUtilTest, WithoutAControllerNothingIsProbedOrStarted) {
  std::string path = "keep";
  EXPECT_EQ(-205, util_.IsAppRunning("kestvane"));
  EXPECT_EQ(-205, util_.GetAppPath("kestvane", path));
  EXPECT_EQ(-205, util_.LaunchApp("kestvane", ""));
  EXPECT_EQ("keep", path);
  EXPECT_TRUE(Logged("Failed to load morvix controller library"));
  EXPECT_EQ(2, CountExact("Failed to load morvix control library"));
  for (const std::string& line : Lines()) {
    if (line.find("morvix contro") != std::string::npos) {
      EXPECT_EQ(0u, line.find("[PelkorMessageUtil.cpp:")) << line;
    }
  }
}

}  // namespace
}  // namespace msgutil_test
