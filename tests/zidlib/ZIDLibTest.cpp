// The identity library loaded as its users load it: copied into the folder next to the sync
// service's installation, opened with dlopen through the ".." path, entry points by name.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zidlib/ZIDLib.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pelkor_test::ReadFile;
using pelkor_test::ScopedEnv;
using pelkor_test::TempDir;
using pelkor_test::WriteFile;

const char kClientId[] = "Sthopz_Yfcnt4";
const char kSecret[] = "3d0e7c52-6b1a-4f3e-8c2d-70e5b4a19f06";
const char kScope[] = "openid,lanvire";

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// What arrived through the token callback; handed to ZID_createRef as the context.
struct Answers {
  struct Got {
    int error;
    bool isNull;
    std::string text;
    std::thread::id thread;
    Clock::time_point at;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Got> got;
  std::function<void()> during;  // runs inside the callback, after the answer is recorded

  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return got.size();
  }
  bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, [&] { return got.size() >= n; });
  }
};

void OnToken(int error, const char* answer, void* context) {
  Answers* a = static_cast<Answers*>(context);
  {
    std::lock_guard<std::mutex> lock(a->mu);
    a->got.push_back({error, answer == nullptr, answer ? answer : "", std::this_thread::get_id(),
                      Clock::now()});
  }
  a->cv.notify_all();
  if (a->during) a->during();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string FirstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

class ZidLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = boost::filesystem;
    const std::string install = tmp_ / "Program Files/Varen/Kevo/bin";
    const std::string moduleDir = tmp_ / "Program Files/Common Files/Varen/Urma/Kolix/P7/x64";
    fs::create_directories(install);
    fs::create_directories(moduleDir);
    fs::copy_file(ZIDLIB_MODULE_FILE, moduleDir + "/ZIDLib.dll");
    modulePath_ = install + "/../../../Common Files/Varen/Urma/Kolix/P7/x64/ZIDLib.dll";

    WriteControl("");
    module_ = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    ASSERT_TRUE(Resolve(createRef_, "ZID_createRef"));
    ASSERT_TRUE(Resolve(releaseRef_, "ZID_releaseRef"));
    ASSERT_TRUE(Resolve(fetchAccessToken_, "ZID_fetchAccessToken"));
    ASSERT_TRUE(Resolve(fetchContinueToken_, "ZID_fetchContinueToken"));
    ASSERT_TRUE(Resolve(fetchAccounts_, "ZID_fetchAccounts"));
    ASSERT_TRUE(Resolve(fetchDefaultUserInfo_, "ZID_fetchDefaultUserInfoForClientId"));
    ASSERT_TRUE(Resolve(releaseData_, "ZID_releaseData"));
  }

  void TearDown() override {
    if (module_ != nullptr) dlclose(module_);
  }

  template <typename Fn>
  bool Resolve(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(module_, name));
    return fn != nullptr;
  }

  // Writes the control file: the call log's path and the given members.
  void WriteControl(const std::string& members) {
    std::string text = "{\"call_log\": \"" + logPath_ + "\"";
    if (!members.empty()) text += ", " + members;
    WriteFile(controlPath_, text + "}");
  }

  int Fetch(ZID_Ref ref, const char* userId = "GUID-1", const char* secret = kSecret) {
    return fetchAccessToken_(ref, kClientId, secret, userId, "", kScope, OnToken);
  }

  std::vector<std::string> LogLines() { return Lines(ReadFile(logPath_)); }

  TempDir tmp_;
  const std::string controlPath_ = tmp_ / "control.json";
  const std::string logPath_ = tmp_ / "calls.log";
  ScopedEnv controlEnv_{"ZIDLIB_CONTROL", controlPath_};
  std::string modulePath_;
  void* module_ = nullptr;
  Answers answers_;

  ZID_createRef_fn createRef_ = nullptr;
  ZID_releaseRef_fn releaseRef_ = nullptr;
  ZID_fetchAccessToken_fn fetchAccessToken_ = nullptr;
  ZID_fetchContinueToken_fn fetchContinueToken_ = nullptr;
  ZID_fetchAccounts_fn fetchAccounts_ = nullptr;
  ZID_fetchDefaultUserInfoForClientId_fn fetchDefaultUserInfo_ = nullptr;
  ZID_releaseData_fn releaseData_ = nullptr;
};

