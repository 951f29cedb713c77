// A host process killed while a large settings file is half way into place, or stopped by a
// full disk, in a download and in an upload between two simulated machines: every copy of the
// file stays one complete version, the database stays sound, no temporary file survives the next
// run or ever travels, and the next runs bring both machines to the new version.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "SimMachine.h"
#include "pelkor_os/Os.h"

namespace e2e_test {
namespace {

namespace fs = boost::filesystem;
using pelkor_test::ReadFile;
using pelkor_test::SimMachine;
using pelkor_test::WaitUntil;
using pelkor_test::WriteFile;

const size_t kLarge = 16 << 20;
const char kName[] = "prefs.dat";
const char kOld[] = "the settings both machines have\n";
// A chunk of 64 KiB every 8 ms: the copy of the large file takes about two seconds, time enough
// to see it half way on a loaded machine.
const char kSlowWrites[] = "8000";

std::string NewVersion() {
  std::string content(kLarge, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i / 4096) % 26);
  return content;
}

enum class Leg { kDownload, kUpload };
enum class Fault { kKill, kFullDisk };

struct Case {
  const char* name;
  Leg leg;
  Fault fault;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct HostEnd {
  int exitCode = -1;
  std::string output;
};

class InterruptedWriteTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    a_.reset(new SimMachine(cloud_.path(), Machine("a")));
    b_.reset(new SimMachine(cloud_.path(), Machine("b")));
    a_->StartKevo();
    b_->StartKevo();
    // The host program syncs folders that exist; B's is still empty.
    fs::create_directories(Folder(*a_));
    fs::create_directories(Folder(*b_));
  }

  static SimMachine::Options Machine(const std::string& name) {
    SimMachine::Options o;
    o.name = name;
    o.kevoRoles = "engine";
    return o;
  }

  static std::string Folder(const SimMachine& m) { return m.Home() + "/settings/Presets"; }
  static std::string File(const SimMachine& m) { return Folder(m) + "/" + kName; }
  static std::string JobCopy(const SimMachine& m) {
    return m.JobFolder() + "/AppSettings/CVTX/19/Presets/Presets/Presets/" + kName;
  }
  static std::string SmartCopyFolder(const SimMachine& m) {
    return m.AppDataFolder() + "/" + m.options().userGuid + "_tmp";
  }

  // pelkor_host (the build that takes the fault seam from its environment) on a machine.
  pid_t StartHost(const SimMachine& m, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& faults = {}) {
    std::vector<std::string> all{"--workflow", "drume",  "--account", m.options().account,
                                 "--prefs",    m.Prefs(), "--folder", Folder(m),
                                 "--timeout",  "60"};
    all.insert(all.end(), args.begin(), args.end());
    output_ = m.Root() + "/host-" + std::to_string(++runs_) + ".out";
    return m.StartProgram(PELKOR_HOST_FAULTS_PROGRAM, all, output_, faults);
  }

  HostEnd WaitForHost(pid_t pid) {
    HostEnd end;
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 90000)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
      end.exitCode = WEXITSTATUS(status);
    }
    end.output = ReadFile(output_);
    return end;
  }

  HostEnd RunHost(const SimMachine& m, const std::vector<std::string>& args) {
    return WaitForHost(StartHost(m, args));
  }

  void Upload(const SimMachine& m) {
    HostEnd end = RunHost(m, {"--direction", "to-remote", "--upload-all"});
    ASSERT_EQ(0, end.exitCode) << end.output;
  }
  void Download(const SimMachine& m) {
    HostEnd end = RunHost(m, {"--direction", "to-local"});
    ASSERT_EQ(0, end.exitCode) << end.output;
  }

  // Which complete version a copy holds: "old", "new", or what else it is.
  std::string VersionOf(const std::string& path) const {
    if (!fs::exists(path)) return "missing";
    const std::string content = ReadFile(path);
    if (content == kOld) return "old";
    if (content == newVersion_) return "new";
    return "torn (" + std::to_string(content.size()) + " bytes)";
  }

  // The names in a folder, sorted.
  static std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every file named like a copy's temporary below a folder.
  static std::vector<std::string> Temporaries(const std::string& root) {
    std::vector<std::string> found;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (varen_os::IsTemporaryName(it->path().filename().string())) {
        found.push_back(it->path().string());
      }
    }
    return found;
  }

  // Waits until a temporary in the folder holds at least half of the large file, while the host
  // still runs; its path, or empty.
  static std::string WaitForHalfWritten(const std::string& folder, pid_t host) {
    std::string found;
    WaitUntil(
        [&] {
          if (kill(host, 0) != 0) return true;
          for (const std::string& t : Temporaries(folder)) {
            struct stat st;
            if (stat(t.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= kLarge / 2) {
              found = t;
              return true;
            }
          }
          return false;
        },
        60000);
    return found;
  }

  static std::string IntegrityOf(const SimMachine& m) {
    const std::string file = m.Prefs() + "/PelkorDB/PelkorLibrary.db";
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          db, "PRAGMA integrity_check",
          [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "";
            return 0;
          },
          &result, nullptr);
    }
    sqlite3_close(db);
    return result;
  }

  pelkor_test::TempDir cloud_;
  std::unique_ptr<SimMachine> a_, b_;
  const std::string newVersion_ = NewVersion();
  std::string output_;
  int runs_ = 0;
};

