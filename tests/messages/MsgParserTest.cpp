// The parsers of incoming payloads: results, the fields they fill, and refusal of bad input.
#include <exception>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "PelkorMessage.h"
#include "PelkorIncomingMsgParser.h"

namespace varen_pelkor {
namespace {

// Runs payload strings through the plug-in and engine parsers and checks three outcomes: the code
// returned, the fields left in a Pelkor_Message, and the exceptions thrown. Table cases go through
// Parse, which turns an exception into a number, so one comparison covers acceptance and both
// kinds of refusal. Field tests call ParseMsg directly, so an unexpected exception fails them. The
// engine parser is also run in its two modes, events one by one and whole payload, and the results
// are compared as text. The last tests feed entity declarations and very deep nesting.
const int kThrows = 1;  // no parser result is positive

enum Parser { PlugIn, Drume };

// A new parser is built for each call, so no parser state passes between cases. The message
// belongs to the caller and keeps whatever was filled in before an exception. Only exceptions
// derived from std::exception become kThrows; others would reach the test framework and fail the
// test there.
int Parse(Parser parser, const std::string& payload, Pelkor_Message& msg) {
  try {
    return parser == PlugIn ? Pelkor_MsgParser_PlugIn().ParseMsg(payload, msg)
                            : Pelkor_MsgParser_Drume().ParseMsg(payload, msg);
  } catch (const std::exception&) {
    return kThrows;
  }
}

// The pointers refer to string literals, so rows can be copied into test parameters without owning
// anything. The payload is read up to its first NUL, so a row cannot hold an embedded one.
struct ResultCase {
  const char* name;
  Parser parser;
  const char* payload;
  int result;
};

// Test listings show the case by its name.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

// Rows fall into three groups. 0 means accepted, which includes an empty payload and a bare
// declaration. A negative result means XML that reads but is not known: -202 for the root, -203
// for a plug-in message's type, both compared with case. kThrows means text that is not
// well-formed XML or a missing or unreadable required attribute. The character reference x110000
// is one past the last Unicode code point, 10FFFF. A comment ahead of a known root still gives
// -202.
const ResultCase kResultCases[] = {
    {"plug-in message", PlugIn,
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<push><version>1.0</version>"
     "<type>pelkorplugplug.PluginOnline</type></push>",
     0},
    {"empty payload", PlugIn, "", 0},
    {"declaration only", Drume, "<?xml version=\"1.0\"?>", 0},
    {"application manager broadcast type", PlugIn,
     "<push><type>any.ruvo.app.StartedUp</type></push>", 0},
    {"unknown type", PlugIn, "<push><type>pelkorplugplug.Nope</type></push>", -203},
    {"type only sent by the library", PlugIn, "<push><type>pelkorplugin.AskToDoTasks</type></push>",
     -203},
    {"type differs in case", PlugIn, "<push><type>pelkorplugplug.pluginonline</type></push>", -203},
    {"root in capitals", PlugIn, "<Message/>", -202},
    {"root in capitals, engine", Drume, "<Message/>", -202},
    {"comment before the root", PlugIn, "<!-- hi --><push/>", -202},
    {"comment before the root, engine", Drume, "<!-- hi --><message/>", -202},
    {"second root unknown", PlugIn, "<push/><pull/>", -202},
    {"engine ignores the type child", Drume, "<message><type>nonsense</type></message>", 0},
    {"store without name", PlugIn,
     "<push><store app_id=\"a\" app_version=\"1\" name=\"x\"/>"
     "<store app_id=\"a\" app_version=\"1\"/></push>",
     kThrows},
    {"product without app_version", PlugIn,
     "<push><product_list><product app_id=\"a\"/></product_list></push>", kThrows},
    {"product store without app_id", PlugIn,
     "<push><product_list><product app_id=\"a\" app_version=\"1\"><store app_version=\"1\" "
     "name=\"n\"/></product></product_list></push>",
     kThrows},
    {"error without msg", PlugIn, "<response><error id=\"3\"/></response>", kThrows},
    {"event without side", Drume,
     "<message><events><event path=\"p\" operation=\"o\" stage=\"after\" is_folder=\"0\"/>"
     "</events></message>",
     kThrows},
    {"event is_folder not a boolean", Drume,
     "<message><events><event path=\"p\" side=\"s\" operation=\"o\" stage=\"after\" "
     "is_folder=\"yes\"/></events></message>",
     kThrows},
    {"event is_folder 2", Drume,
     "<message><events><event path=\"p\" side=\"s\" operation=\"o\" stage=\"after\" "
     "is_folder=\"2\"/></events></message>",
     kThrows},
    {"file error without code", Drume,
     "<message><errors><error path=\"p\" description=\"d\" type=\"t\"/></errors></message>",
     kThrows},
    {"not XML", PlugIn, "hello", kThrows},
    {"unclosed root", PlugIn, "<push><version>1.0</version>", kThrows},
    {"unclosed tag", Drume, "<message><status>ok</status", kThrows},
    {"unquoted attribute", PlugIn, "<push><store app_id=a/></push>", kThrows},
    {"bad character reference", PlugIn, "<push><x>&#x110000;</x></push>", kThrows},
    {"text before the root", Drume, "x<message/>", kThrows},
};

class ParseResult : public ::testing::TestWithParam<ResultCase> {};

// The message is created for each case, so fields from one payload cannot affect the next.
TEST_P(ParseResult, MatchesTable) {
  const ResultCase& c = GetParam();
  Pelkor_Message msg;
  EXPECT_EQ(c.result, Parse(c.parser, c.payload, msg)) << c.name;
}

// No name generator is given, so the tests are numbered by table position: a row inserted in the
// middle shifts the numbers of those after it, and filters that use numbers then pick other cases.
INSTANTIATE_TEST_SUITE_P(Messages, ParseResult, ::testing::ValuesIn(kResultCases));

// One payload mixes known children, unknown ones, a comment, a root attribute and CDATA, to show
// what goes to a named field, what goes to contents and what is dropped.
TEST(PlugInParser, ReadsHeaderStoresProductsErrorAndOtherChildren) {
  const std::string payload =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<request a=\"1\"><!--note--><version>2.5</version>"
      "<type>pelkorplugplug.PluginAddFile</type><session_id> s1 </session_id>"
      "<varen_id>acct</varen_id>"
      "<store app_id=\"APP\" app_version=\"12.0\" name=\"prefs\"/>"
      "<product_list><product app_id=\"P1\" app_version=\"1.0\">"
      "<store app_id=\"P1\" app_version=\"1.0\" name=\"s\"/><other/>"
      "<store app_id=\"P1\" app_version=\"1.0\" name=\"t\"/></product><skip app_id=\"x\"/>"
      "<product app_id=\"P2\" app_version=\"2.0\"/></product_list>"
      "<error id=\"7\" msg=\"a &amp; b\"/>"
      "<relative_path>a\\b &amp;lt; c</relative_path><foo>first</foo><foo>second</foo>"
      "<mixed>x<![CDATA[<y>]]>z</mixed></request>";
  Pelkor_Message msg;
  // A fatal assertion, because the checks below index into lists that would be empty after a
  // failed parse.
  ASSERT_EQ(0, Pelkor_MsgParser_PlugIn().ParseMsg(payload, msg));
  EXPECT_EQ(Pelkor_MessageCategory_Request, msg.category);
  EXPECT_EQ("2.5", msg.version);
  EXPECT_EQ(Pelkor_MessageType_PluginAddFile, msg.type);
  EXPECT_EQ(" s1 ", msg.sessionId);  // texts are not trimmed
  EXPECT_EQ("acct", msg.varenId);
  ASSERT_EQ(1u, msg.storeList.size());
  EXPECT_EQ("APP", msg.storeList[0].appId);
  EXPECT_EQ("12.0", msg.storeList[0].appVersion);
  EXPECT_EQ("prefs", msg.storeList[0].storeName);
  // Two products are counted although a skip element with an app_id stands between them: children
  // of the list with other names are passed over, and document order is kept.
  ASSERT_EQ(2u, msg.productList.size());
  EXPECT_EQ("P1", msg.productList[0].appId);
  // The other element between the two stores of P1 is ignored in the same way, so s and t end up
  // next to each other.
  ASSERT_EQ(2u, msg.productList[0].stores.size());
  EXPECT_EQ("s", msg.productList[0].stores[0].storeName);
  EXPECT_EQ("t", msg.productList[0].stores[1].storeName);
  EXPECT_EQ("2.0", msg.productList[1].appVersion);
  EXPECT_TRUE(msg.productList[1].stores.empty());
  EXPECT_EQ("7", msg.GetError().id);
  EXPECT_EQ("a & b", msg.GetError().msg);
  // The payload holds "&amp;lt;". One decoding turns "&amp;" into "&" and leaves "&lt;"; a second
  // would wrongly give "<".
  EXPECT_EQ("a\\b &lt; c", msg.contents.at("relative_path"));  // decoded once
  // Of two children with the same name the first is kept.
  EXPECT_EQ("first", msg.contents.at("foo"));
  // The text pieces around a CDATA section are joined with it in order: "x", then "<y>" taken
  // literally, then "z".
  EXPECT_EQ("x<y>z", msg.contents.at("mixed"));
  // The comment is stored like a child, under the key that Boost's property tree gives comments.
  EXPECT_EQ("note", msg.contents.at("<xmlcomment>"));
  // The root's attributes form a child node with no text of its own, so the entry exists but the
  // value of a="1" does not show in it.
  EXPECT_EQ("", msg.contents.at("<xmlattr>"));
  // The five are relative_path, foo, mixed, the comment and the attribute node. Children that have
  // their own field, such as version, type, store or error, are not repeated in contents.
  EXPECT_EQ(5u, msg.contents.size());
}

// An empty version element differs from a missing one: it overwrites the default "1.0" with an
// empty text. With two known roots both are read and the category is that of the last, unlike
// repeated content names, where the first stays.
TEST(PlugInParser, EmptyVersionIsKeptAndLaterRootWinsCategory) {
  Pelkor_Message msg;
  ASSERT_EQ(0, Pelkor_MsgParser_PlugIn().ParseMsg("<push><version/></push><response/>", msg));
  EXPECT_EQ("", msg.version);
  EXPECT_EQ(Pelkor_MessageCategory_Response, msg.category);

  // A result of 0 does not prove that anything was read: an empty payload leaves the category None
  // and the version at its default.
  Pelkor_Message untouched;
  ASSERT_EQ(0, Pelkor_MsgParser_PlugIn().ParseMsg("", untouched));
  EXPECT_EQ(Pelkor_MessageCategory_None, untouched.category);
  EXPECT_EQ("1.0", untouched.version);
}

// A round trip through ToXml and the parser. The values are ones that break easily: characters
// that need escaping, a leading blank and a text of blanks alone, which a parser that trims
// whitespace would lose.
TEST(PlugInParser, ReadsWhatToXmlWrites) {
  Pelkor_Message sent(Pelkor_MessageCategory_Push, Pelkor_MessageType_PPOnline, "S&", " A");
  sent.AddContent("plugin_online", "   ");
  sent.AddContent("k", "a<b&'c>\"");

  Pelkor_Message got;
  ASSERT_EQ(0, Pelkor_MsgParser_PlugIn().ParseMsg(sent.ToXml(), got));
  EXPECT_EQ(sent.category, got.category);
  EXPECT_EQ(sent.type, got.type);
  EXPECT_EQ("S&", got.sessionId);
  EXPECT_EQ(" A", got.varenId);
  EXPECT_EQ("   ", got.contents.at("plugin_online"));
  EXPECT_EQ("a<b&'c>\"", got.contents.at("k"));
  // The library writes its stores inside store_list; peers send them as direct children.
  EXPECT_EQ("", got.contents.at("store_list"));
}

// Every named response field, each spelling of the folder flag and the optional event attributes
// appear once in this payload, so a field stored in the wrong place shows up as a wrong text.
TEST(DrumeParser, ReadsResponseFieldsEventsAndErrors) {
  const std::string payload =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>\t<userid>u1</userid>"
      "<scope>sc</scope><job>j</job><requestid>r-1</requestid><status> success</status>"
      "<authstate>granted</authstate><version>9</version><majorstate>idle</majorstate>"
      "<events><event path=\"a/b.txt\" side=\"local\" operation=\"add\" stage=\"after\" "
      "is_folder=\" 1 \"/><other/><event path=\"c\" side=\"remote\" operation=\"move\" "
      "stage=\"before\" is_folder=\"false\" to=\"d\" err_code=\"5\" err_type=\"net\"/>"
      "<event path=\"e\" side=\"s\" operation=\"o\" stage=\"after\" is_folder=\"true\"/>"
      "<event path=\"f\" side=\"s\" operation=\"o\" stage=\"after\" is_folder=\"0\"/></events>"
      "<errors><error path=\"x/y\" description=\"too big\" type=\"quota\" code=\"17\"/>"
      "</errors></message>";
  Pelkor_Message msg;
  ASSERT_EQ(0, Pelkor_MsgParser_Drume().ParseMsg(payload, msg));
  EXPECT_EQ(Pelkor_MessageCategory_Message, msg.category);
  // The engine parser does not set a type, so callers have to tell these messages apart by
  // category and fields.
  EXPECT_EQ(Pelkor_MessageType_None, msg.type);
  EXPECT_EQ("u1", msg.GetUserId());
  EXPECT_EQ("sc", msg.GetScope());
  EXPECT_EQ("j", msg.job);
  EXPECT_EQ("r-1", msg.GetRequestId());
  // The leading blank stays, so code that compares the status with a fixed word has to allow for
  // it.
  EXPECT_EQ(" success", msg.GetStatus());
  EXPECT_EQ("granted", msg.GetAuthState());
  EXPECT_EQ("1.0", msg.version);  // the engine's version child is only a content
  EXPECT_EQ("9", msg.contents.at("version"));
  EXPECT_EQ("idle", msg.contents.at("majorstate"));

  // The other element between the events is not counted, and the four events keep their order.
  ASSERT_EQ(4u, msg.eventList.size());
  // Blanks around the flag are accepted: " 1 " reads as true. The attributes to, err_code and
  // err_type are optional and become empty texts when absent, whereas a missing side makes the
  // parser throw.
  const Pelkor_DrumeEvent& first = msg.eventList[0];
  EXPECT_EQ("a/b.txt", first.path);
  EXPECT_EQ("local", first.side);
  EXPECT_EQ("add", first.operation);
  EXPECT_EQ("after", first.stage);
  EXPECT_TRUE(first.is_folder);
  EXPECT_EQ("", first.to);
  EXPECT_EQ("", first.err_code);
  EXPECT_EQ("", first.err_type);
  // This event spells its flag as "false" and carries all three optional attributes; the next two
  // cover "true" and "0".
  const Pelkor_DrumeEvent& second = msg.eventList[1];
  EXPECT_FALSE(second.is_folder);
  EXPECT_EQ("d", second.to);
  EXPECT_EQ("5", second.err_code);
  EXPECT_EQ("net", second.err_type);
  EXPECT_TRUE(msg.eventList[2].is_folder);
  EXPECT_FALSE(msg.eventList[3].is_folder);

  ASSERT_EQ(1u, msg.fileErrorList.size());
  const Pelkor_RemoteFileEntry& error = msg.fileErrorList[0];
  EXPECT_EQ("x/y", error.relativePath);
  EXPECT_EQ("too big", error.errorDescription);
  EXPECT_EQ("quota", error.errorType);
  EXPECT_EQ("17", error.errorCode);
  EXPECT_EQ("", error.cloudPath);
  // The payload has no time for the error, so the field keeps the value that stands for no date at
  // all.
  EXPECT_TRUE(error.errorTime.is_not_a_date_time());
}

// What a sync-engine message reads to, field by field, events and errors in order.
std::string Described(const Pelkor_Message& m) {
  // Each record gets a tag and a line of its own, so a lost, doubled or reordered event changes
  // the text. Only fields written here are compared: one the engine parser starts to fill has to
  // be added, or a difference between its two modes goes unnoticed.
  std::string out = std::to_string(m.category) + "|" + std::to_string(m.type) + "|" + m.version +
                    "|" + m.userId + "|" + m.scope + "|" + m.job + "|" + m.requestId + "|" +
                    m.status + "|" + m.authState + "\n";
  for (const auto& c : m.contents) out += "content " + c.first + "=" + c.second + "\n";
  for (const Pelkor_DrumeEvent& e : m.eventList) {
    out += "event " + e.stage + "|" + e.operation + "|" + e.side + "|" + e.path + "|" + e.to +
           "|" + (e.is_folder ? "1" : "0") + "|" + e.err_code + "|" + e.err_type + "\n";
  }
  for (const Pelkor_RemoteFileEntry& f : m.fileErrorList) {
    out += "error " + f.relativePath + "|" + f.errorDescription + "|" + f.errorType + "|" +
           f.errorCode + "\n";
  }
  return out;
}

// The result code comes first, then the fields, so a refusal with a code also compares what was
// filled in before it. After an exception only the word "throws" is returned, and a partly filled
// message is not compared.
std::string ReadDrume(const std::string& payload, bool eventsOneByOne) {
  Pelkor_Message msg;
  try {
    const int status = Pelkor_MsgParser_Drume(eventsOneByOne).ParseMsg(payload, msg);
    return std::to_string(status) + "\n" + Described(msg);
  } catch (const std::exception&) {
    return "throws";
  }
}

// The events of a sync-engine message are read one at a time; every payload reads exactly as
// when it is read whole, the file events' odd shapes and bad ones included.
TEST(DrumeParser, EventsReadOneByOneReadAsTheWholePayload) {
  const std::string ev1 = "<event path=\"a/b.txt\" side=\"local\" operation=\"add\" "
                          "stage=\"after\" is_folder=\" 1 \"/>";
  // Made to mislead a search for the end of the tag: "/>" stands inside a quoted value, one
  // attribute uses single quotes, the closing tag has a blank before ">", and "&x;" is an entity
  // nobody declared.
  const std::string ev2 = "<event path=\"c&amp;d &x; e/>f\" side='remote' operation=\"move\" "
                          "stage=\"before\" is_folder=\"false\" to=\"d\" err_code=\"5\" "
                          "err_type=\"net\"></event >";
  // The inner event is a child of this one. It must neither end the outer event early nor be
  // listed as an event itself.
  const std::string ev3 = "<event path=\"g\" side=\"s\" operation=\"o\" stage=\"after\" "
                          "is_folder=\"true\"><child x=\"1\"/>text<event path=\"inner\"/></event>";
  // Rows 0, 7 and 13 are used by position after the loop, so new rows belong at the end.
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"plain list", "<message><job>j</job><events>" + ev1 + ev2 + ev3 + "</events></message>"},
      {"declaration, byte-order mark, fields after the list",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><message><events n=\"3\">" + ev1 +
           "</events><status>ok</status><errors><error path=\"x\" description=\"d\" "
           "type=\"t\" code=\"1\"/></errors></message>"},
      {"comments, text, CDATA and a processing instruction between the events",
       "<message><events>\n  <!-- <event path=\"no\"/> -->" + ev1 +
           "<![CDATA[<event path=\"no\"/>]]> text <?pi <event?>" + ev2 + "<other a=\"1\"/></events></message>"},
      {"two lists, one empty, one self-closing",
       "<message><events>" + ev1 + "</events><events></events><events/><events>" + ev2 +
           "</events></message>"},
      {"two roots", "<message><events>" + ev1 + "</events></message><message><events>" + ev3 +
                        "</events></message>"},
      {"a list deeper down is no file-event list",
       "<message><wrap><events>" + ev1 + "</events></wrap></message>"},
      {"a list as the root", "<events>" + ev1 + "</events>"},
      {"an event without its side",
       "<message><events>" + ev1 + "<event path=\"p\" operation=\"o\" stage=\"after\" "
                                   "is_folder=\"0\"/>" + ev2 + "</events></message>"},
      {"is_folder not a boolean",
       "<message><events><event path=\"p\" side=\"s\" operation=\"o\" stage=\"after\" "
       "is_folder=\"maybe\"/></events></message>"},
      {"an unclosed event", "<message><events>" + ev1 + "<event path=\"p\"></events></message>"},
      {"an unclosed list", "<message><events>" + ev1 + "</message>"},
      {"text after the root", "<message><events>" + ev1 + "</events></message>x"},
      {"an unknown root", "<Message><events>" + ev1 + "</events></Message>"},
      {"an unknown root over an event that does not read",
       "<Message><events><event path=\"&#zz.txt\"/></events></Message>"},
  };
  for (const auto& c : cases) {
    // Reading the whole payload is the reference, and both sides may throw as long as they do so
    // together.
    EXPECT_EQ(ReadDrume(c.payload, false), ReadDrume(c.payload, true)) << c.name;
  }
  // Equality would also hold if both modes threw for every payload, so this pins one row that must
  // be read, and the next two pin rows that must throw.
  EXPECT_NE("throws", ReadDrume(cases[0].payload, true));
  EXPECT_EQ("throws", ReadDrume(cases[7].payload, true));
  // An unknown root alone gives -202, but the broken character reference inside the event makes
  // the whole payload unreadable, and that has to win even though the events under such a root are
  // of no use.
  EXPECT_EQ("throws", ReadDrume(cases[13].payload, true));
}

