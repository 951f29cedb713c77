// The folder mirror's rules when both sides changed between two passes.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "SimMirror.h"
#include "TestSupport.h"

namespace {

namespace fs = boost::filesystem;
using pelkor_sim::Mirror;
using pelkor_sim::MirrorChange;
using pelkor_test::ReadFile;
using pelkor_test::WriteFile;

void SetMtime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Case {
  const char* name;
  // Both sides hold f.txt ("base", synced) and folder d/ before `change` runs.
  std::function<void(const std::string& local, const std::string& cloud)> change;
  std::string localAfter;  // f.txt's text on each side after a pass; "-" for no file
  std::string cloudAfter;
};

TEST(MirrorRulesTest, ConcurrentChangesSettleOnOneVersion) {
  const std::vector<Case> cases = {
      {"the newer change wins",
       [](const std::string& l, const std::string& c) {
         WriteFile(l + "/f.txt", "local");
         SetMtime(l + "/f.txt", 2000);
         WriteFile(c + "/f.txt", "cloud");
         SetMtime(c + "/f.txt", 3000);
       },
       "cloud", "cloud"},
      {"a change beats a deletion",
       [](const std::string& l, const std::string& c) {
         fs::remove(l + "/f.txt");
         WriteFile(c + "/f.txt", "cloud");
       },
       "cloud", "cloud"},
      {"a deletion alone is carried over",
       [](const std::string& l, const std::string&) { fs::remove(l + "/f.txt"); }, "-", "-"},
      {"copies in flight are left alone",
       [](const std::string& l, const std::string&) {
         WriteFile(l + "/.kevo-sim-tmp-1-1", "half");
       },
       "base", "base"},
      {"the library's copies, on their way or left by a killed host, are left alone",
       [](const std::string& l, const std::string& c) {
         WriteFile(l + "/.pelkor-tmp-00000000000000aa", "half");
         WriteFile(c + "/d/.pelkor-tmp-00000000000000bb", "half");
       },
       "base", "base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pelkor_test::TempDir dir;
    const std::string local = dir / "local", cloud = dir / "cloud";
    WriteFile(local + "/f.txt", "base");
    SetMtime(local + "/f.txt", 1000);
    fs::create_directories(local + "/d");
    fs::create_directories(cloud);
    Mirror mirror;
    mirror.SetRoots(local, cloud);
    mirror.Pass();
    ASSERT_EQ(ReadFile(cloud + "/f.txt"), "base");

    c.change(local, cloud);
    mirror.Pass();
    EXPECT_EQ(fs::exists(local + "/f.txt") ? ReadFile(local + "/f.txt") : "-", c.localAfter);
    EXPECT_EQ(fs::exists(cloud + "/f.txt") ? ReadFile(cloud + "/f.txt") : "-", c.cloudAfter);
    EXPECT_FALSE(fs::exists(cloud + "/.kevo-sim-tmp-1-1"));
    EXPECT_FALSE(fs::exists(cloud + "/.pelkor-tmp-00000000000000aa"));
    EXPECT_FALSE(fs::exists(local + "/d/.pelkor-tmp-00000000000000bb"));
    EXPECT_TRUE(mirror.Pass().empty()) << "settled after one pass";
  }
}

TEST(MirrorRulesTest, FolderRemovedOnOneSideStaysWhenTheOtherAddedToIt) {
  pelkor_test::TempDir dir;
  const std::string local = dir / "local", cloud = dir / "cloud";
  WriteFile(local + "/d/old.txt", "old");
  fs::create_directories(cloud);
  Mirror mirror;
  mirror.SetRoots(local, cloud);
  mirror.Pass();
  ASSERT_EQ(ReadFile(cloud + "/d/old.txt"), "old");

  fs::remove_all(local + "/d");
  WriteFile(cloud + "/d/new.txt", "new");
  const std::vector<MirrorChange> changes = mirror.Pass();
  EXPECT_EQ(ReadFile(local + "/d/new.txt"), "new");
  EXPECT_FALSE(fs::exists(cloud + "/d/old.txt"));
  EXPECT_TRUE(fs::is_directory(cloud + "/d"));
  bool oldDeleted = false;
  for (const MirrorChange& ch : changes) {
    if (ch.path == "d/old.txt") {
      oldDeleted = ch.toCloud && ch.op == pelkor_sim::MirrorOp::kDelete;
    }
    EXPECT_FALSE(ch.path == "d" && ch.op == pelkor_sim::MirrorOp::kDelete) << "d was kept";
  }
  EXPECT_TRUE(oldDeleted);
  EXPECT_TRUE(mirror.Pass().empty());
}

}  // namespace

namespace {

// The engine checks the roots before a pass, but a root can go between that look and the scan.
TEST(MirrorRulesTest, RootGoneAfterAPassRemovesNothingOnTheOtherSide) {
  for (const bool localGone : {true, false}) {
    SCOPED_TRACE(localGone ? "local root gone" : "cloud root gone");
    pelkor_test::TempDir dir;
    const std::string local = dir / "local", cloud = dir / "cloud";
    WriteFile(local + "/f.txt", "base");
    fs::create_directories(cloud);
    Mirror mirror;
    mirror.SetRoots(local, cloud);
    mirror.Pass();
    ASSERT_EQ(ReadFile(cloud + "/f.txt"), "base");

    fs::remove_all(localGone ? local : cloud);
    EXPECT_TRUE(mirror.Pass().empty());
    EXPECT_EQ(ReadFile((localGone ? cloud : local) + "/f.txt"), "base");
    EXPECT_FALSE(mirror.Fresh()) << "the base stays for when the root is back";
  }
}

}  // namespace

namespace {

// A root, or a store's folder three levels below it, that vanishes is never mirrored as
// removals; once it is there again, also when it was made anew between two passes with some
// file put into it, both sides are merged. A folder being removed loses its files one by one
// before it goes itself: a pass that sees it half emptied lets the removals wait to settle, and
// by then the folder is gone.
TEST(MirrorRulesTest, AFolderThatVanishesOrIsMadeAnewIsMergedNotMirrored) {
  const std::string kStore = "/A/1/S";
  struct Case {
    const char* name;
    bool cloudSide;        // the folder goes on the cloud side (else on the local side)
    std::string folder;    // below the side's root; "" for the root itself
    bool remake;           // made anew, with one new file, before the next pass
    bool halfRemoved;      // a pass sees it with one file gone before it goes
  };
  const std::vector<Case> cases = {
      {"local root gone, then back", false, "", false, false},
      {"local root made anew between passes", false, "", true, false},
      {"cloud root made anew between passes", true, "", true, false},
      {"store folder gone", false, kStore, false, false},
      {"store folder made anew between passes", false, kStore, true, false},
      {"cloud's store folder made anew between passes", true, kStore, true, false},
      {"application folder gone", false, "/A", false, false},
      {"local root seen half removed", false, "", false, true},
      {"store folder seen half removed", false, kStore, false, true},
      {"cloud root seen half removed", true, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pelkor_test::TempDir dir;
    const std::string local = dir / "local", cloud = dir / "cloud";
    const std::vector<std::string> files{kStore + "/c/one.txt", kStore + "/c/two.txt",
                                         "/A/1/T/c/other.txt"};
    for (const std::string& f : files) WriteFile(local + f, "base");
    fs::create_directories(cloud);
    Mirror mirror;
    mirror.ProtectFoldersAtDepth(pelkor_sim::kStoreFolderDepth);
    if (c.halfRemoved) mirror.SetRemovalSettleMs(200);
    mirror.SetRoots(local, cloud);
    mirror.Pass();
    ASSERT_EQ(ReadFile(cloud + files[0]), "base");

    const std::string side = c.cloudSide ? cloud : local;
    const std::string other = c.cloudSide ? local : cloud;
    if (c.halfRemoved) {
      fs::remove(side + files[0]);
      for (const MirrorChange& ch : mirror.Pass()) {
        EXPECT_NE(ch.op, pelkor_sim::MirrorOp::kDelete) << "half removed: " << ch.path;
      }
      EXPECT_EQ(ReadFile(other + files[0]), "base") << "half removed";
    }
    fs::remove_all(side + c.folder);
    if (c.remake) {
      WriteFile(side + c.folder + (c.folder.empty() ? kStore : "") + "/c/new.txt", "new");
    } else {
      for (const MirrorChange& ch : mirror.Pass()) {
        EXPECT_NE(ch.op, pelkor_sim::MirrorOp::kDelete) << ch.path;
      }
      for (const std::string& f : files) EXPECT_EQ(ReadFile(other + f), "base") << f;
      // Back, as the library makes the stores' folders again.
      fs::create_directories(side + kStore);
      fs::create_directories(side + "/A/1/T");
    }
    for (const MirrorChange& ch : mirror.Pass()) {
      EXPECT_NE(ch.op, pelkor_sim::MirrorOp::kDelete) << ch.path;
    }
    for (const std::string& f : files) {
      EXPECT_EQ(ReadFile(other + f), "base") << f << " on the other side";
      EXPECT_EQ(ReadFile(side + f), "base") << f << " brought back";
    }
    if (c.remake) {
      EXPECT_EQ(ReadFile(other + kStore + "/c/new.txt"), "new");
    }
    EXPECT_TRUE(mirror.Pass().empty()) << "settled";

    // A removal of a single file is mirrored as before (once it has settled).
    fs::remove(side + files[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool carried = false;
    while (!carried && std::chrono::steady_clock::now() < deadline) {
      mirror.Pass();
      carried = !fs::exists(other + files[1]);
      if (!carried) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(carried);
    EXPECT_EQ(ReadFile(other + files[0]), "base");
  }
}

}  // namespace

namespace {

// A folder can be made anew (the library makes the stores' folders again) after a pass looked
// and before it refreshes its holds; the hold must not take the new folder for the one it held,
// or the next pass mirrors the old files as removed instead of merging.
TEST(MirrorRulesTest, AHoldNeverTakesAFolderMadeAnewForTheOneItHeld) {
  struct Case {
    const char* name;
    std::function<void(pelkor_sim::FolderHold&, const std::string&)> change;
  };
  const std::vector<Case> cases = {
      {"replaced before the refresh",
       [](pelkor_sim::FolderHold& hold, const std::string& path) {
         fs::remove_all(path);
         fs::create_directories(path);
         hold.Refresh(path);
       }},
      {"missing at a refresh, made anew before the next",
       [](pelkor_sim::FolderHold& hold, const std::string& path) {
         fs::remove_all(path);
         hold.Refresh(path);
         fs::create_directories(path);
         hold.Refresh(path);
       }},
      {"seen missing, back before the refresh",
       [](pelkor_sim::FolderHold& hold, const std::string& path) {
         fs::remove_all(path);
         hold.Lose();
         fs::create_directories(path);
         hold.Refresh(path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pelkor_test::TempDir dir;
    const std::string path = dir / "store";
    fs::create_directories(path);
    pelkor_sim::FolderHold hold;
    hold.Refresh(path);
    ASSERT_TRUE(hold.Same(path));
    hold.Refresh(path);
    ASSERT_TRUE(hold.Same(path)) << "the folder held stays held";

    c.change(hold, path);
    EXPECT_FALSE(hold.Same(path));
    pelkor_sim::FolderHold fresh;
    fresh.Refresh(path);
    EXPECT_TRUE(fresh.Same(path)) << "a new hold takes the new folder";
  }
}

}  // namespace
