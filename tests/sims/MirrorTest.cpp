// Two simulated machines share one cloud directory: what the library puts into one machine's
// job folder reaches the other's, and both engines report it as file events.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "SimTestUtil.h"

namespace sims_test {
namespace {

namespace fs = boost::filesystem;

const char kUser[] = "G1";
const char kJob[] = "pelkor";
const char kStore[] = "/AppSettings/VNTL/23/Presets";
const char kFile[] = "/AppSettings/VNTL/23/Presets/Brushes/sub/a.txt";

using Event = std::map<std::string, std::string>;

// One machine with its engine and a peer node that plays the library's job set-up.
struct Side {
  std::unique_ptr<pelkor_test::SimMachine> machine;
  std::unique_ptr<kit::PeerNode> lib;
  std::unique_ptr<Inbox> inbox;
  EndPoint kevo;
  std::string observer;       // watches the store
  std::string otherObserver;  // watches another store

  void Start(const std::string& cloud, const std::string& name) {
    pelkor_test::SimMachine::Options o;
    o.name = name;
    o.kevoRoles = "engine";
    machine.reset(new pelkor_test::SimMachine(cloud, o));
    {
      auto scope = machine->Enter();
      lib.reset(new kit::PeerNode("PELK", "1.0"));
    }
    ASSERT_TRUE(lib->Started()) << lib->Error();
    inbox.reset(new Inbox(*lib));
    machine->StartKevo();
    ASSERT_TRUE(lib->WaitForEndPoint("KEVO", 10000, &kevo));
    observer = Observe(kStore);
    otherObserver = Observe("/AppSettings/Other/1/S");
    fs::create_directories(machine->JobFolder());
    Request("sync.in.request.job.create",
            Fill(T4, {kUser, kJob, machine->JobFolder(), "/sync", "false", "false", "c",
                      "ethereal", "sync.in.request.job.create", kZeroCloud}));
    Request("sync.in.request.job.enable",
            Fill(T1, {kUser, kJob, "e", "sync.in.request.job.enable", kZeroCloud}));
    WaitForState("idle");
  }

  Answer Request(const std::string& type, const std::string& payload) {
    EXPECT_EQ(lib->Send(kevo, type, payload), varen::morvix::api5::MORVIX_MESSAGE_SUCCESS);
    Answer a;
    const std::string answerType = "sync.out.response." + type.substr(strlen("sync.in.request."));
    EXPECT_TRUE(inbox->Next(answerType, 5000, &a)) << answerType;
    EXPECT_EQ(a.Get("status"), "success") << a.payload;
    return a;
  }

  std::string Observe(const std::string& prefix) {
    return Request("sync.in.request.observer.create",
                   Fill(T5, {kUser, kJob, "o", prefix, "sync.in.request.observer.create",
                             kZeroCloud}))
        .Get("observerid");
  }

  void WaitForState(const std::string& major, const std::string& minor = "") {
    for (;;) {
      Answer a;
      ASSERT_TRUE(inbox->Next("sync.out.notify.job.status", 5000, &a)) << "no " << major;
      if (a.Get("majorstate") == major && (minor.empty() || a.Get("minorstate") == minor)) return;
    }
  }

  // The next event on the path, with every file-event notice checked on the way.
  bool NextEvent(const std::string& path, Event* found) {
    Answer a;
    while (inbox->Next("sync.out.notify.job.fileevent", 5000, &a)) {
      EXPECT_NE(a.Get("observerid"), otherObserver) << "event outside the observed store";
      EXPECT_EQ(a.Get("observerid"), observer);
      EXPECT_EQ(a.Get("job"), kJob);
      EXPECT_EQ(a.Get("userid"), kUser);
      for (const Event& e : a.Items("events", "event")) {
        EXPECT_EQ(e.at("path").compare(0, strlen(kStore), kStore), 0) << e.at("path");
        if (e.at("path") == path) {
          *found = e;
          return true;
        }
      }
    }
    return false;
  }

  std::string InJob(const std::string& eventPath) const { return machine->JobFolder() + eventPath; }
};

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.Start(cloud_.path() + "/cloud", "a");
    b_.Start(cloud_.path() + "/cloud", "b");
  }

