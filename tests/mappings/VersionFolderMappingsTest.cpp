// The products with one folder per version and no store or collection level.
#include "MappingTestSupport.h"

namespace mapping_test {
namespace {

using VersionFolderMappings = MappingTableTest;

TEST_F(VersionFolderMappings, BuildPathsThatReadBackIntoTheDefaultStore) {
  // clang-format off
  const ForwardCase cases[] = {
      {"DVRT", "15", "Brushes", R"(a\b.txt)", 0, R"(\Dovrent1\Varen_Dovrent_15.5\a\b.txt)",
       true, {"DVRT", "15", "Default", "Default", R"(a\b.txt)"}},
      {"SZT", "15", "", "x.prefs", 0, R"(\SZT1\Varen_Varen Sestral_15.0\x.prefs)",
       true, {"SZT", "15", "Default", "Default", "x.prefs"}},
      {"MRLN", "22", "", R"(Layouts\w.xml)", 0, R"(\Marlune1\Varen_Marlune Pro_22.0\Layouts\w.xml)",
       true, {"MRLN", "22", "Default", "Default", R"(Layouts\w.xml)"}},
      // An empty version key still names a folder of its own.
      {"DVRT", "", "", "p", 0, R"(\Dovrent1\Varen_Dovrent_.5\p)",
       true, {"DVRT", "", "Default", "Default", "p"}},
      // The store's folder: no trailing separator, and not a file path (see below).
      {"MRLN", "15", "Coll", "", 0, R"(\Marlune1\Varen_Marlune Pro_15.0)", false, {}},
  };
  // clang-format on
  for (const ForwardCase& c : cases) {
    CheckForward(c);
  }
}

TEST_F(VersionFolderMappings, ReadBackOrRefusePaths) {
  const std::string other = "/home/u/Other";
  const std::string rootWithSeparator = std::string(kRoot) + "\\";
  // clang-format off
  const ReadBackCase cases[] = {
      // The root and the fixed folders in any letter case; the values keep the path's case.
      {"DVRT", R"(/HOME/U/cloud files\dovrent1\VAREN_DOVRENT_15.5\A\b.TXT)", nullptr,
       {"DVRT", "15", "Default", "Default", R"(A\b.TXT)"}},
      {"MRLN", R"(\marlune1\varen_marlune pro_X16.0\Y)", nullptr,
       {"MRLN", "X16", "Default", "Default", "Y"}},
      // A doubled separator is an empty component: it names no other place.
      {"DVRT", R"(\Dovrent1\Varen_Dovrent_15.5\a\\b)", nullptr,
       {"DVRT", "15", "Default", "Default", R"(a\\b)"}},
      // The version folder and its separator alone: an empty relative path.
      {"SZT", R"(\SZT1\Varen_Varen Sestral_15.0\)", nullptr,
       {"SZT", "15", "Default", "Default", ""}},
      // The first ".5\" ends the version.
      {"DVRT", R"(\Dovrent1\Varen_Dovrent_15.5.5\x)", nullptr,
       {"DVRT", "15.5", "Default", "Default", "x"}},
      // The store folder without its separator is no file below it.
      {"MRLN", R"(\Marlune1\Varen_Marlune Pro_15.0)", &kInvalidInput, {}},
      // A version folder without the suffix; the suffix only in a deeper folder.
      {"SZT", R"(\SZT1\Varen_Varen Sestral_15\x)", &kInvalidInput, {}},
      {"DVRT", R"(\Dovrent1\Varen_Dovrent_15\sub.5\x)", &kInvalidInput, {}},
      // A product folder that only begins like the product's own.
      {"SZT", R"(\SZT12\Varen_Varen Sestral_15.0\x)", &kInvalidInput, {}},
      {"DVRT", R"(\Dovrent1\Other_15.5\x)", &kInvalidInput, {}},
      // Not below the root: another folder, one that only begins like the root, the root alone.
      {"DVRT", other + R"(\Dovrent1\Varen_Dovrent_15.5\x)", &kRootMismatch, {}},
      {"DVRT", std::string(kRoot) + R"(X\Dovrent1\Varen_Dovrent_15.5\x)", &kRootMismatch, {}},
      {"DVRT", kRoot, &kRootMismatch, {}},
      // A root given with a trailing separator makes ordinary paths fail the root test.
      {"DVRT", R"(\Dovrent1\Varen_Dovrent_15.5\x)", &kRootMismatch, {}, nullptr,
       rootWithSeparator},
      // Read-backs that would name a place outside the store.
      {"DVRT", R"(\Dovrent1\Varen_Dovrent_15.5\..\..\..\etc\x)", &kUnsafeRelative, {}},
      {"SZT", R"(\SZT1\Varen_Varen Sestral_15.0\a\.\b)", &kUnsafeRelative, {}},
      {"MRLN", R"(\Marlune1\Varen_Marlune Pro_15.0\a/../../b)", &kUnsafeRelative, {}},
      {"DVRT", R"(\Dovrent1\Varen_Dovrent_15.5\\x)", &kUnsafeRelative, {}},
      {"DVRT", R"(\Dovrent1\Varen_Dovrent_15.5\C:\x)", &kUnsafeRelative, {}},
  };
  // clang-format on
  for (const ReadBackCase& c : cases) {
    CheckReadBack(c);
  }
}

}  // namespace
}  // namespace mapping_test
