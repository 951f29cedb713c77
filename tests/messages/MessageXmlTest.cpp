// The message record: its content map, the vocabularies, the wire form and the file record.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "PelkorMessage.h"

namespace varen_pelkor {
namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

Pelkor_StoreKey Store(const std::string& appId, const std::string& version,
                      const std::string& name) {
  Pelkor_StoreKey key;
  key.appId = appId;
  key.appVersion = version;
  key.storeName = name;
  return key;
}

struct XmlCase {
  const char* name;
  Pelkor_Message (*make)();
  const char* body;  // everything after the declaration line
};

// Test listings show the case by its name.
void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.name; }

const XmlCase kXmlCases[] = {
    {"online push with one store",
     [] {
       Pelkor_Message m(Pelkor_MessageCategory_Push, Pelkor_MessageType_PPOnline, "S", "A");
       m.AddStore(Store("I", "V", "N"));
       m.AddContent("plugin_online", "true");
       return m;
     },
     "<push><version>1.0</version><type>pelkorplugin.PPOnline</type><session_id>S</session_id>"
     "<varen_id>A</varen_id><store_list><store name=\"N\" app_id=\"I\" app_version=\"V\"/>"
     "</store_list><plugin_online>true</plugin_online></push>"},
    {"no stores and no session id are empty elements",
     [] {
       return Pelkor_Message(Pelkor_MessageCategory_Response,
                             Pelkor_MessageType_PluginAddFileComplete, "", "A");
     },
     "<response><version>1.0</version><type>pelkorplugin.PluginAddFileComplete</type>"
     "<session_id/><varen_id>A</varen_id><store_list/></response>"},
    {"stores keep list order",
     [] {
       Pelkor_Message m(Pelkor_MessageCategory_Request,
                        Pelkor_MessageType_QuerySyncStateRequest, "S", "A");
       m.AddStore(Store("B", "2", "z"));
       m.AddStore(Store("A", "1", "a"));
       return m;
     },
     "<request><version>1.0</version><type>pelkorplugin.QuerySyncStateRequest</type>"
     "<session_id>S</session_id><varen_id>A</varen_id><store_list>"
     "<store name=\"z\" app_id=\"B\" app_version=\"2\"/><store name=\"a\" app_id=\"A\" "
     "app_version=\"1\"/></store_list></request>"},
    {"each special character is replaced once, in contents and attributes",
     [] {
       Pelkor_Message m(Pelkor_MessageCategory_Push, Pelkor_MessageType_PPOnline, "S&T", "A");
       m.AddStore(Store("I", "\"1\"", "a>b"));
       m.AddContent("k", "a<b&'c");
       m.AddContent("pre", "&amp;");
       return m;
     },
     "<push><version>1.0</version><type>pelkorplugin.PPOnline</type>"
     "<session_id>S&amp;T</session_id><varen_id>A</varen_id><store_list>"
     "<store name=\"a&gt;b\" app_id=\"I\" app_version=\"&quot;1&quot;\"/></store_list>"
     "<k>a&lt;b&amp;&apos;c</k><pre>&amp;amp;</pre></push>"},
    {"blank-only values start with a character reference, leading blanks stay",
     [] {
       Pelkor_Message m(Pelkor_MessageCategory_Push, Pelkor_MessageType_PPOffline, "S", "A");
       m.AddContent("blanks", "   ");
       m.AddContent("lead", "  x ");
       m.AddContent("empty", "");
       return m;
     },
     "<push><version>1.0</version><type>pelkorplugin.PPOffline</type><session_id>S</session_id>"
     "<varen_id>A</varen_id><store_list/><blanks>&#32;  </blanks><empty/><lead>  x </lead>"
     "</push>"},
    {"contents follow in byte-wise key order, whatever the insertion order",
     [] {
       Pelkor_Message m(Pelkor_MessageCategory_Push, Pelkor_MessageType_PPOnline, "S", "A");
       m.AddContent("b", "2");
       m.AddContent("a", "1");
       m.AddContent("_u", "3");
       m.AddContent("Z", "4");
       return m;
     },
     "<push><version>1.0</version><type>pelkorplugin.PPOnline</type><session_id>S</session_id>"
     "<varen_id>A</varen_id><store_list/><Z>4</Z><_u>3</_u><a>1</a><b>2</b></push>"},
    {"a dotted key nests, a fixed name is overwritten in place",
     [] {
       Pelkor_Message m(Pelkor_MessageCategory_Request,
                        Pelkor_MessageType_SetFilesSyncStatusRequest, "S", "A");
       m.AddContent("files.sync", "on");
       m.AddContent("files.kind", "all");
       m.AddContent("version", "2.0");
       return m;
     },
     "<request><version>2.0</version><type>ruvo.files.setFilesSyncStatusRequest</type>"
     "<session_id>S</session_id><varen_id>A</varen_id><store_list/><files><kind>all</kind>"
     "<sync>on</sync></files></request>"},
    {"a type without a text is an empty element",
     [] {
       return Pelkor_Message(Pelkor_MessageCategory_Push, Pelkor_MessageType_RuvoStartedUp, "S",
                             "A");
     },
     "<push><version>1.0</version><type/><session_id>S</session_id><varen_id>A</varen_id>"
     "<store_list/></push>"},
};

