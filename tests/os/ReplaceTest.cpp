// The atomic replace: a copy goes aside into a temporary file and is renamed over its target;
// a failure at any step leaves the target's old bytes, and leftovers of killed writers go.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <boost/filesystem.hpp>

#include "OsTestUtil.h"

using os_test::MTime;
using os_test::W;

namespace {

const std::time_t kOldTime = 1000000000;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMillis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ReplaceTest : public os_test::OsTest {
 protected:
  std::string P(const std::string& name) const { return dir_ / name; }

  std::set<std::string> Names(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& e : boost::filesystem::directory_iterator(P(folder))) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // The target as a download finds it: an older version of the settings file.
  void OldTarget(const std::string& path) {
    pelkor_test::WriteFile(P(path), "old bytes");
    ASSERT_EQ(0, varen_os::SetLastWriteTime(W(P(path)), kOldTime));
  }
};

// Several chunks of 64 KiB, so that a write can fail half way through the file.
std::string Content() {
  std::string content(300 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  return content;
}

TEST_F(ReplaceTest, AFailureOnTheWayLeavesTheOldBytesAndNoTemporary) {
  const std::string content = Content();
  pelkor_test::WriteFile(P("src/new"), content);
  boost::filesystem::create_directory(P("stage"));
  struct Fault {
    const char* name;
    varen_os::Fault kind;
    int err, after;
    bool renames;  // the step is the final rename, which a write aside does not make
  } faults[] = {
      {"full disk at the first write", varen_os::Fault::Write, ENOSPC, 0, false},
      {"write error half way", varen_os::Fault::Write, EIO, 2, false},
      {"flush", varen_os::Fault::Flush, EIO, 0, false},
      {"rename", varen_os::Fault::Rename, EACCES, 0, true},
  };
  enum Way { kCopy, kMoveAcrossFileSystems, kWriteAside };
  for (const Fault& f : faults) {
    for (Way way : {kCopy, kMoveAcrossFileSystems, kWriteAside}) {
      if (way == kWriteAside && f.renames) continue;
      SCOPED_TRACE(std::string(f.name) + ", way " + std::to_string(way));
      OldTarget("dst/target");
      pelkor_test::WriteFile(P("moving/new"), content);
      varen_os::InjectFault(f.kind, 1, f.err, f.after);
      int err = 0;
      if (way == kCopy) {
        err = varen_os::CopyFile(W(P("src/new")), W(P("dst/target")));
      } else if (way == kMoveAcrossFileSystems) {
        varen_os::InjectFault(varen_os::Fault::Move, 1, EXDEV);
        err = varen_os::MoveReplace(W(P("moving/new")), W(P("dst/target")));
        EXPECT_EQ(content, pelkor_test::ReadFile(P("moving/new"))) << "the source stays";
      } else {
        std::unique_ptr<varen_os::TemporaryCopy> temp;
        err = varen_os::WriteTemporaryCopy(W(P("src/new")), W(P("stage")), temp);
        EXPECT_EQ(nullptr, temp);
        EXPECT_TRUE(Names("stage").empty());
      }
      EXPECT_EQ(f.err, err);
      EXPECT_EQ("old bytes", pelkor_test::ReadFile(P("dst/target")));
      EXPECT_EQ(kOldTime, MTime(P("dst/target")));
      EXPECT_EQ(std::set<std::string>{"target"}, Names("dst"));
      varen_os::ClearFaults();
    }
  }
}

// While the new bytes are on their way the target still holds the old ones, whole.
TEST_F(ReplaceTest, TheCopyGoesAsideAndTheTargetIsNeverTruncated) {
  const std::string content = Content();
  pelkor_test::WriteFile(P("src"), content);
  ASSERT_EQ(0, varen_os::SetLastWriteTime(W(P("src")), 1534842307));
  OldTarget("dst/target");
  ASSERT_EQ(0, chmod(P("dst/target").c_str(), 0640));
  const bool root = geteuid() == 0;  // only root can give a file to another owner
  if (root) {
    ASSERT_EQ(0, chown(P("dst/target").c_str(), 4321, 4321));
  }
  varen_os::SetWriteDelay(20000);  // a chunk every 20 ms: the copy takes a while

  int err = -1;
  std::thread copier([&] { err = varen_os::CopyFile(W(P("src")), W(P("dst/target"))); });
  std::string seenTarget;
  const bool seen = WaitUntil(
      [&] {
        for (const std::string& name : Names("dst")) {
          if (varen_os::IsTemporaryName(name)) {
            seenTarget = pelkor_test::ReadFile(P("dst/target"));
            return true;
          }
        }
        return false;
      },
      30000);
  copier.join();
  ASSERT_TRUE(seen) << "no temporary beside the target";
  EXPECT_EQ("old bytes", seenTarget);
  EXPECT_EQ(0, err);
  EXPECT_EQ(content, pelkor_test::ReadFile(P("dst/target")));
  EXPECT_EQ(1534842307, MTime(P("dst/target")));
  EXPECT_EQ(std::set<std::string>{"target"}, Names("dst"));
  struct stat st;
  ASSERT_EQ(0, stat(P("dst/target").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777) << "the target's permissions stay";
  if (root) {
    EXPECT_EQ(4321u, st.st_uid) << "and its owner";
  }
}

TEST_F(ReplaceTest, TemporaryNames) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".pelkor-tmp-0123456789abcdef", true},
      {".pelkor-tmp-0123456789ABCDEF", false},
      {".pelkor-tmp-0123456789abcde", false},
      {".pelkor-tmp-0123456789abcdef0", false},
      {".pelkor-tmp-0123456789abcdeg", false},
      {"x.pelkor-tmp-0123456789abcdef", false},
      {".pelkor-tmp-0123456789abcdef.xml", false},
      {"settings.xml", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.temporary, varen_os::IsTemporaryName(std::string(c.name))) << c.name;
    EXPECT_EQ(c.temporary, varen_os::IsTemporaryName(W(c.name))) << c.name;
  }
  // What a copy leaves on its way carries such a name.
  pelkor_test::WriteFile(P("src"), "x");
  std::unique_ptr<varen_os::TemporaryCopy> temp;
  ASSERT_EQ(0, varen_os::WriteTemporaryCopy(W(P("src")), W(dir_.path()), temp));
  const std::string path = varen_os::ToNative(temp->Path());
  EXPECT_TRUE(varen_os::IsTemporaryName(boost::filesystem::path(path).filename().string())) << path;
  EXPECT_EQ("x", pelkor_test::ReadFile(path));
  temp.reset();
  EXPECT_FALSE(boost::filesystem::exists(path)) << "an unused copy goes with its object";
}

