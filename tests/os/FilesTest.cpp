#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "OsTestUtil.h"

using os_test::MTime;
using os_test::W;
using varen_os::FileKind;

namespace {

class FilesTest : public os_test::OsTest {
 protected:
  std::string P(const std::string& name) const { return dir_ / name; }
  // The library's form of a path below the test folder: the host's POSIX root, "\" after it.
  std::u16string Lib(const std::string& relative) const { return W(dir_.path() + "\\" + relative); }
};

TEST_F(FilesTest, StatusFollowsLinksAndTreatsMissingPathsAsNotFound) {
  pelkor_test::WriteFile(P("f"), "x");
  boost::filesystem::create_directory(P("d"));
  ASSERT_EQ(0, symlink(P("d").c_str(), P("link-d").c_str()));
  ASSERT_EQ(0, symlink(P("gone").c_str(), P("dangling").c_str()));
  ASSERT_EQ(0, mkfifo(P("fifo").c_str(), 0600));

  struct Case {
    std::string relative;
    FileKind follow, noFollow;
  } cases[] = {
      {"f", FileKind::Regular, FileKind::Regular},
      {"d", FileKind::Directory, FileKind::Directory},
      {"link-d", FileKind::Directory, FileKind::Other},
      {"link-d\\", FileKind::Directory, FileKind::Other},  // a final separator still means the link
      {"dangling", FileKind::NotFound, FileKind::Other},
      {"fifo", FileKind::Other, FileKind::Other},
      {"missing", FileKind::NotFound, FileKind::NotFound},
      {"f\\below-a-file", FileKind::NotFound, FileKind::NotFound},  // ENOTDIR
      {std::string(300, 'n'), FileKind::NotFound, FileKind::NotFound},  // ENAMETOOLONG
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.follow, varen_os::Status(Lib(c.relative))) << c.relative;
    EXPECT_EQ(c.noFollow, varen_os::LinkStatus(Lib(c.relative))) << c.relative;
  }
}

TEST_F(FilesTest, StatusRaisesTheFileSystemErrorForOtherFailures) {
  pelkor_test::WriteFile(P("f"), "x");
  varen_os::InjectFault(varen_os::Fault::Status, 1, EACCES);
  try {
    varen_os::Status(Lib("f"));
    FAIL() << "no exception";
  } catch (const boost::filesystem::filesystem_error& e) {
    EXPECT_EQ(EACCES, e.code().value());
    EXPECT_EQ(P("f"), e.path1().string());
  }
  EXPECT_EQ(FileKind::Regular, varen_os::Status(Lib("f")));  // one failure only

  varen_os::InjectFault(varen_os::Fault::Status, 1, ENOENT);
  EXPECT_EQ(FileKind::NotFound, varen_os::Status(Lib("f")));
}

TEST_F(FilesTest, TimesAreWholeSecondsSinceTheEpoch) {
  pelkor_test::WriteFile(P("f"), "x");
  ASSERT_EQ(0, varen_os::SetLastWriteTime(Lib("f"), 1534842307));
  EXPECT_EQ(1534842307, varen_os::LastWriteTime(Lib("f")));
  EXPECT_THROW(varen_os::LastWriteTime(Lib("missing")), boost::filesystem::filesystem_error);
  EXPECT_EQ(ENOENT, varen_os::SetLastWriteTime(Lib("missing"), 1));
  EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(varen_os::Now()), 2.0);
}

TEST_F(FilesTest, CopyReplacesTheTargetAndKeepsTheSourcesTime) {
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  pelkor_test::WriteFile(P("src"), content);
  pelkor_test::WriteFile(P("dst"), "an older and longer text that must go entirely");
  struct timespec times[2] = {{1500000000, 0}, {1534842307, 123456789}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, P("src").c_str(), times, 0));

  ASSERT_EQ(0, varen_os::CopyFile(Lib("src"), Lib("dst")));
  EXPECT_EQ(content, pelkor_test::ReadFile(P("dst")));
  struct stat st;
  ASSERT_EQ(0, stat(P("dst").c_str(), &st));
  EXPECT_EQ(1534842307, st.st_mtim.tv_sec);
  EXPECT_EQ(123456789, st.st_mtim.tv_nsec);
  EXPECT_EQ(content, pelkor_test::ReadFile(P("src")));
}