// If entities were expanded, the status would become four copies of a, and further levels would
// multiply the size each time. The reference stays as the three characters "&b;" and the parse
// still succeeds.
TEST(PayloadSafety, DocumentTypeEntitiesAreNotExpanded) {
  const std::string payload =
      "<!DOCTYPE message [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<message><status>&b;</status></message>";
  Pelkor_Message msg;
  ASSERT_EQ(0, Pelkor_MsgParser_Drume().ParseMsg(payload, msg));
  EXPECT_EQ("&b;", msg.status);
}

// Builds a payload with the given number of open elements, the root included: 2 gives message with
// one a inside. Zero gives an empty text.
std::string Nested(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    // The tags in the attribute, the comment and the CDATA section are not elements. A depth check
    // that counted them would refuse the payload that sits exactly at the limit.
    open += i == 0 ? "<message>" : "<a x='<b>'><!-- <c> --><![CDATA[<d>]]>";
    // Closing tags go in front, so the innermost element is closed first.
    close = (i == 0 ? "</message>" : "</a>") + close;
  }
  return open + close;
}

TEST(PayloadSafety, DeepNestingIsRefusedWithoutRecursing) {
  Pelkor_Message msg;
  // The limit itself is still accepted; one more level is refused.
  EXPECT_EQ(0, Parse(Drume, Nested(kMaxPayloadNesting), msg));
  EXPECT_EQ(kThrows, Parse(Drume, Nested(kMaxPayloadNesting + 1), msg));

  // Millions of open elements, closed or not, must not exhaust the stack.
  std::string deep;
  for (int i = 0; i < 2000000; ++i) deep += "<a>";
  // This payload is not closed either, so the refusal alone does not show which rule applied; what
  // matters is that the call returns.
  EXPECT_EQ(kThrows, Parse(PlugIn, "<push>" + deep, msg));
  std::string closes;
  for (int i = 0; i < 2000000; ++i) closes += "</a>";
  // Every element is closed here, so the nesting depth is the reason left for refusing it.
  EXPECT_EQ(kThrows, Parse(Drume, "<message>" + deep + closes + "</message>", msg));
}

TEST(PayloadSafety, ExceptionTextNamesTheMissingAttribute) {
  Pelkor_Message msg;
  try {
    Pelkor_MsgParser_PlugIn().ParseMsg("<push><store app_id=\"a\" app_version=\"1\"/></push>",
                                       msg);
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // does not catch it.
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("<xmlattr>.name")) << e.what();
  }
}

}  // namespace
}  // namespace varen_pelkor
