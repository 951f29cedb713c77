// The vector-drawing product (a collection level below each version folder) and the
// image-editing product (one preferences folder per known edition).
#include "MappingTestSupport.h"

namespace mapping_test {
namespace {

using VectorImageMappings = MappingTableTest;

const char kEditionWarning[] = "BRML version is \"%s\", not XQ or XQ2014!";

TEST_F(VectorImageMappings, BuildPaths) {
  // clang-format off
  const ForwardCase cases[] = {
      {"VNTL", "24", "Brushes", R"(a\b.ai)", 0,
       R"(\VarenVantiler1\Varen Vantiler 24 Settings\Brushes\a\b.ai)",
       true, {"VNTL", "24", "Default", "Brushes", R"(a\b.ai)"}},
      // Without a collection the relative path's first folder reads back as the collection.
      {"VNTL", "24", "", R"(x\y\z)", 0, R"(\VarenVantiler1\Varen Vantiler 24 Settings\x\y\z)",
       true, {"VNTL", "24", "Default", "x", R"(y\z)"}},
      {"VNTL", "", "c", "r", 0, R"(\VarenVantiler1\Varen Vantiler  Settings\c\r)",
       true, {"VNTL", "", "Default", "c", "r"}},
      {"VNTL", "24", "", "", 0, R"(\VarenVantiler1\Varen Vantiler 24 Settings)", false, {}},
      {"BRML", "14", "Ignored", R"(p\q.psp)", 0,
       R"(\BrimlowSync1\Varen Brimlow JT7 Preferences\p\q.psp)",
       true, {"BRMX", "14", "Default", "Default", R"(p\q.psp)"}},
      {"BRML", "15", "", "q", 0, R"(\BrimlowSync1\Varen Brimlow 15.0 Preferences\q)",
       true, {"BRMX", "15", "Default", "Default", "q"}},
      {"BRML", "16", "", "", 0, R"(\BrimlowSync1\Varen Brimlow 16.0 Preferences)", false, {}},
      // Other version keys get the ".0" form after a warning; nothing reads them back.
      {"BRML", "17", "", "q", 0, R"(\BrimlowSync1\Varen Brimlow 17.0 Preferences\q)",
       false, {}, kEditionWarning},
      {"BRML", "14-1", "", "q", 0, R"(\BrimlowSync1\Varen Brimlow 14-1.0 Preferences\q)",
       false, {}, kEditionWarning},
  };
  // clang-format on
  for (const ForwardCase& c : cases) {
    CheckForward(c);
  }
}

TEST_F(VectorImageMappings, ReadBackOrRefusePaths) {
  // clang-format off
  const ReadBackCase cases[] = {
      {"VNTL", R"(\varenvantiler1\VAREN VANTILER 24 SETTINGS\Coll\R.txt)", nullptr,
       {"VNTL", "24", "Default", "Coll", "R.txt"}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\Coll\)", &kNoRelativePath, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\Coll)", &kInvalidInput, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\)", &kInvalidInput, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24\Old Settings\c\r)", &kInvalidInput, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24\c\r)", &kInvalidInput, {}},
      {"VNTL", R"(\VarenVantiler1\Vantiler 24 Settings\c\r)", &kInvalidInput, {}},
      // The version folder followed by "\" alone: an empty collection, and what follows is the
      // relative path.
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\\x)", nullptr,
       {"VNTL", "24", "Default", "", "x"}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\c\a\\b\)", nullptr,
       {"VNTL", "24", "Default", "c", R"(a\\b\)"}},
      // What could leave the store, or is no plain name.
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\..\r)", &kUnsafeCollection, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\.\r)", &kUnsafeCollection, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\C:\r)", &kUnsafeCollection, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\a/..\r)", &kUnsafeCollection, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\c\..\..\r)", &kUnsafeRelative, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\\\r)", &kUnsafeRelative, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\\\\?\C:\r)", &kUnsafeRelative, {}},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\c\/etc\r)", &kUnsafeRelative, {}},
      {"BRML", R"(\brimlowsync1\varen brimlow jt7 preferences\X)", nullptr,
       {"BRMX", "14", "Default", "Default", "X"}},
      {"BRML", R"(\BrimlowSync1\Varen Brimlow 16.0 Preferences\)", nullptr,
       {"BRMX", "16", "Default", "Default", ""}},
      {"BRML", R"(\BrimlowSync1\Varen Brimlow 17.0 Preferences\q)", &kInvalid, {}},
      {"BRML", R"(\BrimlowSync1\Varen Brimlow 15.0 Preferences)", &kInvalid, {}},
      {"BRML", R"(\BrimlowSync1\Varen Brimlow 15.0 Preferences\a\..\..\b)", &kUnsafeRelative, {}},
  };
  // clang-format on
  for (const ReadBackCase& c : cases) {
    CheckReadBack(c);
  }
}

// A NUL would cut the name short where a path reaches the file system.
TEST_F(VectorImageMappings, ANulInsideANameIsRefused) {
  const std::string nul(1, '\0');
  const struct {
    const char* code;
    std::string path;
  } cases[] = {
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\c)" + nul + R"(d\r)"},
      {"VNTL", R"(\VarenVantiler1\Varen Vantiler 24 Settings\c\r)" + nul + "s"},
      {"BRML", R"(\BrimlowSync1\Varen Brimlow 15.0 Preferences\a)" + nul},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Pelkor_StorageMapping> mapping = Make(c.code, kRoot);
    varen_pelkor::Pelkor_SyncFile file;
    varen_pelkor::Pelkor_FileInfo info;
    EXPECT_EQ(Pelkor_Error_RemotePathNotInLayout,
              mapping->CreateRemoteFileByRemotePath(Full(c.path), file))
        << c.code;
    EXPECT_EQ(Pelkor_Error_LocalPathNotInLayout, mapping->GetFileInfo(Full(c.path), info))
        << c.code;
  }
}

}  // namespace
}  // namespace mapping_test