TEST_F(FilesTest, CopyRefusesWhatWouldLoseData) {
  pelkor_test::WriteFile(P("src"), "precious");
  ASSERT_EQ(0, link(P("src").c_str(), P("hard").c_str()));
  boost::filesystem::create_directory(P("d"));
  ASSERT_EQ(0, mkfifo(P("fifo").c_str(), 0600));

  EXPECT_EQ(EINVAL, varen_os::CopyFile(Lib("src"), Lib("src")));   // onto itself
  EXPECT_EQ(EINVAL, varen_os::CopyFile(Lib("src"), Lib("hard")));  // the same file by another name
  EXPECT_EQ("precious", pelkor_test::ReadFile(P("src")));
  EXPECT_EQ(EISDIR, varen_os::CopyFile(Lib("d"), Lib("x")));
  EXPECT_EQ(EINVAL, varen_os::CopyFile(Lib("fifo"), Lib("x")));  // and does not hang
  EXPECT_EQ(ENOENT, varen_os::CopyFile(Lib("missing"), Lib("x")));
  EXPECT_EQ(EISDIR, varen_os::CopyFile(Lib("src"), Lib("d")));
  EXPECT_FALSE(boost::filesystem::exists(P("x")));
}

TEST_F(FilesTest, AnInjectedCopyFailureTouchesNothing) {
  pelkor_test::WriteFile(P("src"), "new");
  pelkor_test::WriteFile(P("dst"), "old");
  varen_os::InjectFault(varen_os::Fault::Copy, 2, ENOSPC);
  EXPECT_EQ(ENOSPC, varen_os::CopyFile(Lib("src"), Lib("dst")));
  EXPECT_EQ(ENOSPC, varen_os::CopyFile(Lib("src"), Lib("dst")));
  EXPECT_EQ("old", pelkor_test::ReadFile(P("dst")));
  EXPECT_EQ(0, varen_os::CopyFile(Lib("src"), Lib("dst")));
  EXPECT_EQ("new", pelkor_test::ReadFile(P("dst")));

  varen_os::InjectFault(varen_os::Fault::Copy, 1, EIO, 1);  // the first call passes
  EXPECT_EQ(0, varen_os::CopyFile(Lib("src"), Lib("dst")));
  EXPECT_EQ(EIO, varen_os::CopyFile(Lib("src"), Lib("dst")));
  EXPECT_EQ(0, varen_os::CopyFile(Lib("src"), Lib("dst")));
}

TEST_F(FilesTest, MoveReplacesAnExistingTarget) {
  pelkor_test::WriteFile(P("a"), "A");
  pelkor_test::WriteFile(P("b"), "B");
  ASSERT_EQ(0, varen_os::MoveReplace(Lib("a"), Lib("b")));
  EXPECT_EQ("A", pelkor_test::ReadFile(P("b")));
  EXPECT_FALSE(boost::filesystem::exists(P("a")));
  EXPECT_EQ(ENOENT, varen_os::MoveReplace(Lib("a"), Lib("b")));
  varen_os::InjectFault(varen_os::Fault::Move, 1, EACCES);
  EXPECT_EQ(EACCES, varen_os::MoveReplace(Lib("b"), Lib("c")));
  EXPECT_EQ("A", pelkor_test::ReadFile(P("b")));
}

// Across file systems rename fails with EXDEV: copy, keep the time, drop the source.
TEST_F(FilesTest, MoveAcrossFileSystemsCopiesKeepsTheTimeAndUnlinks) {
  pelkor_test::WriteFile(P("a"), "across");
  pelkor_test::WriteFile(P("b"), "old");
  ASSERT_EQ(0, varen_os::SetLastWriteTime(Lib("a"), 1400000000));
  varen_os::InjectFault(varen_os::Fault::Move, 1, EXDEV);
  ASSERT_EQ(0, varen_os::MoveReplace(Lib("a"), Lib("b")));
  EXPECT_EQ("across", pelkor_test::ReadFile(P("b")));
  EXPECT_EQ(1400000000, MTime(P("b")));
  EXPECT_FALSE(boost::filesystem::exists(P("a")));

  // The fallback's copy fails: the source stays.
  pelkor_test::WriteFile(P("c"), "stays");
  varen_os::InjectFault(varen_os::Fault::Move, 1, EXDEV);
  varen_os::InjectFault(varen_os::Fault::Copy, 1, ENOSPC);
  EXPECT_EQ(ENOSPC, varen_os::MoveReplace(Lib("c"), Lib("b")));
  EXPECT_EQ("stays", pelkor_test::ReadFile(P("c")));
  EXPECT_EQ("across", pelkor_test::ReadFile(P("b")));
}

