#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "PelkorHelper.h"
#include "Pelkor_Logger.h"
#include "TestSupport.h"
#include "pelkor_os/Os.h"

using varen_pelkor::Pelkor_Logger;
namespace fs = boost::filesystem;

namespace {

// A machine of its own for each case: temp folder and registry root.
class LoggerTest : public ::testing::Test {
 protected:
  pelkor_test::TempDir tmp_;
  pelkor_test::TempDir reg_;
  pelkor_test::ScopedEnv tmpEnv_{"TMPDIR", tmp_.path()};
  pelkor_test::ScopedEnv regEnv_{"PELKOR_REGISTRY_ROOT", reg_.path()};

  void TearDown() override { Pelkor_Logger::DestroyInstance(); }

  void SetLevel(const std::string& text, varen_os::RegType type = varen_os::RegType::Sz) {
    ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "LogLevel", type, text));
  }

  std::string LogFolder() const { return tmp_.path() + "/Pelkor"; }

  std::vector<std::string> LogFiles() const {
    std::vector<std::string> files;
    if (fs::is_directory(LogFolder())) {
      for (const auto& e : fs::directory_iterator(LogFolder())) {
        files.push_back(e.path().string());
      }
    }
    return files;
  }

  // The library's part of every line: what follows glog's own prefix.
  std::vector<std::string> Lines() const { return pelkor_test::LogLines(LogFolder()); }
};

}  // namespace

TEST_F(LoggerTest, WritesTheLineFormatAfterGlogsPrefix) {
  SetLevel("4");
  Pelkor_Logger::CreateInstance("BRMX", "19.0");
  Pelkor_Logger::LogInfo("C:\\src\\Pelkor_Manager.cpp", "varen_pelkor::Pelkor_Manager::Initialize",
                         42, "version %s %d", "1.0", 7);
  Pelkor_Logger::LogWarning("/x/y/PelkorDBManager.cpp", "Terminate", 9, "w");
  Pelkor_Logger::LogError("PelkorHelper.cpp", "a::", 1, "e");

  std::vector<std::string> lines = Lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("[Pelkor_Manager.cpp:Initialize:42] [Info] version 1.0 7", lines[0]);
  EXPECT_EQ("[PelkorDBManager.cpp:Terminate:9] [Warning] w", lines[1]);
  EXPECT_EQ("[PelkorHelper.cpp:a:::1] [Error] e", lines[2]);

  std::vector<std::string> files = LogFiles();
  ASSERT_EQ(1u, files.size()) << "warning and error severities must not write files of their own";
  std::string name = fs::path(files[0]).filename().string();
  EXPECT_EQ(0u, name.find("Pelkor-1.0-BRMX-19.0.log.")) << name;
  EXPECT_NE(std::string::npos, name.find("." + std::to_string(getpid())));
  struct stat st;
  ASSERT_EQ(0, stat(files[0].c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(LogFolder().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // Nothing of glog's defaults lands in the temp folder itself.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(tmp_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(1u, entries);
}

TEST_F(LoggerTest, WritesMessagesWholeOrNotAtAll) {
  SetLevel("4");
  Pelkor_Logger::CreateInstance("BRMX", "19.0");
  std::string fits(1023, 'a');
  std::string tooLong(1024, 'b');
  PELKOR_LOG_INFO("%s", fits.c_str());
  PELKOR_LOG_INFO("%s", tooLong.c_str());
  PELKOR_LOG_INFO("%s", "");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("[Info] " + fits));
  EXPECT_NE(std::string::npos, lines[0].find("LoggerTest.cpp:TestBody:"));
}

TEST_F(LoggerTest, LevelComesFromTheRegistry) {
  struct Case {
    const char* value;  // nullptr: no value
    varen_os::RegType type;
    size_t lines;  // of one error, one warning and one information line
  } cases[] = {
      {nullptr, varen_os::RegType::Sz, 1}, {"1", varen_os::RegType::Sz, 1},
      {"5", varen_os::RegType::Sz, 1},     {"abc", varen_os::RegType::Sz, 1},
      {"3", varen_os::RegType::Sz, 2},     {"4", varen_os::RegType::Sz, 3},
      {"04", varen_os::RegType::Sz, 3},    {"4", varen_os::RegType::Dword, 1},
  };
  int round = 0;
  for (const Case& c : cases) {
    // A fresh temp folder per round: glog names files to the second.
    std::string tmp = tmp_.path() + "/round" + std::to_string(round++);
    fs::create_directories(tmp);
    pelkor_test::ScopedEnv env("TMPDIR", tmp);
    pelkor_test::TempDir reg;
    pelkor_test::ScopedEnv regEnv("PELKOR_REGISTRY_ROOT", reg.path());
    if (c.value != nullptr) {
      ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "LogLevel", c.type, c.value));
    }
    Pelkor_Logger::CreateInstance("BRMX", "19.0");
    PELKOR_LOG_ERROR("error line");
    PELKOR_LOG_WARNING("warning line");
    PELKOR_LOG_INFO("info line");
    Pelkor_Logger::DestroyInstance();

    size_t count = 0;
    for (const auto& e : fs::directory_iterator(tmp + "/Pelkor")) {
      std::istringstream in(pelkor_test::ReadFile(e.path().string()));
      std::string line;
      while (std::getline(in, line)) {
        for (const char* text : {"[Error] error line", "[Warning] warning line", "[Info] info line"}) {
          count += line.find(text) != std::string::npos ? 1 : 0;
        }
      }
    }
    EXPECT_EQ(c.lines, count) << (c.value ? c.value : "(missing)");
  }
}