TEST_P(InterruptedWriteTest, EveryCopyStaysOneVersionAndTheNextRunsConverge) {
  const Case& c = GetParam();
  SimMachine& writer = c.leg == Leg::kDownload ? *b_ : *a_;

  // Both machines have the old version: B's first run sets its job up, A uploads, B downloads.
  Download(*b_);
  WriteFile(File(*a_), kOld);
  struct timeval past[2];
  gettimeofday(&past[0], nullptr);
  past[0].tv_sec -= 100;  // dates compare to the second: the new version must be later
  past[1] = past[0];
  ASSERT_EQ(0, utimes(File(*a_).c_str(), past));
  Upload(*a_);
  ASSERT_TRUE(WaitUntil([&] { return VersionOf(JobCopy(*b_)) == "old"; }, 20000));
  Download(*b_);
  ASSERT_EQ("old", VersionOf(File(*b_)));
  if (HasFatalFailure()) return;

  WriteFile(File(*a_), newVersion_);
  if (c.leg == Leg::kDownload) {
    Upload(*a_);
    ASSERT_TRUE(WaitUntil(
        [&] { return fs::exists(JobCopy(*b_)) && fs::file_size(JobCopy(*b_)) == kLarge; }, 30000));
  }
  if (HasFatalFailure()) return;

  // The interrupted run: a download puts the file beside B's own; an upload writes it into A's
  // temporary folder and renames it into the job folder.
  std::vector<std::string> args{"--direction", "to-local"};
  if (c.leg == Leg::kUpload) args = {"--direction", "to-remote", "--upload-all"};
  const std::string watched = c.leg == Leg::kDownload ? Folder(writer) : SmartCopyFolder(writer);
  // What that folder holds once no copy is on its way.
  const std::vector<std::string> leftAlone =
      c.leg == Leg::kDownload ? std::vector<std::string>{kName} : std::vector<std::string>{};
  if (c.fault == Fault::kKill) {
    const pid_t host = StartHost(writer, args, {{"PELKOR_HOST_WRITE_DELAY_US", kSlowWrites}});
    const std::string temp = WaitForHalfWritten(watched, host);
    kill(host, SIGKILL);
    const HostEnd end = WaitForHost(host);
    ASSERT_FALSE(temp.empty()) << "no temporary grew while the host ran:\n" << end.output;
    ASSERT_TRUE(fs::exists(temp)) << "the kill came after the copy was in place";
    EXPECT_LT(fs::file_size(temp), kLarge) << "the kill came after the copy was written";
  } else {
    const HostEnd end = WaitForHost(StartHost(writer, args, {{"PELKOR_HOST_WRITE_FAULT", "28"}}));
    EXPECT_EQ(1, end.exitCode) << end.output;
    EXPECT_NE(std::string::npos, end.output.find("result: error -101")) << end.output;
    EXPECT_EQ(leftAlone, Entries(watched)) << "a failed copy leaves nothing behind";
  }
  // What the interrupted run was to replace still holds the old version, whole, and so does
  // everything downstream of it.
  const std::vector<std::string> old =
      c.leg == Leg::kDownload ? std::vector<std::string>{File(*b_)}
                              : std::vector<std::string>{JobCopy(*a_), JobCopy(*b_), File(*b_)};
  for (const std::string& path : old) EXPECT_EQ("old", VersionOf(path)) << path;
  EXPECT_EQ("ok", IntegrityOf(writer));

  // The next runs: the leftover goes, the new version reaches both machines.
  if (c.leg == Leg::kDownload) {
    Download(*b_);
  } else {
    Upload(*a_);
    ASSERT_TRUE(WaitUntil([&] { return VersionOf(JobCopy(*b_)) == "new"; }, 30000));
    Download(*b_);
  }
  EXPECT_EQ(leftAlone, Entries(watched)) << "the leftover is gone";
  for (const std::string& path : {File(*a_), File(*b_), JobCopy(*a_), JobCopy(*b_)}) {
    EXPECT_EQ("new", VersionOf(path)) << path;
  }
  EXPECT_TRUE(Temporaries(cloud_.path()).empty()) << "a temporary travelled";
  EXPECT_TRUE(Temporaries(a_->Root()).empty());
  EXPECT_TRUE(Temporaries(b_->Root()).empty());
  EXPECT_EQ("ok", IntegrityOf(*a_));
  EXPECT_EQ("ok", IntegrityOf(*b_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedWriteTest,
    ::testing::Values(Case{"DownloadKilledHalfWay", Leg::kDownload, Fault::kKill},
                      Case{"DownloadOnAFullDisk", Leg::kDownload, Fault::kFullDisk},
                      Case{"UploadKilledHalfWay", Leg::kUpload, Fault::kKill},
                      Case{"UploadOnAFullDisk", Leg::kUpload, Fault::kFullDisk}),
    [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
}  // namespace e2e_test
