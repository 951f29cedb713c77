// Request ids, and the form in which payloads may appear in log lines.
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "PelkorMessage.h"
#include "PelkorMessageUtil.h"

namespace varen_pelkor {
namespace {

// 8-4-4-4-12 lower-case hex digits, version nibble 4, variant bits 10.
bool IsVersion4Form(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(GenerateUUID, RandomVersion4InCanonicalLowerCaseForm) {
  EXPECT_FALSE(IsVersion4Form("123e4567-e89b-12d3-a456-426614174000"));  // version 1
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = Pelkor_MessageUtil::GenerateUUID();
    ASSERT_TRUE(IsVersion4Form(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

struct RedactCase {
  const char* name;
  const char* payload;
  const char* logged;
};

// Test listings show the case by its name.
void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

const RedactCase kRedactCases[] = {
    {"engine grant template",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>u</userid>\t<name>n</name>"
     "\t<accesstoken>AT-secret</accesstoken>\t<zidprofile>{\"access_token\":\"x\"}</zidprofile>"
     "\t<requestid>r</requestid></message>",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>u</userid>\t<name>n</name>"
     "\t<accesstoken></accesstoken>\t<zidprofile></zidprofile>\t<requestid>r</requestid>"
     "</message>"},
    {"refresh token with attributes", "<m><refreshtoken kind=\"a>b\">RT</refreshtoken><x>1</x></m>",
     "<m><refreshtoken kind=\"a>b\"></refreshtoken><x>1</x></m>"},
    {"empty element", "<m><accesstoken/><x>keep</x></m>", "<m><accesstoken/><x>keep</x></m>"},
    {"any letter case and a prefix", "<m><AccessToken>s1</AccessToken><p:zidProfile>s2</p:zidProfile></m>",
     "<m><AccessToken></AccessToken><p:zidProfile></p:zidProfile></m>"},
    {"child elements and markup inside the text",
     "<m><zidprofile><a>s1</a><!-- </zidprofile> --><![CDATA[</zidprofile>s2]]>s3</zidprofile>t</m>",
     "<m><zidprofile></zidprofile>t</m>"},
    {"same name nested", "<zidprofile><zidprofile>s1</zidprofile>s2</zidprofile>t",
     "<zidprofile></zidprofile>t"},
    {"never closed", "<m><accesstoken>s1<x>s2</x>", "<m><accesstoken>"},
    {"start tag cut off", "<m><accesstoken name=\"s1", "<m><accesstoken"},
    {"similar names stay", "<accesstokens>v</accesstokens><myrefreshtoken>w</myrefreshtoken>",
     "<accesstokens>v</accesstokens><myrefreshtoken>w</myrefreshtoken>"},
    {"several tokens", "<accesstoken>a</accesstoken>mid<accesstoken>b</accesstoken>end",
     "<accesstoken></accesstoken>mid<accesstoken></accesstoken>end"},
    {"not XML", "plain text < with > marks", "plain text < with > marks"},
    {"empty", "", ""},
};

class PayloadLogForm : public ::testing::TestWithParam<RedactCase> {};

TEST_P(PayloadLogForm, BlanksCredentialTexts) {
  const RedactCase& c = GetParam();
  EXPECT_EQ(c.logged, PayloadForLog(c.payload)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Messages, PayloadLogForm, ::testing::ValuesIn(kRedactCases));

TEST(PayloadLogFormCut, BlanksBeforeCutting) {
  // A token that straddles the cut must not show its first part.
  const std::string payload =
      "<message><userid>u</userid><accesstoken>" + std::string(2000, 'S') +
      "</accesstoken><requestid>" + std::string(2000, 'r') + "</requestid></message>";
  const std::string logged = PayloadForLog(payload, 900);
  EXPECT_EQ(900u, logged.size());
  EXPECT_EQ(std::string::npos, logged.find('S'));
  EXPECT_EQ(0u, logged.find("<message><userid>u</userid><accesstoken></accesstoken><requestid>"));
  EXPECT_EQ("...", logged.substr(logged.size() - 3));
  EXPECT_LE(PayloadForLog(payload).size(), kLoggedPayloadMaxBytes);
}

TEST(PayloadLogFormCut, ShortTextUnchangedAndUtf8NeverSplit) {
  EXPECT_EQ("<x>12345</x>", PayloadForLog("<x>12345</x>", 12));
  // "é" is two bytes; a cut between them backs up to before it.
  const std::string text = "ab\xC3\xA9" "cdefgh";
  EXPECT_EQ("ab...", PayloadForLog(text, 6));
  EXPECT_EQ("ab\xC3\xA9...", PayloadForLog(text, 7));
  EXPECT_EQ("", PayloadForLog(text, 2));
}

}  // namespace
}  // namespace varen_pelkor
