#include <gtest/gtest.h>

#include "ManagerFixture.h"
#include "PelkorMessageUtil.h"

using varen_pelkor::Pelkor_Manager;
using varen_pelkor::Pelkor_RemoteFileEntry;

namespace {

struct Answers {
  std::vector<int> script;
  int calls = 0;
};

void Answer(Pelkor_StoreHandle, int, int, const Pelkor_ConflictInfo* info, int* choice, void* user) {
  auto* a = static_cast<Answers*>(user);
  EXPECT_NE(nullptr, info->localPath);
  EXPECT_EQ(nullptr, info->reserved);
  EXPECT_EQ(2, *choice) << "preset answer";
  *choice = a->calls < static_cast<int>(a->script.size()) ? a->script[a->calls] : 3;
  ++a->calls;
}

class ErrorReportTest : public pelkor_test::ManagerFixture {};

}  // namespace

TEST(FileErrorXml, GoldenTexts) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  EXPECT_EQ(decl + "<type>upload</type><code>42</code><description/><path>C:\\a.txt</path>",
            Pelkor_Manager::FileErrorXml("upload", "42", "", "C:\\a.txt"));
  EXPECT_EQ(decl + "<type>a&amp;b</type><code>&lt;1&gt;</code><description>&quot;x&apos;</description><path>p</path>",
            Pelkor_Manager::FileErrorXml("a&b", "<1>", "\"x'", "p"));
}

TEST_F(ErrorReportTest, ConflictQuestionIsRepeatedWhileTheHostSaysAskAgain) {
  Answers answers;
  Pelkor_CallbackTable table = {};
  table.conflict = Answer;
  table.conflictUserData = &answers;
  manager_.SetCallbacks(table, false);
  Open("CVTX", "19.0", "Presets");
  varen_pelkor::Pelkor_SyncFile record;
  record.AppId = "CVTX";
  record.AppVersion = "19";
  record.StoreName = "Presets";
  record.CollectionName = "Brushes";
  record.RelativePath = "a.txt";
  record.LocalPath = "C:\\a.txt";
  record.LastModifiedDate = "2018-Aug-21 10:00:00";

  answers.script = {3, 3, 1};
  EXPECT_EQ(1, manager_.GetUserChoice(nullptr, 0, 0, record));
  EXPECT_EQ(3, answers.calls);

  answers = Answers();  // a host that never decides
  EXPECT_EQ(3, manager_.GetUserChoice(nullptr, 0, 0, record));
  EXPECT_EQ(Pelkor_Manager::kMaxConflictRounds, answers.calls);

  manager_.SetConflictPolicy(0);
  answers = Answers();
  EXPECT_EQ(0, manager_.GetUserChoice(nullptr, 0, 0, record));
  EXPECT_EQ(0, answers.calls);

  manager_.SetConflictPolicy(3);
  record.LocalPath = std::string(1100, 'l');
  EXPECT_EQ(3, manager_.GetUserChoice(nullptr, 0, 0, record)) << "does not fit its buffer";
}