// ---- token answers --------------------------------------------------------------------------

struct ModeCase {
  const char* name;
  const char* control;
  int result;           // of the fetch call
  bool answered;        // a callback comes
  int error;            // its error
  bool inside;          // delivered inside the call, on the caller's thread
  int minDelayMs;       // not before this long after the call
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class TokenModes : public ZidLibTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TokenModes, AnswerComesAsTheControlFileSays) {
  const ModeCase& c = GetParam();
  WriteControl(std::string("\"answer\": \"{\\\"access_token\\\":\\\"T\\\"}\"") +
               (*c.control ? ", " : "") + c.control);
  ZID_Ref ref = createRef_(&answers_, true);
  ASSERT_NE(ref, 0u);

  const auto start = Clock::now();
  EXPECT_EQ(Fetch(ref), c.result);
  const long long callMs = MsSince(start);
  const size_t seenAtReturn = answers_.Count();

  if (c.answered) {
    ASSERT_TRUE(answers_.WaitFor(1, 5s));
    std::this_thread::sleep_for(100ms);  // a second answer would come now
    std::lock_guard<std::mutex> lock(answers_.mu);
    ASSERT_EQ(answers_.got.size(), 1u);
    const Answers::Got& g = answers_.got[0];
    EXPECT_EQ(g.error, c.error);
    EXPECT_FALSE(g.isNull);
    EXPECT_EQ(g.text, "{\"access_token\":\"T\"}");
    // An answer without delay may come while the call is still returning; only one inside
    // the call, or a delayed one, has a fixed order.
    if (c.inside) {
      EXPECT_EQ(seenAtReturn, 1u);
    }
    if (c.minDelayMs > 0) {
      EXPECT_EQ(seenAtReturn, 0u);
    }
    EXPECT_EQ(g.thread == std::this_thread::get_id(), c.inside);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(g.at - start).count(),
              c.minDelayMs);
    if (!c.inside && c.minDelayMs > 0) {
      EXPECT_LT(callMs, c.minDelayMs) << "the call waited for its answer";
    }
  } else {
    EXPECT_FALSE(answers_.WaitFor(1, 400ms));
  }
  releaseRef_(&ref);
  EXPECT_EQ(ref, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TokenModes,
    ::testing::Values(
        ModeCase{"Delay", "\"delay_ms\": 300", 0, true, 0, false, 280},
        ModeCase{"AsyncAtOnce", "", 0, true, 0, false, 0},
        ModeCase{"Synchronous", "\"token_mode\": \"sync\"", 0, true, 0, true, 0},
        ModeCase{"Never", "\"token_mode\": \"never\"", 0, false, 0, false, 0},
        ModeCase{"Error", "\"error\": 42, \"delay_ms\": 50", 0, true, 42, false, 40},
        ModeCase{"SynchronousError", "\"error\": 7, \"token_mode\": \"sync\"", 0, true, 7, true,
                 0},
        ModeCase{"Refusal", "\"token_mode\": \"refuse\", \"refuse_status\": 9", 9, false, 0,
                 false, 0},
        ModeCase{"RefusalDefault", "\"token_mode\": \"refuse\"", ZID_E_REFUSED, false, 0, false,
                 0}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST_F(ZidLibTest, ObjectAnswerIsDeliveredAsOneLineOfJsonAndNullAsNull) {
  WriteControl(
      "\"token_mode\": \"sync\", \"answer\": {\"userId\": \"U1\", \"access_token\": \"T\", "
      "\"serviceAccounts\": [{\"ident\": \"x\"}]}");
  ZID_Ref ref = createRef_(&answers_, true);
  ASSERT_EQ(Fetch(ref), 0);
  WriteControl("\"token_mode\": \"sync\", \"answer_null\": true");
  ASSERT_EQ(fetchContinueToken_(ref, kClientId, kSecret, "GUID-1", "", kScope, OnToken), 0);
  releaseRef_(&ref);

  ASSERT_EQ(answers_.got.size(), 2u);
  const std::string& json = answers_.got[0].text;
  EXPECT_EQ(json.find('\n'), std::string::npos) << json;
  EXPECT_NE(json.find("\"userId\":\"U1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"serviceAccounts\":[{\"ident\":\"x\"}]"), std::string::npos) << json;
  EXPECT_TRUE(answers_.got[1].isNull);
}

TEST_F(ZidLibTest, ControlFileIsReadAgainAtEachCall) {
  ZID_Ref ref = createRef_(&answers_, true);
  WriteControl("\"token_mode\": \"sync\", \"answer\": \"first\"");
  EXPECT_EQ(Fetch(ref), 0);
  WriteControl("\"token_mode\": \"refuse\", \"refuse_status\": 11");
  EXPECT_EQ(Fetch(ref), 11);
  WriteControl("\"token_mode\": \"sync\", \"answer\": \"third\"");
  EXPECT_EQ(Fetch(ref), 0);
  releaseRef_(&ref);

  ASSERT_EQ(answers_.got.size(), 2u);
  EXPECT_EQ(answers_.got[0].text, "first");
  EXPECT_EQ(answers_.got[1].text, "third");
}

// A control file the stand-in cannot follow must fail the fetch loudly, not answer something.
struct ControlProblem {
  const char* name;
  const char* text;  // null: the file is missing
};

void PrintTo(const ControlProblem& c, std::ostream* os) { *os << c.name; }

class ControlProblems : public ZidLibTest, public ::testing::WithParamInterface<ControlProblem> {};

TEST_P(ControlProblems, FetchFailsWithoutAnswer) {
  ZID_Ref ref = createRef_(&answers_, true);
  ASSERT_NE(ref, 0u) << "a reference does not depend on the control file";
  boost::filesystem::remove(controlPath_);
  if (GetParam().text != nullptr) WriteFile(controlPath_, GetParam().text);
  ScopedEnv log("ZIDLIB_CALL_LOG", logPath_);

  EXPECT_EQ(Fetch(ref), ZID_E_CONTROL);
  const char* accounts = "untouched";
  EXPECT_EQ(fetchAccounts_(ref, kClientId, &accounts), ZID_E_CONTROL);
  EXPECT_STREQ(accounts, "untouched");
  EXPECT_FALSE(answers_.WaitFor(1, 200ms));
  releaseRef_(&ref);

  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[1].find("result=3 problem=\""), std::string::npos) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Control, ControlProblems,
    ::testing::Values(ControlProblem{"Missing", nullptr}, ControlProblem{"NotJson", "{mode"},
                      ControlProblem{"ArrayRoot", "[1]"},
                      ControlProblem{"UnknownMember", "{\"dealy_ms\": 5}"},
                      ControlProblem{"WrongType", "{\"delay_ms\": \"5\"}"},
                      ControlProblem{"UnknownMode", "{\"token_mode\": \"later\"}"},
                      ControlProblem{"NegativeDelay", "{\"delay_ms\": -1}"},
                      ControlProblem{"BadAccount", "{\"accounts\": [{\"email\": \"a\"}]}"}),
    [](const ::testing::TestParamInfo<ControlProblem>& info) { return info.param.name; });

TEST_F(ZidLibTest, UnsetControlVariableFailsTheFetch) {
  ZID_Ref ref = createRef_(&answers_, true);
  unsetenv("ZIDLIB_CONTROL");
  EXPECT_EQ(Fetch(ref), ZID_E_CONTROL);
  releaseRef_(&ref);
}

TEST_F(ZidLibTest, BadArgumentsAndReferencesAreRefused) {
  ZID_Ref ref = createRef_(&answers_, true);
  WriteControl("\"token_mode\": \"sync\"");
  EXPECT_EQ(fetchAccessToken_(ref, kClientId, kSecret, nullptr, "", kScope, OnToken),
            ZID_E_INVALID_ARGUMENT);
  EXPECT_EQ(fetchAccessToken_(ref, kClientId, kSecret, "G", "", kScope, nullptr),
            ZID_E_INVALID_ARGUMENT);
  EXPECT_EQ(fetchAccounts_(ref, kClientId, nullptr), ZID_E_INVALID_ARGUMENT);
  EXPECT_EQ(Fetch(0), ZID_E_UNKNOWN_REF);
  EXPECT_EQ(Fetch(ref + 1000), ZID_E_UNKNOWN_REF);

  ZID_Ref old = ref;
  releaseRef_(&ref);
  EXPECT_EQ(Fetch(old), ZID_E_UNKNOWN_REF);
  const char* text = nullptr;
  EXPECT_EQ(fetchAccounts_(old, kClientId, &text), ZID_E_UNKNOWN_REF);
  releaseRef_(&old);  // a second release is harmless
  releaseRef_(nullptr);

  ZID_Ref fresh = createRef_(&answers_, true);
  EXPECT_NE(fresh, old) << "a released reference's value must not come back";
  releaseRef_(&fresh);
  EXPECT_EQ(answers_.Count(), 0u);

  WriteControl("\"refuse_ref\": true");
  EXPECT_EQ(createRef_(&answers_, true), 0u);
}

// ---- signed-in accounts ---------------------------------------------------------------------

TEST_F(ZidLibTest, AccountsListReadsAsUserDataEntriesInOrder) {
  WriteControl(
      "\"accounts\": [{\"email\": \"ann@example.com\", \"userId\": \"G1\"},"
      " {\"email\": \"BEN@example.com\", \"userId\": \"G2\"},"
      " {\"email\": \"o'neil&<co>@example.com\", \"userId\": \"G\\\"3\"}]");
  ZID_Ref ref = createRef_(&answers_, true);
  const char* text = nullptr;
  ASSERT_EQ(fetchAccounts_(ref, kClientId, &text), 0);
  ASSERT_NE(text, nullptr);

  namespace pt = boost::property_tree;
  pt::ptree doc;
  std::istringstream in(text);
  pt::read_xml(in, doc);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& root : doc) {
    ASSERT_EQ(root.first, "UserAccounts");
    for (const auto& user : root.second) {
      ASSERT_EQ(user.first, "UserData");
      seen.emplace_back(user.second.get<std::string>("Email"),
                        user.second.get<std::string>("UserID"));
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ann@example.com", "G1"}, {"BEN@example.com", "G2"}, {"o'neil&<co>@example.com", "G\"3"}};
  EXPECT_EQ(seen, expected);

  const char* first = nullptr;
  ASSERT_EQ(fetchDefaultUserInfo_(ref, kClientId, &first), 0);
  EXPECT_STREQ(first, "<UserData><Email>ann@example.com</Email><UserID>G1</UserID></UserData>");
  releaseRef_(&ref);
}

TEST_F(ZidLibTest, AccountsVariants) {
  ZID_Ref ref = createRef_(&answers_, true);
  const char* text = "untouched";

  WriteControl("\"accounts_xml\": \"<UserAccounts><broken\", \"accounts\": []");
  ASSERT_EQ(fetchAccounts_(ref, kClientId, &text), 0);
  EXPECT_STREQ(text, "<UserAccounts><broken");

  WriteControl("");
  ASSERT_EQ(fetchAccounts_(ref, kClientId, &text), 0);
  EXPECT_STREQ(text, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UserAccounts></UserAccounts>");
  const char* info = "untouched";
  EXPECT_EQ(fetchDefaultUserInfo_(ref, kClientId, &info), ZID_E_NO_ACCOUNT);
  EXPECT_STREQ(info, "untouched");

  text = "untouched";
  WriteControl("\"accounts_status\": 12");
  EXPECT_EQ(fetchAccounts_(ref, kClientId, &text), 12);
  EXPECT_STREQ(text, "untouched");

  WriteControl("\"accounts_null\": true");
  EXPECT_EQ(fetchAccounts_(ref, kClientId, &text), 0);
  EXPECT_EQ(text, nullptr);
  releaseRef_(&ref);
}

// Callers never hand the text back, and two threads may look accounts up at once: a text must
// stay valid after later lookups, until it is released or its reference is.
TEST_F(ZidLibTest, AccountsTextsStayValidUntilReleased) {
  WriteControl("\"accounts\": [{\"email\": \"a@x\", \"userId\": \"G1\"}]");
  ZID_Ref ref = createRef_(&answers_, true);
  const char* one = nullptr;
  const char* two = nullptr;
  ASSERT_EQ(fetchAccounts_(ref, kClientId, &one), 0);
  const std::string copy = one;
  WriteControl("\"accounts\": [{\"email\": \"b@x\", \"userId\": \"G2\"}]");
  ASSERT_EQ(fetchAccounts_(ref, kClientId, &two), 0);
  EXPECT_EQ(std::string(one), copy);
  EXPECT_NE(std::string(two), copy);

  releaseData_(one);
  EXPECT_NE(std::string(two).find("G2"), std::string::npos);
  releaseData_(one);  // already released: ignored, not freed twice
  const char foreign[] = "not ours";
  releaseData_(foreign);
  releaseData_(nullptr);
  releaseRef_(&ref);  // frees two

  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "ZID_releaseData data=set known=true");
  EXPECT_EQ(lines[4], "ZID_releaseData data=set known=false");
}

// ---- call log -------------------------------------------------------------------------------

TEST_F(ZidLibTest, CallLogHasOneLinePerCallAndNoSecrets) {
  const std::string profile =
      "{\\\"access_token\\\":\\\"AT-9f1c\\\",\\\"refresh_token\\\":\\\"RT-77aa\\\","
      "\\\"email\\\":\\\"secret-profile@example.com\\\"}";
  WriteControl(std::string("\"client_secret\": \"") + kSecret + "\", \"answer\": \"" + profile +
               "\", \"accounts\": [{\"email\": \"ann@example.com\", \"userId\": \"G1\"}]");
  ZID_Ref ref = createRef_(&answers_, true);
  ASSERT_EQ(Fetch(ref, "GUID-1"), 0);
  ASSERT_TRUE(answers_.WaitFor(1, 5s));
  EXPECT_EQ(answers_.got[0].error, 0);
  const char* accounts = nullptr;
  ASSERT_EQ(fetchAccounts_(ref, kClientId, &accounts), 0);
  ASSERT_EQ(Fetch(ref, "GUID-2", "5f92d1c7-04ae-4b61-9e37-2a8c6d0f1e45"), 0);
  ASSERT_TRUE(answers_.WaitFor(2, 5s));
  ZID_Ref second = createRef_(&answers_, false);
  releaseRef_(&second);
  const std::string refText = std::to_string(ref);
  releaseRef_(&ref);

  EXPECT_EQ(answers_.got[1].error, ZID_E_CLIENT_REJECTED);
  EXPECT_EQ(answers_.got[1].text, "");

  const std::string log = ReadFile(logPath_);
  for (const char* secret : {kSecret, "5f92d1c7", "AT-9f1c", "RT-77aa", "secret-profile",
                             "ann@example.com"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
  }
  const std::vector<std::string> lines = Lines(log);
  std::vector<std::string> entries;
  for (const std::string& l : lines) entries.push_back(FirstWord(l));
  const std::vector<std::string> expected = {
      "ZID_createRef",  "ZID_fetchAccessToken", "ZID_callback",   "ZID_fetchAccounts",
      "ZID_fetchAccessToken", "ZID_callback",   "ZID_createRef",  "ZID_releaseRef",
      "ZID_releaseRef"};
  ASSERT_EQ(entries, expected) << log;

  EXPECT_NE(lines[0].find("defaultEnvironment=true result=" + refText), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], "ZID_fetchAccessToken ref=" + refText +
                          " clientId=\"Sthopz_Yfcnt4\" clientSecret=matches userId=\"GUID-1\""
                          " reservedLength=0 scope=\"openid,lanvire\" callback=set"
                          " delivery=async delayMs=0 result=0");
  EXPECT_NE(lines[2].find("error=0 answerLength="), std::string::npos) << lines[2];
  EXPECT_NE(lines[4].find("clientSecret=differs userId=\"GUID-2\""), std::string::npos)
      << lines[4];
  EXPECT_NE(lines[5].find("error=6 answerLength=0"), std::string::npos) << lines[5];
  EXPECT_NE(lines[6].find("defaultEnvironment=false"), std::string::npos) << lines[6];
}

TEST_F(ZidLibTest, CallLogKeepsOneLinePerCallWhateverTheArguments) {
  WriteFile(controlPath_, "{\"token_mode\": \"never\"}");
  ScopedEnv log("ZIDLIB_CALL_LOG", logPath_);
  ZID_Ref ref = createRef_(&answers_, true);
  ASSERT_EQ(Fetch(ref, "evil\"\n\\user"), 0);
  releaseRef_(&ref);

  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u) << ReadFile(logPath_);
  EXPECT_NE(lines[1].find("userId=\"evil\\x22\\x0A\\x5Cuser\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("clientSecret=unchecked"), std::string::npos) << lines[1];
}

// ---- release ends every answer --------------------------------------------------------------

TEST_F(ZidLibTest, ReleaseDropsPendingAnswersOfThatReferenceOnly) {
  WriteControl("\"delay_ms\": 300");
  Answers other;
  ZID_Ref ref = createRef_(&answers_, true);
  ZID_Ref keep = createRef_(&other, true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Fetch(ref), 0);
  ASSERT_EQ(fetchAccessToken_(keep, kClientId, kSecret, "G", "", kScope, OnToken), 0);

  const auto start = Clock::now();
  releaseRef_(&ref);
  EXPECT_LT(MsSince(start), 200) << "release waited out the delay instead of cancelling";
  EXPECT_TRUE(other.WaitFor(1, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(answers_.Count(), 0u);
  releaseRef_(&keep);

  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  bool found = false;
  for (const std::string& l : lines) found |= l.find("unfinished=3") != std::string::npos;
  EXPECT_TRUE(found) << ReadFile(logPath_);
}

TEST_F(ZidLibTest, ReleaseWaitsForAnAnswerBeingDelivered) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool returned = false;
  answers_.during = [&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      entered = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(300ms);
    std::lock_guard<std::mutex> lock(mu);
    returned = true;
  };
  ZID_Ref ref = createRef_(&answers_, true);
  ASSERT_EQ(Fetch(ref), 0);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return entered; }));
  }
  releaseRef_(&ref);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_TRUE(returned) << "release returned while its callback was still running";
}

