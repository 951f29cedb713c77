// Paths in the host's own form, through real syncs between two simulated machines (the sync
// engine's job): a host names its files as POSIX paths, with "/" or "\" between the parts,
// with or without their path in the collection, and every path it gets back is one it can
// open.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2eHost.h"
#include "pelkor_os/Os.h"

namespace e2e_test {
namespace {

using pelkor_test::ReadFile;
using pelkor_test::WaitUntil;
using pelkor_test::WriteFile;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string WithBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::vector<std::string> Sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// How a host writes the parts of a file's path below its folder (and of its relative path).
enum class Separators {
  Slashes,
  Backslashes,
  Mixed,  // the folder, "\", then the part below it with "/" (how hosts used to join them)
};

// One file of the table: where it lies below the host's folder and how the host names it.
struct PathCase {
  std::string name;
  std::string below;  // "/"-separated
  Separators separators;
  bool withRelative;  // the host gives the file's path in the collection
};

std::string Joined(const std::string& folder, const std::string& below, Separators separators) {
  switch (separators) {
    case Separators::Slashes:
      return folder + "/" + below;
    case Separators::Backslashes:
      return folder + "\\" + WithBackslashes(below);
    case Separators::Mixed:
      return folder + "\\" + below;
  }
  return std::string();
}

std::vector<PathCase> Cases() {
  return {
      {"relative path given", "given.txt", Separators::Slashes, true},
      {"relative path derived", "derived.txt", Separators::Slashes, false},
      {"a folder in the relative path", "sub/y.txt", Separators::Slashes, true},
      {"backslashes", "back/slashed.txt", Separators::Backslashes, true},
      {"mixed separators", "mixed/x.txt", Separators::Mixed, true},
      {"nested folders, derived", "deep/er/z.txt", Separators::Slashes, false},
      {"spaces and non-ASCII letters", "Mes r\xC3\xA9glages/Pinsel \xC3\xA4 \xE2\x82\xAC.txt",
       Separators::Slashes, true},
      // With the folder in front, longer than the 250 bytes the library's form keeps as it is.
      {"long path", "long/" + std::string(230, 'n') + ".txt", Separators::Slashes, false},
  };
}

class HostPathsTest : public TwoMachinesTest {
 protected:
  void SetUp() override {
    TwoMachinesTest::SetUp();
    a_->StartKevo();
    b_->StartKevo();
  }

  // The items as the host writes them (their relative paths kept in `relatives`), and the
  // paths it must get back for them.
  static std::vector<Item> ItemsFor(const Host& host, const std::vector<PathCase>& cases,
                                    std::vector<std::string>* relatives,
                                    std::vector<std::string>* expected) {
    relatives->clear();
    for (const PathCase& c : cases) relatives->push_back(Joined("Presets", c.below, c.separators));
    std::vector<Item> items;
    for (size_t i = 0; i < cases.size(); ++i) {
      const PathCase& c = cases[i];
      items.push_back({Joined(host.Folder(), c.below, c.separators),
                       c.withRelative ? (*relatives)[i].c_str() : nullptr});
      expected->push_back(host.FilePath(c.below));
    }
    return items;
  }

  // Marks the table's files as the host writes them and syncs them to the cloud; the run's
  // lists come back.
  static RunResult MarkAndUpload(Host& host, const std::vector<PathCase>& cases, bool isDelete,
                                 std::vector<std::string>* expected) {
    std::vector<std::string> relatives;
    const std::vector<Item> items = ItemsFor(host, cases, &relatives, expected);
    const std::vector<int> marked = host.MarkItems(items, isDelete);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(0, marked[i]) << cases[i].name;
    RunResult run = host.Sync(Pelkor_SyncDirection_ToRemote);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(0, run.errorCode);
    return run;
  }

