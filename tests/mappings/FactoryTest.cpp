// Which paths need a mapping, and which mapping a store or a path gets.
#include <typeinfo>

#include "MappingTestSupport.h"
#include "PelkorStorageMappingFactory.h"

namespace mapping_test {
namespace {

using varen_pelkor::Pelkor_StorageMappingFactory;
using StorageMappingFactory = MappingTest;

// The logger starts its lines with the source file's name and Logged() compares it exactly, so
// this text has to follow the file's name.
const char kFactorySource[] = "PelkorStorageMappingFactory.cpp";

// A path is standard, needing no mapping, when the first folder below the root is a known app id
// followed by a separator. Thus "\SZT\x" is standard, while "\SZT" lacks the separator and
// "\SZTX\x" is another name. The app id is compared with letter case ("\brmx\x" needs a mapping).
TEST_F(StorageMappingFactory, TellsMappedPathsFromStandardOnes) {
  const struct {
    std::string path;  // see Full()
    bool needs;
  } cases[] = {
      {"\\", true},  // the root and its separator alone
      {R"(\BRMX\19\s\c\f)", false},
      {R"(\VNTL\x)", false},
      {R"(\QURS\x)", false},
      {R"(\CRVL\x)", false},
      {R"(\CVTX\x)", false},
      {R"(\PLNC\x)", false},
      {R"(\MRLN\x)", false},
      {R"(\DVRT\x)", false},
      {R"(\SZT\x)", false},
      {R"(\SZT)", true},
      {R"(\brmx\x)", true},
      {R"(\BRML\x)", true},
      {R"(\SZTX\x)", true},
      {R"(\Dovrent1\Varen_Dovrent_15.5\x)", true},
      {R"(/HOME/U/CLOUD FILES\BRMX\x)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.needs, Pelkor_StorageMappingFactory::NeedStorageMapping(Full(c.path), kRoot))
        << Full(c.path);
  }
}

TEST_F(StorageMappingFactory, ChoosesByAppIdCaseSensitively) {
  using namespace varen_pelkor;
  const struct {
    const char* appId;
    // A pointer, because type_info can't be copied and because null can then stand for "no
    // mapping".
    const std::type_info* mapping;  // nullptr: none
  } cases[] = {
      {"BRMX", &typeid(Pelkor_StorageMappingBRML)},
      {"CRVL", &typeid(Pelkor_StorageMappingCRVL)},
      {"VNTL", &typeid(Pelkor_StorageMappingVNTL)},
      {"MRLN", &typeid(Pelkor_StorageMappingMRLN)},
      {"DVRT", &typeid(Pelkor_StorageMappingDVRT)},
      {"QURS", &typeid(Pelkor_StorageMappingQURS)},
      {"PLNC", &typeid(Pelkor_StorageMappingPLNC)},
      {"SZT", &typeid(Pelkor_StorageMappingSZT)},
      {"szt", nullptr},
      {"BRML", nullptr},
      {"CVTX", nullptr},
      {"SZT ", nullptr},
      {"", nullptr},
  };
  // The class names are not the app ids: "BRMX" yields the BRML class, while "BRML" as an app id
  // yields nothing. Lower case and a trailing space are not tolerated either.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("app id '") + c.appId + "'");
    // Logged() searches the lines gathered since the last Forget(), so clearing them ties the
    // expected line to this case.
    Forget();
    std::unique_ptr<Pelkor_StorageMapping> mapping =
        Pelkor_StorageMappingFactory::GetStorageMapping(kRoot, {c.appId, "19-2", "Store"});
    if (c.mapping == nullptr) {
      EXPECT_FALSE(mapping);
      EXPECT_TRUE(Logged("Error", kFactorySource, "GetStorageMapping",
                         std::string("Pelkor_StorageMapping not found for appId \"") + c.appId +
                             "\", appVersion \"19-2\"!"));
      continue;
    }
    ASSERT_TRUE(mapping);
    // Dereferencing yields the type of the object actually created; without the asterisk this
    // would be the type of the smart pointer.
    EXPECT_EQ(*c.mapping, typeid(*mapping));
    EXPECT_EQ(kRoot, mapping->Root());
  }
}

// The product folder must match as a whole and be followed by a separator: "\SZT1\" is enough even
// with nothing after it, but "\SZT1" and "\SZT12\x" find no mapping. The root is compared without
// letter case, as the path with "CLOUD files" shows.
TEST_F(StorageMappingFactory, ChoosesByProductFolderCaseSensitively) {
  using namespace varen_pelkor;
  const struct {
    std::string path;               // see Full()
    const std::type_info* mapping;  // nullptr: none
  } cases[] = {
      {R"(\BrimlowSync1\x)", &typeid(Pelkor_StorageMappingBRML)},
      {R"(\VarenVantiler1\x)", &typeid(Pelkor_StorageMappingVNTL)},
      {R"(\QSC4ClientProd\x)", &typeid(Pelkor_StorageMappingQURS)},
      {R"(\958258a5-29eb-45f6-a322-bafab40563fe\x)", &typeid(Pelkor_StorageMappingCRVL)},
      {R"(\PNC4Client1\x)", &typeid(Pelkor_StorageMappingPLNC)},
      {R"(\Marlune1\x)", &typeid(Pelkor_StorageMappingMRLN)},
      {R"(\Dovrent1\x)", &typeid(Pelkor_StorageMappingDVRT)},
      {R"(\SZT1\)", &typeid(Pelkor_StorageMappingSZT)},
      {R"(/home/U/CLOUD files\Dovrent1\x)", &typeid(Pelkor_StorageMappingDVRT)},
      // The mapping itself reads this letter case, but the choice is case-sensitive.
      {R"(\brimlowsync1\Varen Brimlow JT7 Preferences\x)", nullptr},
      {R"(\958258A5-29EB-45F6-A322-BAFAB40563FE\x)", nullptr},
      {R"(\SZT12\x)", nullptr},
      {R"(\SZT1)", nullptr},
      {R"(\BRMX\x)", nullptr},
      {"\\", nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = Full(c.path);
    SCOPED_TRACE(path);
    Forget();
    std::unique_ptr<Pelkor_StorageMapping> mapping =
        Pelkor_StorageMappingFactory::GetStorageMappingforDrume(path, kRoot);
    if (c.mapping == nullptr) {
      EXPECT_FALSE(mapping);
      EXPECT_TRUE(Logged("Warning", kFactorySource, "GetStorageMappingforDrume",
                         "Storage mapping not found for path \"" + path + "\"!"));
      // Nothing was created, so the checks below, which dereference the mapping, must be skipped.
      continue;
    }
    ASSERT_TRUE(mapping);
    EXPECT_EQ(*c.mapping, typeid(*mapping));
    EXPECT_EQ(kRoot, mapping->Root());
  }
}

// Not below the root: another folder, or one whose name only begins like the root's.
TEST_F(StorageMappingFactory, RefusesPathsOutsideTheRoot) {
  // The second path is "/home/u/Cloud FilesX\Dovrent1\x": it starts with the root's text, but the
  // next character is no separator, so a bare prefix comparison would wrongly accept it.
  for (const std::string& outside :
       {std::string(R"(/home/u/Other\Dovrent1\x)"), std::string(kRoot) + R"(X\Dovrent1\x)"}) {
    const std::string logged =
        "Path \"" + outside + "\" does not begin with \"" + kRoot + "\\\", Wrong!";
    Forget();
    // False is also the answer for a standard path, so the logged error is what tells the two
    // apart.
    EXPECT_FALSE(Pelkor_StorageMappingFactory::NeedStorageMapping(outside, kRoot));
    EXPECT_TRUE(Logged("Error", kFactorySource, "NeedStorageMapping", logged));
    EXPECT_FALSE(Pelkor_StorageMappingFactory::GetStorageMappingforDrume(outside, kRoot));
    // Both operations log the same text; the operation's name at the head of the line keeps the
    // first one's line from satisfying this check.
    EXPECT_TRUE(Logged("Error", kFactorySource, "GetStorageMappingforDrume", logged));
  }
}

// A file event's path goes from the factory's choice to the mapping's read-back.
TEST_F(StorageMappingFactory, ChosenMappingReadsTheEventPath) {
  // Follows one path both ways. The folder "Varen Brimlow 15.0 Preferences" reads back as app id
  // "BRMX" and version "15", and the rest as the relative path "Workspaces\w.psw".
  const std::string path = Full(R"(\BrimlowSync1\Varen Brimlow 15.0 Preferences\Workspaces\w.psw)");
  ASSERT_TRUE(Pelkor_StorageMappingFactory::NeedStorageMapping(path, kRoot));
  std::unique_ptr<Pelkor_StorageMapping> mapping =
      Pelkor_StorageMappingFactory::GetStorageMappingforDrume(path, kRoot);
  ASSERT_TRUE(mapping);
  varen_pelkor::Pelkor_FileInfo info;
  ASSERT_EQ(0, mapping->GetFileInfo(path, info));
  EXPECT_EQ("BRMX", info.AppId);
  EXPECT_EQ("15", info.AppVersion);
  EXPECT_EQ(R"(Workspaces\w.psw)", info.RelativePath);

  // The store opened under the app id the read-back wrote gets the same mapping back.
  std::unique_ptr<Pelkor_StorageMapping> byStore = Pelkor_StorageMappingFactory::GetStorageMapping(
      kRoot, {info.AppId, info.AppVersion, info.StoreName});
  ASSERT_TRUE(byStore);
  std::string built;
  ASSERT_EQ(0, byStore->GetRemotePath({info.AppId, info.AppVersion, info.StoreName},
                                      info.CollectionName, info.RelativePath, built));
  // Building from the fields just read must restore the exact path, with "15" becoming "15.0"
  // again. If the two directions disagreed, a file seen in one folder would be written to another.
  EXPECT_EQ(path, built);
}

}  // namespace
}  // namespace mapping_test
