#include "SimScript.h"

#include <stdio.h>

#include <fstream>
#include <sstream>

#include <json/json.h>

namespace pelkor_sim {

namespace {

bool ReadScript(const std::string& path, Json::Value* root) {
  if (path.empty()) return false;
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream is(text);
  if (!Json::parseFromStream(builder, is, root, &errors) || !root->isObject()) {
    fprintf(stderr, "script %s ignored: %s\n", path.c_str(),
            errors.empty() ? "not a JSON object" : errors.c_str());
    return false;
  }
  return true;
}

std::string Text(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isNull()) return "";
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

ReplyRule ToRule(const Json::Value& r) {
  ReplyRule rule;
  if (!r.isObject()) return rule;
  if (r.isMember("status")) {
    rule.hasStatus = true;
    rule.status = Text(r["status"]);
  }
  if (r["delay_ms"].isNumeric()) rule.delayMs = r["delay_ms"].asInt();
  const std::string mode = r.get("mode", "normal").asString();
  if (mode == "never") rule.mode = ReplyMode::kNever;
  else if (mode == "twice") rule.mode = ReplyMode::kTwice;
  else if (mode == "immediate") rule.mode = ReplyMode::kImmediate;
  if (r["fields"].isObject()) {
    for (const std::string& name : r["fields"].getMemberNames()) {
      rule.fields.emplace_back(name, Text(r["fields"][name]));
    }
  }
  if (r["omit"].isArray()) {
    for (const Json::Value& name : r["omit"]) rule.omit.push_back(Text(name));
  }
  if (r.isMember("payload")) {
    rule.hasPayload = true;
    rule.payload = Text(r["payload"]);
  }
  if (r["error"].isObject()) {
    rule.hasError = true;
    rule.errorId = Text(r["error"]["id"]);
    rule.errorMsg = Text(r["error"]["msg"]);
  }
  return rule;
}

}  // namespace

ReplyRule Script::Find(const std::vector<std::string>& keys) const {
  Json::Value root;
  if (!ReadScript(path_, &root)) return ReplyRule();
  const Json::Value& rules = root["rules"];
  if (!rules.isObject()) return ReplyRule();
  for (const std::string& key : keys) {
    if (!key.empty() && rules.isMember(key)) return ToRule(rules[key]);
  }
  if (rules.isMember("*")) return ToRule(rules["*"]);
  return ReplyRule();
}

std::map<std::string, std::string> Script::ExpectedSecrets() const {
  std::map<std::string, std::string> out;
  Json::Value root;
  if (!ReadScript(path_, &root) || !root["secrets"].isObject()) return out;
  for (const std::string& name : root["secrets"].getMemberNames()) {
    out[name] = Text(root["secrets"][name]);
  }
  return out;
}

}  // namespace pelkor_sim