TEST_F(FilesTest, MoveToAnotherRealFileSystem) {
  struct stat here, shm;
  if (stat("/dev/shm", &shm) != 0 || access("/dev/shm", W_OK) != 0 ||
      stat(dir_.path().c_str(), &here) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second writable file system";
  }
  std::string target = "/dev/shm/pelkor-os-move-" + std::to_string(getpid());
  pelkor_test::WriteFile(P("a"), "far");
  ASSERT_EQ(0, varen_os::SetLastWriteTime(Lib("a"), 1400000000));
  ASSERT_EQ(0, varen_os::MoveReplace(Lib("a"), W(target)));
  EXPECT_EQ("far", pelkor_test::ReadFile(target));
  EXPECT_EQ(1400000000, MTime(target));
  EXPECT_FALSE(boost::filesystem::exists(P("a")));
  unlink(target.c_str());
}

TEST_F(FilesTest, RemoveTakesFilesLinksAndEmptyFoldersOnly) {
  pelkor_test::WriteFile(P("f"), "x");
  pelkor_test::WriteFile(P("full/inside"), "x");
  boost::filesystem::create_directory(P("empty"));
  ASSERT_EQ(0, symlink(P("full").c_str(), P("link").c_str()));
  EXPECT_EQ(0, varen_os::Remove(Lib("f")));
  EXPECT_EQ(0, varen_os::Remove(Lib("empty")));
  EXPECT_EQ(0, varen_os::Remove(Lib("missing")));
  EXPECT_EQ(ENOTEMPTY, varen_os::Remove(Lib("full")));
  EXPECT_EQ(0, varen_os::Remove(Lib("link\\")));  // the link, never what it points to
  EXPECT_TRUE(boost::filesystem::exists(P("full/inside")));
  EXPECT_FALSE(boost::filesystem::exists(P("f")));
  EXPECT_FALSE(boost::filesystem::exists(P("empty")));
  EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::symlink_status(P("link"))));

  varen_os::InjectFault(varen_os::Fault::Remove, 1, EBUSY);
  EXPECT_EQ(EBUSY, varen_os::Remove(Lib("full\\inside")));
  EXPECT_TRUE(boost::filesystem::exists(P("full/inside")));
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryMissingParent) {
  bool created = false;
  varen_os::CreateDirectories(Lib("a\\b\\c\\"), created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(boost::filesystem::is_directory(P("a/b/c")));
  varen_os::CreateDirectories(Lib("a\\b"), created);
  EXPECT_FALSE(created);

  pelkor_test::WriteFile(P("file"), "x");
  EXPECT_THROW(varen_os::CreateDirectories(Lib("file"), created), boost::filesystem::filesystem_error);
  EXPECT_THROW(varen_os::CreateDirectories(Lib("file\\sub"), created),
               boost::filesystem::filesystem_error);
  varen_os::InjectFault(varen_os::Fault::CreateDirectory, 1, EACCES);
  try {
    varen_os::CreateDirectories(Lib("x"), created);
    FAIL() << "no exception";
  } catch (const boost::filesystem::filesystem_error& e) {
    EXPECT_EQ(EACCES, e.code().value());
  }
  EXPECT_FALSE(boost::filesystem::exists(P("x")));
}

TEST_F(FilesTest, CreateDirectoryTakesTheModeAndReportsEexist) {
  mode_t old = umask(0);
  EXPECT_EQ(0, varen_os::CreateDirectory(Lib("private"), 0700));
  umask(old);
  EXPECT_EQ(EEXIST, varen_os::CreateDirectory(Lib("private"), 0700));
  EXPECT_EQ(ENOENT, varen_os::CreateDirectory(Lib("no\\parent"), 0700));

  varen_os::OwnerInfo info = varen_os::GetOwnerInfo(Lib("private"));
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.isDirectory);
  EXPECT_FALSE(info.isLink);
  EXPECT_EQ(varen_os::CurrentUid(), info.uid);
  EXPECT_EQ(0700u, info.mode);
  EXPECT_EQ(0, varen_os::ChangeMode(Lib("private"), 0750));
  EXPECT_EQ(0750u, varen_os::GetOwnerInfo(Lib("private")).mode);

  ASSERT_EQ(0, symlink(P("private").c_str(), P("link").c_str()));
  for (const char* name : {"link", "link\\"}) {  // the link itself, not its folder
    info = varen_os::GetOwnerInfo(Lib(name));
    EXPECT_TRUE(info.isLink) << name;
    EXPECT_FALSE(info.isDirectory) << name;
  }
  EXPECT_FALSE(varen_os::GetOwnerInfo(Lib("missing")).exists);
  EXPECT_EQ(0, varen_os::SetHidden(Lib("private")));
  EXPECT_FALSE(varen_os::ErrorMessage(ENOENT).empty());
}

}  // namespace