class ToXmlGolden : public ::testing::TestWithParam<XmlCase> {};

TEST_P(ToXmlGolden, WritesDeclarationLineThenOneLine) {
  const XmlCase& c = GetParam();
  EXPECT_EQ(std::string(kDeclaration) + c.body, c.make().ToXml()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Messages, ToXmlGolden, ::testing::ValuesIn(kXmlCases));

TEST(MessageContents, FirstValueOfAKeyStays) {
  Pelkor_Message m;
  EXPECT_EQ(Pelkor_Error_Success, m.AddContent("k", "a"));
  EXPECT_EQ(Pelkor_Error_KeyExists, m.AddContent("k", "b"));
  std::string value;
  EXPECT_EQ(Pelkor_Error_Success, m.GetValue("k", value));
  EXPECT_EQ("a", value);

  value = "untouched";
  EXPECT_EQ(Pelkor_Error_NotFound, m.GetValue("K", value));
  EXPECT_EQ("untouched", value);
}

TEST(MessageRecord, ConstructorsAndCopy) {
  Pelkor_Message fresh;
  EXPECT_EQ(Pelkor_MessageCategory_None, fresh.category);
  EXPECT_EQ(Pelkor_MessageType_None, fresh.type);
  EXPECT_EQ("1.0", fresh.GetVersion());

  Pelkor_Message m(Pelkor_MessageCategory_Push, Pelkor_MessageType_PPOnline, "S", "A");
  m.AddStore(Store("I", "V", "N"));
  m.AddContent("k", "v");
  m.SetStatus("success");
  Pelkor_DrumeEvent event;
  event.path = "a/b";
  m.AddDrumeEvent(event);
  Pelkor_Message copy(m);
  m.contents.clear();
  m.eventList.clear();
  EXPECT_EQ("S", copy.sessionId);
  EXPECT_EQ("A", copy.GetVarenId());
  EXPECT_EQ("success", copy.GetStatus());
  ASSERT_EQ(1u, copy.storeList.size());
  EXPECT_EQ("N", copy.storeList[0].storeName);
  EXPECT_EQ("v", copy.contents.at("k"));
  ASSERT_EQ(1u, copy.eventList.size());
  EXPECT_EQ("a/b", copy.eventList[0].path);
}

TEST(MessageVocabulary, EveryTypeRowConvertsOnlyTheWaysItKnows) {
  struct Row {
    int type;
    const char* text;
    bool toText;
    bool fromText;
  };
  const Row rows[] = {
      {1, "pelkorplugin.PPOnline", true, true},
      {2, "pelkorplugin.PPOffline", true, true},
      {3, "pelkorplugplug.PluginOnline", true, true},
      {4, "pelkorplugplug.PluginOffline", true, true},
      {5, "pelkorplugplug.PluginTasksSentOut", true, true},
      {6, "pelkorplugplug.PPAddFileComplete", true, true},
      {7, "pelkorplugplug.PPDeleteFileComplete", true, true},
      {8, "pelkorplugplug.PluginAddFile", true, true},
      {9, "pelkorplugin.PluginAddFileComplete", true, true},
      {10, "pelkorplugplug.PluginDeleteFile", true, true},
      {11, "pelkorplugin.PluginDeleteFileComplete", true, true},
      {12, "pelkorplugin.AskToDoTasks", true, false},
      {13, "pelkorplugin.QuerySyncStateRequest", true, true},
      {14, "pelkorplugplug.QuerySyncStateResponse", true, true},
      {15, "any.ruvo.app.StartedUp", false, true},
      {16, "ruvo.files.setFilesSyncStatusRequest", true, true},
      {17, "vrnproduct.files.setFilesSyncStatusResponse", true, true},
      {18, "sync.in.request.observer.create", true, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.toText ? row.text : "", Pelkor_Message::TypeToString(row.type)) << row.type;
    EXPECT_EQ(row.fromText ? row.type : 0, Pelkor_Message::StringToType(row.text)) << row.text;
  }
  EXPECT_EQ("", Pelkor_Message::TypeToString(0));
  EXPECT_EQ("", Pelkor_Message::TypeToString(19));
  EXPECT_EQ(0, Pelkor_Message::StringToType("pelkorplugin.ppOnline"));
  EXPECT_EQ(0, Pelkor_Message::StringToType(""));
}

TEST(MessageVocabulary, CategoriesAreExactAndCaseSensitive) {
  const char* texts[] = {"push", "request", "response", "message"};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(texts[i - 1], Pelkor_Message::CategoryToString(i));
    EXPECT_EQ(i, Pelkor_Message::StringToCategory(texts[i - 1]));
  }
  EXPECT_EQ("", Pelkor_Message::CategoryToString(0));
  EXPECT_EQ("", Pelkor_Message::CategoryToString(5));
  EXPECT_EQ("", Pelkor_Message::CategoryToString(-1));
  EXPECT_EQ(0, Pelkor_Message::StringToCategory("Push"));
  EXPECT_EQ(0, Pelkor_Message::StringToCategory("push "));
}

