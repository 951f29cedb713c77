// The control file: how the stand-in answers, read again at every call.
#include <stdlib.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include <json/json.h>

#include "ZIDLibInternal.h"
#include "zidlib/ZIDLib.h"

namespace zidlib {
namespace {

bool ReadInt(const Json::Value& v, const char* key, int& out, std::string& problem) {
  if (!v.isInt()) {
    problem = std::string("\"") + key + "\" is not an integer";
    return false;
  }
  out = v.asInt();
  return true;
}

bool ReadBool(const Json::Value& v, const char* key, bool& out, std::string& problem) {
  if (!v.isBool()) {
    problem = std::string("\"") + key + "\" is not true or false";
    return false;
  }
  out = v.asBool();
  return true;
}

bool ReadString(const Json::Value& v, const char* key, std::string& out, std::string& problem) {
  if (!v.isString()) {
    problem = std::string("\"") + key + "\" is not a string";
    return false;
  }
  out = v.asString();
  return true;
}

bool ReadAccounts(const Json::Value& v, std::vector<SignedInAccount>& out,
                  std::string& problem) {
  if (!v.isArray()) {
    problem = "\"accounts\" is not an array";
    return false;
  }
  for (const Json::Value& item : v) {
    if (!item.isObject() || !item["email"].isString() || !item["userId"].isString()) {
      problem = "each of \"accounts\" needs the strings \"email\" and \"userId\"";
      return false;
    }
    out.push_back({item["email"].asString(), item["userId"].asString()});
  }
  return true;
}

bool ReadMember(const std::string& key, const Json::Value& v, Control& c, std::string& problem) {
  if (key == "token_mode") {
    std::string mode;
    if (!ReadString(v, "token_mode", mode, problem)) return false;
    if (mode == "async") {
      c.tokenMode = TokenMode::Async;
    } else if (mode == "sync") {
      c.tokenMode = TokenMode::Sync;
    } else if (mode == "never") {
      c.tokenMode = TokenMode::Never;
    } else if (mode == "refuse") {
      c.tokenMode = TokenMode::Refuse;
    } else {
      problem = "\"token_mode\" is not async, sync, never or refuse";
      return false;
    }
    return true;
  }
  if (key == "delay_ms") {
    if (!ReadInt(v, "delay_ms", c.delayMs, problem)) return false;
    if (c.delayMs < 0) {
      problem = "\"delay_ms\" is negative";
      return false;
    }
    return true;
  }
  if (key == "answer") {
    if (v.isString()) {
      c.answer = v.asString();
    } else {
      Json::StreamWriterBuilder w;
      w["indentation"] = "";
      c.answer = Json::writeString(w, v);
    }
    return true;
  }
  if (key == "answer_null") return ReadBool(v, "answer_null", c.answerNull, problem);
  if (key == "error") return ReadInt(v, "error", c.error, problem);
  if (key == "refuse_status") {
    if (!ReadInt(v, "refuse_status", c.refuseStatus, problem)) return false;
    if (c.refuseStatus == 0) {
      problem = "\"refuse_status\" is 0, which would mean accepted";
      return false;
    }
    return true;
  }
  if (key == "client_secret") {
    c.hasClientSecret = true;
    return ReadString(v, "client_secret", c.clientSecret, problem);
  }
  if (key == "accounts") return ReadAccounts(v, c.accounts, problem);
  if (key == "accounts_xml") {
    c.hasAccountsXml = true;
    return ReadString(v, "accounts_xml", c.accountsXml, problem);
  }
  if (key == "accounts_null") return ReadBool(v, "accounts_null", c.accountsNull, problem);
  if (key == "accounts_status") return ReadInt(v, "accounts_status", c.accountsStatus, problem);
  if (key == "refuse_ref") return ReadBool(v, "refuse_ref", c.refuseRef, problem);
  if (key == "call_log") return ReadString(v, "call_log", c.callLog, problem);
  // A misspelt member would otherwise be ignored and the test would pass for the wrong reason.
  problem = "unknown member \"" + key + "\"";
  return false;
}

void AppendEscaped(std::string& out, const std::string& text) {
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += ch;
    }
  }
}

void AppendUserData(std::string& out, const SignedInAccount& a) {
  out += "<UserData><Email>";
  AppendEscaped(out, a.email);
  out += "</Email><UserID>";
  AppendEscaped(out, a.userId);
  out += "</UserID></UserData>";
}

}  // namespace

bool LoadControl(Control& out, std::string& problem) {
  out = Control();
  out.refuseStatus = ZID_E_REFUSED;
  const char* path = getenv("ZIDLIB_CONTROL");
  if (path == nullptr || *path == '\0') {
    problem = "ZIDLIB_CONTROL is not set";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = std::string("cannot read ") + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();

  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errs;
  if (!reader->parse(s.data(), s.data() + s.size(), &root, &errs)) {
    problem = "not JSON: " + errs;
    return false;
  }
  if (!root.isObject()) {
    problem = "the root is not an object";
    return false;
  }
  for (const std::string& key : root.getMemberNames()) {
    if (!ReadMember(key, root[key], out, problem)) return false;
  }
  return true;
}

std::string AccountsXml(const std::vector<SignedInAccount>& accounts) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UserAccounts>";
  for (const SignedInAccount& a : accounts) AppendUserData(out, a);
  out += "</UserAccounts>";
  return out;
}

std::string UserDataXml(const SignedInAccount& account) {
  std::string out;
  AppendUserData(out, account);
  return out;
}

}  // namespace zidlib
