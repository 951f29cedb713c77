// The page-layout product: versioned settings with a collection level, and version-less
// PDF presets.
#include "MappingTestSupport.h"

namespace mapping_test {
namespace {

using PageLayoutMapping = MappingTableTest;

#define SETTINGS R"(\958258a5-29eb-45f6-a322-bafab40563fe\crsettings)"
#define VERSIONED SETTINGS R"(\Varen Corvella)"

TEST_F(PageLayoutMapping, BuildPaths) {
  // clang-format off
  const ForwardCase cases[] = {
      {"CRVL", "13", "Swatches", "a.xml", 0, VERSIONED R"(\Version 13.0\Swatches\a.xml)",
       true, {"CRVL", "13", "Default", "Swatches", "a.xml"}},
      {"CRVL", "13-2", "c", R"(r\s)", 0, VERSIONED R"(\Version 13.0-2\c\r\s)",
       true, {"CRVL", "13-2", "Default", "c", R"(r\s)"}},
      {"CRVL", "13", "", "", 0, VERSIONED R"(\Version 13.0)", false, {}},
      {"CRVL", "13-2", "", "", 0, VERSIONED R"(\Version 13.0-2)", false, {}},
      {"CRVL", "VersionLess", "", "", 0, SETTINGS, false, {}},
      {"CRVL", "VersionLess", "Varen PDF", "p.joboptions", 0, SETTINGS R"(\Varen PDF\p.joboptions)",
       true, {"CRVL", "VersionLess", "Default", "Varen PDF", "p.joboptions"}},
      // Only the whole key, in its own letter case, is version-less.
      {"CRVL", "versionless", "c", "r", 0, VERSIONED R"(\Version versionless.0\c\r)",
       true, {"CRVL", "versionless", "Default", "c", "r"}},
      // A key with a "-" that does not split into two parts.
      {"CRVL", "13-1-2", "c", "r", Pelkor_Error_BadAppVersion, "", false, {}},
      {"CRVL", "13-", "c", "r", Pelkor_Error_BadAppVersion, "", false, {}},
  };
  // clang-format on
  for (const ForwardCase& c : cases) {
    CheckForward(c);
  }
}

TEST_F(PageLayoutMapping, UnsplittableVersionIsReportedAtInformationLevel) {
  std::unique_ptr<Pelkor_StorageMapping> mapping = Make("CRVL", kRoot);
  Forget();
  std::string out = "unchanged";
  ASSERT_EQ(Pelkor_Error_BadAppVersion,
            mapping->GetRemotePath({"CRVL", "13-1-2", "s"}, "c", "r", out));
  EXPECT_EQ("unchanged", out);
  EXPECT_TRUE(Logged("Info", Source("CRVL"), "GetRemotePath",
                     "Error while parsing Appversion for CRVL!"));
}

TEST_F(PageLayoutMapping, ReadBackOrRefusePaths) {
  // clang-format off
  const ReadBackCase cases[] = {
      {"CRVL", SETTINGS R"(\Varen PDF\)", nullptr,
       {"CRVL", "VersionLess", "Default", "Varen PDF", ""}},
      {"CRVL",
       R"(\958258A5-29EB-45F6-A322-BAFAB40563FE\CRSETTINGS\varen corvella\version 13.0\C\R)",
       nullptr, {"CRVL", "13", "Default", "C", "R"}},
      {"CRVL", SETTINGS R"(\VAREN PDF\Sub\P)", nullptr,
       {"CRVL", "VersionLess", "Default", "Varen PDF", R"(Sub\P)"}},
      // A ".0-" anywhere below the version folder is taken for the version's end.
      {"CRVL", VERSIONED R"(\Version 13.0\coll.0-x\r)", &kInvalidInput, {}},
      {"CRVL", VERSIONED R"(\Version 13.0\c\r.0-1)", &kInvalidInput, {}},
      {"CRVL", VERSIONED R"(\Version 13\c\r)", &kInvalidInput, {}},
      {"CRVL", VERSIONED R"(\Other\c\r)", &kInvalid, {}},
      {"CRVL", VERSIONED R"(\Version 13.0\)", &kNoCollection, {}},
      {"CRVL", VERSIONED R"(\Version 13.0-2)", &kNoCollection, {}},
      {"CRVL", VERSIONED R"(\Version 13.0\Coll\)", &kNoRelativePath, {}},
      // Version-less files lie only in the PDF presets' collection.
      {"CRVL", SETTINGS R"(\Other\x)", &kPdfPresets, {}},
      {"CRVL", SETTINGS R"(\Varen PDF)", &kPdfPresets, {}},
      {"CRVL", R"(\958258a5-29eb-45f6-a322-bafab40563fe\x)", &kPdfPresets, {}},
      {"CRVL", VERSIONED R"(\Version 13.0\..\r)", &kUnsafeCollection, {}},
      // The version folder followed by "\" alone: an empty collection.
      {"CRVL", VERSIONED R"(\Version 13.0\\r)", nullptr, {"CRVL", "13", "Default", "", "r"}},
      {"CRVL", VERSIONED R"(\Version 13.0\c:\r)", &kUnsafeCollection, {}},
      {"CRVL", VERSIONED R"(\Version 13.0\c\..\..\r)", &kUnsafeRelative, {}},
      {"CRVL", SETTINGS R"(\Varen PDF\..\..\..\r)", &kUnsafeRelative, {}},
      {"CRVL", SETTINGS R"(\Varen PDF\\r)", &kUnsafeRelative, {}},
      {"CRVL", "/elsewhere" SETTINGS R"(\Varen PDF\p)", &kRootMismatch, {}},
  };
  // clang-format on
  for (const ReadBackCase& c : cases) {
    CheckReadBack(c);
  }
}

#undef VERSIONED
#undef SETTINGS

}  // namespace
}  // namespace mapping_test