  // Syncs from the cloud; every file's path on this machine is handed back, in the host's form.
  static RunResult Download(Host& host, const std::vector<PathCase>& cases,
                            std::vector<std::string>* expected) {
    for (const PathCase& c : cases) expected->push_back(host.FilePath(c.below));
    RunResult run = host.Sync(Pelkor_SyncDirection_ToLocal);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(0, run.errorCode);
    return run;
  }
};

TEST_F(HostPathsTest, FilesNamedInTheHostsFormTravelAndComeBackInIt) {
  const std::vector<PathCase> cases = Cases();
  OnMachine(*a_, [&](Host& host) {
    for (const PathCase& c : cases) WriteFile(host.FilePath(c.below), c.name + "\n");
    std::vector<std::string> expected;
    RunResult run = MarkAndUpload(host, cases, false, &expected);
    ASSERT_LT(250u, expected.back().size());
    EXPECT_EQ(Sorted(expected), Sorted(run.uploaded)) << "every marked file went up";
    for (const PathCase& c : cases) {
      EXPECT_EQ(c.name + "\n", ReadFile(ArrivedOn(*a_, c.below))) << c.name;
    }
    // The host was asked about each file with the paths it gave, in its own form.
    std::vector<std::string> asked, askedRelative, hostRelatives;
    for (const Question& q : host.Questions()) {
      asked.push_back(q.localPath);
      askedRelative.push_back(q.relativePath);
    }
    for (const PathCase& c : cases) hostRelatives.push_back("Presets/" + c.below);
    EXPECT_EQ(Sorted(expected), Sorted(asked));
    EXPECT_EQ(Sorted(hostRelatives), Sorted(askedRelative));

    char storeFolder[1025] = {};
    ASSERT_EQ(0, Pelkor_GetStoreLocalPath(host.Manager(), Host::kApp, Host::kVersion,
                                          Host::kStore, storeFolder, sizeof storeFolder));
    EXPECT_EQ(a_->JobFolder() + "/AppSettings/CVTX/19/Presets", std::string(storeFolder));
  });

  OnMachine(*b_, [&](Host& host) {
    for (const PathCase& c : cases) {
      ASSERT_TRUE(WaitUntil([&] { return ReadFile(ArrivedOn(*b_, c.below)) == c.name + "\n"; },
                            10000))
          << c.name << " did not reach the other machine's job folder";
    }
    std::vector<std::string> expected;
    RunResult run = Download(host, cases, &expected);
    EXPECT_EQ(Sorted(expected), Sorted(run.addedLocally));
    for (const PathCase& c : cases) {
      EXPECT_EQ(c.name + "\n", ReadFile(host.FilePath(c.below))) << c.name;
    }
  });

  // The deletions, marked the same ways, come back in the same form on both machines.
  OnMachine(*a_, [&](Host& host) {
    for (const PathCase& c : cases) ASSERT_EQ(0, unlink(host.FilePath(c.below).c_str()));
    std::vector<std::string> expected;
    RunResult run = MarkAndUpload(host, cases, true, &expected);
    EXPECT_EQ(Sorted(expected), Sorted(run.removedRemotely));
  });
  OnMachine(*b_, [&](Host& host) {
    for (const PathCase& c : cases) {
      ASSERT_TRUE(WaitUntil([&] { return !Exists(ArrivedOn(*b_, c.below)); }, 10000)) << c.name;
    }
    std::vector<std::string> expected;
    RunResult run = Download(host, cases, &expected);
    EXPECT_EQ(Sorted(expected), Sorted(run.removedLocally));
    for (const PathCase& c : cases) EXPECT_FALSE(Exists(host.FilePath(c.below))) << c.name;
  });
}

// A file that fails is named in the error callback as the host can open it, also when the host
// wrote it with "\" and it is longer than the library's short form.
TEST_F(HostPathsTest, AFailedFileIsNamedInTheHostsForm) {
  OnMachine(*a_, [&](Host& host) {
    const std::string below = "long/" + std::string(230, 'f') + ".txt";
    WriteFile(host.FilePath(below), "never arrives\n");
    ASSERT_EQ(std::vector<int>{0},
              host.MarkItems({{Joined(host.Folder(), below, Separators::Backslashes), nullptr}},
                             false));
    // The copy is renamed into its place in the cloud folder: that step fails.
    varen_os::InjectFault(varen_os::Fault::Move, 1, EIO);
    RunResult run = host.Sync(Pelkor_SyncDirection_ToRemote);
    varen_os::ClearFaults();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Pelkor_Status_FileOpFailed, run.errorCode);
    EXPECT_EQ(std::vector<std::string>{host.FilePath(below)}, run.errorTexts);
  });
}

}  // namespace
}  // namespace e2e_test