TEST_F(ZidLibTest, ReleaseFromInsideTheCallback) {
  ZID_Ref ref = createRef_(&answers_, true);
  const std::string released = "ZID_releaseRef ref=" + std::to_string(ref) + " unfinished=1";
  answers_.during = [&] { releaseRef_(&ref); };
  ASSERT_EQ(Fetch(ref), 0);
  ASSERT_TRUE(answers_.WaitFor(1, 5s));
  for (int i = 0; i < 500 && ReadFile(logPath_).find(released) == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(ReadFile(logPath_).find(released), std::string::npos) << ReadFile(logPath_);

  WriteControl("\"token_mode\": \"sync\"");
  Answers sync;
  ZID_Ref syncRef = createRef_(&sync, true);
  sync.during = [&] { releaseRef_(&syncRef); };
  ASSERT_EQ(fetchAccessToken_(syncRef, kClientId, kSecret, "G", "", kScope, OnToken), 0);
  EXPECT_EQ(syncRef, 0u);
  EXPECT_EQ(sync.Count(), 1u);
}

// Unloading with an answer still pending must not leave a thread to wake up in unmapped code.
TEST_F(ZidLibTest, UnloadStopsPendingAnswers) {
  WriteControl("\"delay_ms\": 200");
  ZID_Ref ref = createRef_(&answers_, true);
  ASSERT_EQ(Fetch(ref), 0);
  ASSERT_EQ(dlclose(module_), 0);
  module_ = nullptr;
  ASSERT_EQ(dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the module stayed mapped, so this test shows nothing";
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(answers_.Count(), 0u);
}

}  // namespace