TEST_F(ErrorReportTest, FileErrorsOfOwnUploadsBecomePerFileTexts) {
  Open("CVTX", "19.0", "Presets");
  std::string local = root_ / "local/brushes";
  ASSERT_EQ(0, manager_.EnableSyncPath({"CVTX", "19", "Presets"}, "Brushes", local, "brushes", true));

  std::string cloudFile = cloud_ + "\\CVTX\\19\\Presets\\Brushes\\brushes\\a.txt";
  Pelkor_RemoteFileEntry mine;
  mine.cloudPath = cloudFile;
  manager_.AddToWaitlist(mine);

  Pelkor_RemoteFileEntry uncovered;  // no enabled sync path covers it: no text
  uncovered.cloudPath = cloud_ + "\\CVTX\\19\\Presets\\Other\\b.txt";
  manager_.AddToErrorList(uncovered);

  std::vector<Pelkor_RemoteFileEntry> errors(3);
  errors[0].relativePath = "/AppSettings/CVTX/19/Presets/Brushes/brushes/a.txt";
  errors[0].errorType = "quota";
  errors[0].errorCode = "7";
  errors[0].errorDescription = "full & over";
  errors[1].relativePath = "/AppSettings/CVTX/19/Presets/Other/b.txt";
  errors[1].errorType = "quota";
  errors[2].relativePath = "/AppSettings/CVTX/19/Presets/Brushes/notmine.txt";
  errors[2].errorType = "quota";

  EXPECT_TRUE(manager_.NotifyError("job failed", errors));
  EXPECT_TRUE(errors.empty());
  std::vector<std::string> texts;
  int code = 0;
  manager_.GetPendingError(texts, code);
  EXPECT_EQ(-22, code);
  ASSERT_EQ(1u, texts.size());
  EXPECT_NE(std::string::npos, texts[0].find("<type>quota</type><code>7</code><description>full &amp; over</description>"));
  EXPECT_NE(std::string::npos, texts[0].find("brushes\\a.txt</path>"));
  // The failed file whose local path is unknown stays on the error list for a later report.
  EXPECT_EQ(1u, manager_.ErrorListSize());
  EXPECT_EQ(0u, manager_.WaitlistSize());

  // Nothing of the library's own: nothing reported, the pending error stays.
  manager_.NotifyError("other", -16);
  std::vector<Pelkor_RemoteFileEntry> foreign(1);
  foreign[0].relativePath = "/AppSettings/CVTX/19/Presets/Brushes/foreign.txt";
  EXPECT_FALSE(manager_.NotifyError("job failed", foreign));
  manager_.GetPendingError(texts, code);
  EXPECT_EQ(-16, code);
  EXPECT_EQ(1u, manager_.ErrorListSize());
}

TEST(CloudFolderPaths, ParseTheStandardLayout) {
  const std::string root = "F\\AppSettings";
  varen_pelkor::Pelkor_FileInfo info;
  EXPECT_EQ(0, varen_pelkor::Pelkor_MessageUtil::ParseFilePath(
                   root + "\\VNTL\\23.0\\Presets\\Brushes\\a\\b.ai", root, info));
  EXPECT_EQ("VNTL", info.AppId);
  EXPECT_EQ("23.0", info.AppVersion);
  EXPECT_EQ("Presets", info.StoreName);
  EXPECT_EQ("Brushes", info.CollectionName);
  EXPECT_EQ("a\\b.ai", info.RelativePath);

  struct Case {
    const char* path;
    int parse;
  } cases[] = {{"G\\AppSettings\\X\\1\\S\\C\\r", -100}, {"F\\AppSettingsX\\1", -155},
               {"F\\AppSettings\\X", -156},              {"F\\AppSettings\\X\\1", -157},
               {"F\\AppSettings\\X\\1\\S", -158},        {"F\\AppSettings\\X\\1\\S\\C", -159},
               {"F\\AppSettings\\X\\1\\S\\C\\", -159}};
  for (const Case& c : cases) {
    varen_pelkor::Pelkor_FileInfo i;
    EXPECT_EQ(c.parse, varen_pelkor::Pelkor_MessageUtil::ParseFilePath(c.path, root, i)) << c.path;
    EXPECT_EQ(-57, varen_pelkor::Pelkor_MessageUtil::GetRemotePathfromAbsoluteFilePath(c.path, "F", i))
        << c.path;
  }
  varen_pelkor::Pelkor_FileInfo store;
  varen_pelkor::Pelkor_MessageUtil::ParseFilePath("F\\AppSettings\\X\\1\\S", root, store);
  EXPECT_EQ("S", store.StoreName);
  EXPECT_EQ("", store.CollectionName);

  varen_pelkor::Pelkor_FileInfo escaping;
  EXPECT_EQ(-57, varen_pelkor::Pelkor_MessageUtil::GetRemotePathfromAbsoluteFilePath(
                     "F\\AppSettings\\X\\1\\S\\C\\..\\..\\..\\evil", "F", escaping));
  EXPECT_EQ("", escaping.RelativePath);
}
