// The animation product (records carry their version folder) and the web-design product
// (every version reads back into the newest year folder).
#include "MappingTestSupport.h"

namespace mapping_test {
namespace {

using AnimationWebMappings = MappingTableTest;

const char kVersionWarning[] = "PLNC version is \"%s\", not XQ or XQ2014 or XQ2015!";
const Texts kNotKnownVersion{"Input remote file path \"%s\" is not PLNC XQ or XQ2014!",
                             "Input local sync path \"%s\" is not PLNC XQ or XQ2014 or XQ2015!"};
const char kNewest[] = "Varen Quorstan XQ 2019";

TEST_F(AnimationWebMappings, BuildPaths) {
  const std::string newest = std::string(kNewest) + "\\";
  // clang-format off
  const ForwardCase cases[] = {
      // A file is placed by its relative path alone, which begins with its version folder.
      {"PLNC", "99", "c", R"(14.0\p\q.xml)", 0,
       R"(\PNC4Client1\Varen Pellance XQ Settings\14.0\p\q.xml)",
       true, {"PLNC", "14", "Default", "Default", R"(14.0\p\q.xml)"}},
      {"PLNC", "13", "", R"(13.1\a)", 0, R"(\PNC4Client1\Varen Pellance XQ Settings\13.1\a)",
       true, {"PLNC", "13", "Default", "Default", R"(13.1\a)"}},
      {"PLNC", "", "", R"(16.0\a)", 0, R"(\PNC4Client1\Varen Pellance XQ Settings\16.0\a)",
       true, {"PLNC", "16", "Default", "Default", R"(16.0\a)"}, nullptr, &kNotKnownVersion},
      // The store's folder is named by the version key.
      {"PLNC", "13", "", "", 0, R"(\PNC4Client1\Varen Pellance XQ Settings\13.1)", false, {}},
      {"PLNC", "15", "", "", 0, R"(\PNC4Client1\Varen Pellance XQ Settings\15.0)", false, {}},
      {"PLNC", "16", "", "", 0, R"(\PNC4Client1\Varen Pellance XQ Settings\16.0)", false, {},
       kVersionWarning},
      {"QURS", "19", "x", newest + R"(site\x.xml)", 0,
       R"(\QSC4ClientProd\Varen Quorstan XQ 2019\site\x.xml)",
       true, {"QURS", "19", "Default", kNewest, newest + R"(site\x.xml)"}},
      // A record read from an older year folder is written into the newest one.
      {"QURS", "14", "", newest + R"(site\x.xml)", 0,
       R"(\QSC4ClientProd\Varen Quorstan XQ 2019\site\x.xml)", false, {}},
      {"QURS", "19", "", "", 0, R"(\QSC4ClientProd\Varen Quorstan XQ 2019)", false, {}},
      {"QURS", "16", "", "", 0, R"(\QSC4ClientProd\Varen Quorstan XQ 2015)", false, {}},
      {"QURS", "14", "", "", 0, R"(\QSC4ClientProd\Varen Quorstan XQ 2014)", false, {}},
      {"QURS", "13", "", "", 0, R"(\QSC4ClientProd)", false, {}},
      {"QURS", "15", "", "", 0, R"(\QSC4ClientProd)", false, {}},
  };
  // clang-format on
  for (const ForwardCase& c : cases) {
    CheckForward(c);
  }
}

TEST_F(AnimationWebMappings, ReadBackOrRefusePaths) {
  const std::string newest = std::string(kNewest) + "\\";
  // clang-format off
  const ReadBackCase cases[] = {
      {"PLNC", R"(\pnc4client1\VAREN PELLANCE XQ SETTINGS\15.0\A)", nullptr,
       {"PLNC", "15", "Default", "Default", R"(15.0\A)"}},
      // The store folder is no file: the warning, then the refusal.
      {"PLNC", R"(\PNC4Client1\Varen Pellance XQ Settings\13.1)", &kInvalid, {},
       &kNotKnownVersion},
      {"PLNC", R"(\PNC4Client1\Varen Pellance XQ\13.1\a)", &kInvalidInput, {}},
      // The version folder and "\" alone: the relative path is that folder with its "\".
      {"PLNC", R"(\PNC4Client1\Varen Pellance XQ Settings\13.1\)", nullptr,
       {"PLNC", "13", "Default", "Default", R"(13.1\)"}},
      {"PLNC", R"(\PNC4Client1\Varen Pellance XQ Settings\14.0\a\\b)", nullptr,
       {"PLNC", "14", "Default", "Default", R"(14.0\a\\b)"}},
      {"PLNC", R"(\PNC4Client1\Varen Pellance XQ Settings\14.0\C:\b)", &kUnsafeRelative, {}},
      {"PLNC", R"(\PNC4Client1\Varen Pellance XQ Settings\13.1\..\..\x)", &kUnsafeRelative, {}},
      {"PLNC", R"(\PNC4Client1\Varen Pellance XQ Settings\..\x)", &kUnsafeRelative, {},
       &kNotKnownVersion},
      {"QURS", R"(\QSC4ClientProd\Varen Quorstan XQ 2014\site\x.xml)", nullptr,
       {"QURS", "14", "Default", kNewest, newest + R"(site\x.xml)"}},
      {"QURS", R"(\qsc4clientprod\VAREN QUORSTAN XQ 2017\s)", nullptr,
       {"QURS", "17", "Default", kNewest, newest + "s"}},
      {"QURS", R"(\QSC4ClientProd\Varen Quorstan XQ 2015\s)", nullptr,
       {"QURS", "16", "Default", kNewest, newest + "s"}},
      {"QURS", R"(\QSC4ClientProd\s.xml)", nullptr,
       {"QURS", "13", "Default", kNewest, newest + "s.xml"}},
      // A year folder not in the table, or one without its separator, lies in the product folder.
      {"QURS", R"(\QSC4ClientProd\Varen Quorstan XQ 2016\s)", nullptr,
       {"QURS", "13", "Default", kNewest, newest + R"(Varen Quorstan XQ 2016\s)"}},
      {"QURS", R"(\QSC4ClientProd\Varen Quorstan XQ 2018)", nullptr,
       {"QURS", "13", "Default", kNewest, newest + "Varen Quorstan XQ 2018"}},
      {"QURS", R"(\QSC4ClientProd)", &kInvalid, {}},
      {"QURS", R"(\QSC4ClientProdX\s)", &kInvalid, {}},
      // The product folder and "\" alone: version 13, the newest year folder and its "\".
      {"QURS", R"(\QSC4ClientProd\)", nullptr,
       {"QURS", "13", "Default", kNewest, newest}},
      {"QURS", R"(\QSC4ClientProd\C:\x)", &kUnsafeRelative, {}},
      {"QURS", R"(\QSC4ClientProd\Varen Quorstan XQ 2019\..\..\x)", &kUnsafeRelative, {}},
  };
  // clang-format on
  for (const ReadBackCase& c : cases) {
    CheckReadBack(c);
  }
}

}  // namespace
}  // namespace mapping_test