  pelkor_test::TempDir cloud_;
  Side a_;
  Side b_;
};

int64_t MtimeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void ExpectGoodEvent(const Event& e, const std::string& side, const std::string& operation) {
  EXPECT_EQ(e.at("side"), side);
  EXPECT_EQ(e.at("operation"), operation);
  EXPECT_EQ(e.at("stage"), "after");
  EXPECT_EQ(e.at("is_folder"), "false");
  EXPECT_EQ(e.at("err_code"), "none");
  EXPECT_EQ(e.at("err_type"), "success");
  EXPECT_EQ(e.count("to"), 0u);
}

TEST_F(MirrorTest, FileOfOneJobFolderReachesTheOtherAndBothEnginesReportIt) {
  pelkor_test::PlaceFile(a_.InJob(kFile), "one");
  ASSERT_TRUE(pelkor_test::WaitUntil(
      [&] { return pelkor_test::ReadFile(b_.InJob(kFile)) == "one"; }, 10000));
  EXPECT_EQ(MtimeOf(b_.InJob(kFile)), MtimeOf(a_.InJob(kFile)));
  Event e;
  ASSERT_TRUE(a_.NextEvent(kFile, &e));
  ExpectGoodEvent(e, "remote", "create");
  ASSERT_TRUE(b_.NextEvent(kFile, &e));
  ExpectGoodEvent(e, "local", "create");

  // A change on the other machine comes back.
  pelkor_test::PlaceFile(b_.InJob(kFile), "two");
  ASSERT_TRUE(pelkor_test::WaitUntil(
      [&] { return pelkor_test::ReadFile(a_.InJob(kFile)) == "two"; }, 10000));
  ASSERT_TRUE(b_.NextEvent(kFile, &e));
  ExpectGoodEvent(e, "remote", "overwrite");
  ASSERT_TRUE(a_.NextEvent(kFile, &e));
  ExpectGoodEvent(e, "local", "overwrite");

  fs::remove(a_.InJob(kFile));
  ASSERT_TRUE(pelkor_test::WaitUntil([&] { return !fs::exists(b_.InJob(kFile)); }, 10000));
  ASSERT_TRUE(a_.NextEvent(kFile, &e));
  ExpectGoodEvent(e, "remote", "delete");
  ASSERT_TRUE(b_.NextEvent(kFile, &e));
  ExpectGoodEvent(e, "local", "delete");
  EXPECT_TRUE(fs::is_directory(b_.InJob("/AppSettings/VNTL/23/Presets/Brushes/sub")))
      << "only the file went";
}

// The job goes on once its folder is back, whether the library asks for a restore or only
// makes the folder again (as its job set-up does before every sync).
TEST_F(MirrorTest, JobWhoseFolderVanishedStopsWithoutEmptyingTheCloudAndGoesOnOnceItIsBack) {
  pelkor_test::PlaceFile(a_.InJob(kFile), "kept");
  ASSERT_TRUE(pelkor_test::WaitUntil(
      [&] { return pelkor_test::ReadFile(b_.InJob(kFile)) == "kept"; }, 10000));

  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restore asked for" : "folder made again only");
    // Gone in one step, as when the folder is moved to the wastebasket.
    fs::rename(a_.machine->JobFolder(), a_.machine->JobFolder() + ".gone");
    fs::remove_all(a_.machine->JobFolder() + ".gone");
    a_.WaitForState("stopped", "local_folder_missing");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pelkor_test::ReadFile(b_.InJob(kFile)), "kept") << "the other machine kept the file";

    fs::create_directories(a_.machine->JobFolder());
    if (restore) {
      a_.Request("sync.in.request.job.restart",
                 Fill(T7, {kUser, kZeroCloud, kJob, "restoreFiles", "r", "sync.in.request.job.restart"}));
    }
    ASSERT_TRUE(pelkor_test::WaitUntil(
        [&] { return pelkor_test::ReadFile(a_.InJob(kFile)) == "kept"; }, 10000));
    a_.WaitForState("idle");
    EXPECT_EQ(pelkor_test::ReadFile(b_.InJob(kFile)), "kept");
  }
}

}  // namespace
}  // namespace sims_test