TEST_F(LoggerTest, EmptyApplicationIdLeavesTheLoggerSilent) {
  SetLevel("4");
  Pelkor_Logger::CreateInstance("", "19.0");
  EXPECT_TRUE(Pelkor_Logger::HasInstance());
  PELKOR_LOG_ERROR("nothing");
  Pelkor_Logger::DestroyInstance();
  EXPECT_TRUE(LogFiles().empty());
}

TEST_F(LoggerTest, ConcurrentWritersLoseAndMixNoLine) {
  SetLevel("4");
  Pelkor_Logger::CreateInstance("BRMX", "19.0");
  const int kThreads = 8;
  const int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        PELKOR_LOG_INFO("thread %d line %d end", t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
  std::set<std::string> seen;
  for (const std::string& l : lines) {
    size_t pos = l.find("[Info] thread ");
    ASSERT_NE(std::string::npos, pos) << l;
    EXPECT_EQ(l.size() - 4, l.rfind(" end")) << l;
    seen.insert(l.substr(pos));
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
}

TEST_F(LoggerTest, CreationUseAndDeletionMayRace) {
  SetLevel("4");
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&stop] {
      while (!stop) {
        PELKOR_LOG_INFO("racing");
      }
    });
  }
  std::vector<std::thread> owners;
  for (int t = 0; t < 4; ++t) {
    owners.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        // glog names files to the second: a distinct version gives each logger its own file.
        Pelkor_Logger::CreateInstance("BRMX", std::to_string(t) + "." + std::to_string(i));
        Pelkor_Logger::DestroyInstance();
      }
    });
  }
  for (auto& th : owners) th.join();
  stop = true;
  for (auto& th : writers) th.join();
  EXPECT_FALSE(Pelkor_Logger::HasInstance());
  // After a deletion nothing is written until a new logger exists, which works again.
  Pelkor_Logger::CreateInstance("BRMX", "after");
  PELKOR_LOG_ERROR("after");
  Pelkor_Logger::DestroyInstance();
  PELKOR_LOG_ERROR("dropped");
  size_t after = 0;
  for (const std::string& l : Lines()) {
    after += l.find("[Error] after") != std::string::npos;
    EXPECT_EQ(std::string::npos, l.find("dropped"));
  }
  EXPECT_EQ(1u, after);
}

TEST_F(LoggerTest, RefusesALogFolderThatIsALink) {
  SetLevel("4");
  pelkor_test::TempDir elsewhere;
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), LogFolder().c_str()));
  Pelkor_Logger::CreateInstance("BRMX", "19.0");
  PELKOR_LOG_ERROR("must not be written");
  Pelkor_Logger::DestroyInstance();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(LoggerTest, RefusesALogFolderOfAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to hand a folder to another user";
  }
  SetLevel("4");
  ASSERT_EQ(0, mkdir(LogFolder().c_str(), 0700));
  ASSERT_EQ(0, chown(LogFolder().c_str(), 65534, 65534));
  Pelkor_Logger::CreateInstance("BRMX", "19.0");
  PELKOR_LOG_ERROR("must not be written");
  Pelkor_Logger::DestroyInstance();
  EXPECT_TRUE(fs::is_empty(LogFolder()));
}

TEST_F(LoggerTest, TerminationDeletesEntriesOlderThanAWeek) {
  SetLevel("4");
  ASSERT_EQ(0, mkdir(LogFolder().c_str(), 0700));
  auto age = [](const std::string& path, long hours) {
    struct utimbuf t;
    t.actime = t.modtime = std::time(nullptr) - hours * 3600;
    ASSERT_EQ(0, utime(path.c_str(), &t));
  };
  std::string old = LogFolder() + "/old.log";
  std::string young = LogFolder() + "/young.log";
  std::string oldEmpty = LogFolder() + "/oldempty";
  std::string oldFull = LogFolder() + "/oldfull";
  pelkor_test::WriteFile(old, "x");
  pelkor_test::WriteFile(young, "x");
  pelkor_test::WriteFile(oldFull + "/inner", "x");
  ASSERT_EQ(0, mkdir(oldEmpty.c_str(), 0700));
  age(old, 169);
  age(young, 167);
  age(oldEmpty, 169);
  age(oldFull, 169);

  Pelkor_Logger::CreateInstance("BRMX", "19.0");
  PELKOR_LOG_INFO("current");
  Pelkor_Logger::DestroyInstance();

  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(oldEmpty));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(oldFull + "/inner"));
  bool current = false;
  for (const std::string& f : LogFiles()) {
    current |= fs::path(f).filename().string().find("Pelkor-1.0-BRMX-19.0.log.") == 0;
  }
  EXPECT_TRUE(current);
}
