// Host files whose names differ only in letter case: two files here, one row to the library's
// case-insensitive tables. The second one is refused instead of sharing the first one's row.
#include <gtest/gtest.h>

#include "ManagerFixture.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "pelkor_os/Os.h"

using varen_pelkor::Pelkor_Store;
using varen_pelkor::Pelkor_SyncFile;

namespace {

class LetterCaseTest : public pelkor_test::ManagerFixture {
 protected:
  Pelkor_Store* store_ = nullptr;
  varen_pelkor::Pelkor_StoreKey key_;
  std::string folder_ = root_ / "local/brushes";

  void SetUp() override {
    ManagerFixture::SetUp();
    varen_pelkor::Pelkor_Logger::CreateInstance("CVTX", "19.0");
    store_ = Open("CVTX", "19.0", "Presets");
    ASSERT_NE(nullptr, store_);
    key_ = store_->key;
    ASSERT_EQ(0, manager_.EnableSyncPath(key_, "Brushes", folder_, "brushes", true));
  }
  void TearDown() override { varen_pelkor::Pelkor_Logger::DestroyInstance(); }

  std::string File(const std::string& name, const std::string& content) {
    MakeLocal("brushes/" + name, content);
    return folder_ + "\\" + name;
  }
  // Every local row of the collection.
  std::vector<Pelkor_SyncFile> Rows() {
    std::vector<Pelkor_SyncFile> rows;
    manager_.GetDBManager()->GetLocalFileListByState(manager_.GetVarenId(),
                                                     manager_.GetCloudName(), key_, rows);
    return rows;
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : pelkor_test::LogLines(root_ / "Pelkor")) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

struct TwinCase {
  const char* name;
  const char* second;          // the other file, below the sync path's folder
  const char* secondRelative;  // its relative path as the host gives it
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

class LetterCaseTwinTest : public LetterCaseTest,
                           public ::testing::WithParamInterface<TwinCase> {};

TEST_P(LetterCaseTwinTest, IsRefusedAndTheRecordedFileKeepsItsRow) {
  const std::string first = File("a.txt", "first");
  ASSERT_EQ(0, manager_.PutFile(key_, "Brushes", first, "brushes\\a.txt"));
  const std::string second = File(GetParam().second, "second");

  EXPECT_EQ(-11, manager_.PutFile(key_, "Brushes", second, GetParam().secondRelative));
  EXPECT_TRUE(Logged("it differs only in letter case from the recorded " + first));
  // Removing or forgetting the other file must not touch the first one's row either.
  EXPECT_EQ(-11, manager_.DelFile(key_, "Brushes", second, GetParam().secondRelative));
  EXPECT_EQ(-11, manager_.UndoMarkFile(key_, "Brushes", second, GetParam().secondRelative));

  std::vector<Pelkor_SyncFile> rows = Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(first, rows[0].LocalPath);
  EXPECT_EQ("brushes\\a.txt", rows[0].RelativePath);
  EXPECT_EQ(Pelkor_AssetState_Add, rows[0].SyncState);

  // The recorded spelling itself is marked again as before, and another name is another file.
  EXPECT_EQ(0, manager_.PutFile(key_, "Brushes", first, "brushes\\a.txt"));
  EXPECT_EQ(0, manager_.PutFile(key_, "Brushes", File("b.txt", "b"), "brushes\\b.txt"));
  EXPECT_EQ(2u, Rows().size());
  EXPECT_EQ(0, manager_.UndoMarkFile(key_, "Brushes", first, "brushes\\a.txt"));
  EXPECT_EQ(1u, Rows().size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LetterCaseTwinTest,
    ::testing::Values(TwinCase{"BothPaths", "A.txt", "brushes\\A.txt"},
                      TwinCase{"RelativePathDerived", "A.txt", ""},
                      TwinCase{"RelativePathOnly", "sub/a.txt", "brushes\\A.txt"}),
    [](const ::testing::TestParamInfo<TwinCase>& i) { return std::string(i.param.name); });

}  // namespace