Pelkor_Message FileMessage() {
  Pelkor_Message m(Pelkor_MessageCategory_Request, Pelkor_MessageType_PluginAddFile, "sess",
                   "acct");
  m.AddStore(Store("APP", "12.0", "prefs"));
  m.AddStore(Store("OTHER", "1", "second"));
  m.AddContent("collection", "col");
  m.AddContent("relative_path", "a\\b.txt");
  m.AddContent("last_modified_date", "2024-01-02");
  m.AddContent("operation_date", "2024-01-03");
  return m;
}

TEST(MessageToSyncFile, FillsFromFirstStoreAndContents) {
  Pelkor_SyncFile file;
  file.LocalPath = "C:\\keep";
  file.CloudName = "cloud";
  ASSERT_EQ(Pelkor_Error_Success, FileMessage().ToSyncFile(Pelkor_AssetState_Remove, file));
  EXPECT_EQ("APP", file.AppId);
  EXPECT_EQ("12.0", file.AppVersion);
  EXPECT_EQ("prefs", file.StoreName);
  EXPECT_EQ("col", file.CollectionName);
  EXPECT_EQ("a\\b.txt", file.RelativePath);
  EXPECT_EQ("2024-01-02", file.LastModifiedDate);
  EXPECT_EQ("2024-01-03", file.OperationDate);
  EXPECT_EQ("sess", file.SessionId);
  EXPECT_EQ("acct", file.VarenId);
  EXPECT_EQ(Pelkor_AssetState_Remove, file.SyncState);
  EXPECT_EQ("C:\\keep", file.LocalPath);
  EXPECT_EQ("cloud", file.CloudName);
}

TEST(MessageToSyncFile, MissingPartsStopOrPass) {
  Pelkor_SyncFile untouched;
  untouched.AppId = "before";
  EXPECT_EQ(Pelkor_Error_NotFound, Pelkor_Message().ToSyncFile(1, untouched));
  EXPECT_EQ("before", untouched.AppId);

  Pelkor_Message noPath = FileMessage();
  noPath.contents.erase("relative_path");
  Pelkor_SyncFile partial;
  EXPECT_EQ(Pelkor_Error_NotFound, noPath.ToSyncFile(1, partial));
  EXPECT_EQ("APP", partial.AppId);
  EXPECT_EQ("12.0", partial.AppVersion);
  EXPECT_EQ("prefs", partial.StoreName);
  EXPECT_EQ("col", partial.CollectionName);
  EXPECT_EQ("", partial.SessionId);

  Pelkor_Message noCollection = FileMessage();
  noCollection.contents.erase("collection");
  Pelkor_SyncFile file;
  EXPECT_EQ(Pelkor_Error_NotFound, noCollection.ToSyncFile(1, file));
  EXPECT_EQ("", file.RelativePath);

  Pelkor_Message noDates = FileMessage();
  noDates.contents.erase("last_modified_date");
  noDates.contents.erase("operation_date");
  Pelkor_SyncFile dated;
  dated.LastModifiedDate = "old";
  EXPECT_EQ(Pelkor_Error_Success, noDates.ToSyncFile(0, dated));
  EXPECT_EQ("old", dated.LastModifiedDate);
  EXPECT_EQ("", dated.OperationDate);
  EXPECT_EQ(0, dated.SyncState);
}

}  // namespace
}  // namespace varen_pelkor
