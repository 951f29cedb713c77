// A file replaced within the second of its last sync keeps that sync's date, since dates count
// whole seconds: the upload leg tells the two versions apart by their sizes.
#include <gtest/gtest.h>

#include "SyncFixture.h"

using pelkor_test::Native;
using pelkor_test::ReadFile;

namespace {

const int kToRemote = 2;

class ReplacedWithinTheSecondTest : public pelkor_test::FenwoSyncFixture {};

TEST_F(ReplacedWithinTheSecondTest, IsUploadedAndNotTakenForTheCopyAlreadyInTheCloud) {
  PluginReady();
  Synced("f.txt", "version one");
  // Saved again by replacement (written aside, renamed over) in the same second.
  pelkor_test::PlaceFile(Native(LocalFile("f.txt")), "version two, a little longer");
  pelkor_test::SetTime(LocalFile("f.txt"), CloudFile("f.txt"));
  ASSERT_EQ(0, manager_->PutFile(key_, "Brushes", LocalFile("f.txt"), "brushes\\f.txt"));

  ASSERT_EQ(0, manager_->Sync(store_, kToRemote));
  ASSERT_TRUE(Eventually([&] { return manager_->GetWaitlistSize() == 1; }))
      << "taken for the version already in place";
  ASSERT_TRUE(Eventually(
      [&] { return ReadFile(Native(CloudFile("f.txt"))) == "version two, a little longer"; }));
  EXPECT_EQ(1, LocalState("f.txt")) << "synced only once confirmed";

  EXPECT_EQ(0, manager_->OnPPAddFileCompleted(Record("f.txt")));
  ASSERT_TRUE(host_.WaitForEnds(1));
  ASSERT_EQ(1u, host_.Completions().size());
  EXPECT_EQ(std::vector<std::string>{Native(LocalFile("f.txt"))}, host_.Completions()[0].uploaded);
  EXPECT_EQ(0, LocalState("f.txt"));
}

}  // namespace