// A writer holds its temporary's lock while it lives; a killed writer's lock is gone.
TEST_F(ReplaceTest, LeftoversOfKilledWritersGoAndCopiesOnTheirWayStay) {
  const std::string leftover = P("dst/.pelkor-tmp-00000000000000aa");
  const std::string live = P("dst/.pelkor-tmp-00000000000000bb");
  const std::string userFile = P("dst/.pelkor-tmp-mine");
  pelkor_test::WriteFile(leftover, "half of a copy");
  pelkor_test::WriteFile(live, "on its way");
  pelkor_test::WriteFile(userFile, "a user's file");
  pelkor_test::WriteFile(P("elsewhere"), "not a temporary");
  ASSERT_EQ(0, symlink(P("elsewhere").c_str(), P("dst/.pelkor-tmp-00000000000000cc").c_str()));
  const int writer = open(live.c_str(), O_RDONLY);
  ASSERT_LE(0, writer);
  ASSERT_EQ(0, flock(writer, LOCK_EX));

  pelkor_test::WriteFile(P("src"), "new");
  ASSERT_EQ(0, varen_os::CopyFile(W(P("src")), W(P("dst/target"))));
  EXPECT_EQ((std::set<std::string>{"target", ".pelkor-tmp-00000000000000bb", ".pelkor-tmp-mine",
                                   ".pelkor-tmp-00000000000000cc"}),
            Names("dst"));

  EXPECT_EQ(EBUSY, varen_os::RemoveLeftoverTemporary(W(live)));
  EXPECT_EQ(EINVAL, varen_os::RemoveLeftoverTemporary(W(userFile)));
  EXPECT_EQ(EINVAL, varen_os::RemoveLeftoverTemporary(W(P("dst/.pelkor-tmp-00000000000000cc"))));
  EXPECT_EQ("not a temporary", pelkor_test::ReadFile(P("elsewhere")));
  close(writer);
  EXPECT_EQ(0, varen_os::RemoveLeftoverTemporary(W(live)));
  EXPECT_FALSE(boost::filesystem::exists(live));
  EXPECT_EQ(0, varen_os::RemoveLeftoverTemporary(W(live))) << "gone already";
}

// Into a host's folder a linked settings file stays linked and gets the new bytes; a move (the
// way into the cloud folder) replaces a link there and never writes through it.
TEST_F(ReplaceTest, ACopyFollowsALinkAtItsTargetAndAMoveReplacesIt) {
  pelkor_test::WriteFile(P("src"), "new");
  pelkor_test::WriteFile(P("real/settings.xml"), "old");
  ASSERT_EQ(0, symlink(P("real/settings.xml").c_str(), P("linked.xml").c_str()));
  ASSERT_EQ(0, varen_os::CopyFile(W(P("src")), W(P("linked.xml"))));
  EXPECT_EQ("new", pelkor_test::ReadFile(P("real/settings.xml")));
  EXPECT_TRUE(boost::filesystem::is_symlink(P("linked.xml")));
  EXPECT_EQ(std::set<std::string>{"settings.xml"}, Names("real"));

  pelkor_test::WriteFile(P("real/outside.txt"), "outside");
  ASSERT_EQ(0, symlink(P("real/outside.txt").c_str(), P("cloud.txt").c_str()));
  boost::filesystem::create_directory(P("stage"));
  std::unique_ptr<varen_os::TemporaryCopy> temp;
  ASSERT_EQ(0, varen_os::WriteTemporaryCopy(W(P("src")), W(P("stage")), temp));
  ASSERT_EQ(0, varen_os::MoveReplace(temp->Path(), W(P("cloud.txt"))));
  temp->Release();
  EXPECT_FALSE(boost::filesystem::is_symlink(P("cloud.txt")));
  EXPECT_EQ("new", pelkor_test::ReadFile(P("cloud.txt")));
  EXPECT_EQ("outside", pelkor_test::ReadFile(P("real/outside.txt")));
}

}  // namespace
