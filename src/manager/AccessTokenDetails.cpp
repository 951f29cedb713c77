#include "AccessTokenDetails.h"

#include <memory>

#include <json/json.h>

#include "Pelkor_Error.h"

namespace varen_pelkor {

namespace {

// The profile's text fields by their JSON key.
std::string* ProfileField(AccessTokenDetails& d, const std::string& key) {
  struct Entry {
    const char* key;
    std::string AccessTokenDetails::*field;
  };
  static const Entry kFields[] = {
      {"userId", &AccessTokenDetails::userId},
      {"first_name", &AccessTokenDetails::first_name},
      {"last_name", &AccessTokenDetails::last_name},
      {"name", &AccessTokenDetails::name},
      {"email", &AccessTokenDetails::email},
      {"refresh_token", &AccessTokenDetails::refresh_token},
      {"access_token", &AccessTokenDetails::access_token},
      {"device_token", &AccessTokenDetails::device_token},
      {"countryCode", &AccessTokenDetails::countryCode},
      {"displayName", &AccessTokenDetails::displayName},
      {"mrktPermEmail", &AccessTokenDetails::mrktPermEmail},
      {"mrktPerm", &AccessTokenDetails::mrktPerm},
  };
  for (const Entry& e : kFields) {
    if (key == e.key) {
      return &(d.*e.field);
    }
  }
  return nullptr;
}

}  // namespace

int AccessTokenDetails::ParseJson(const std::string& profile, AccessTokenDetails& details,
                                  std::string& errorText) {
  // The error texts below are fixed: the parser's own messages are not passed on, as they may
  // quote parts of the profile (tokens) into the log.
  if (profile.empty()) {
    errorText = "the profile text is empty";
    return Pelkor_Error_BadProfile;
  }
  Json::Value root;
  try {
    // The reader's defaults: comments allowed, any value as root, nesting depth bounded.
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string ignored;
    if (!reader->parse(profile.data(), profile.data() + profile.size(), &root, &ignored)) {
      errorText = "the profile text is not valid JSON";
      return Pelkor_Error_BadProfile;
    }
  } catch (const std::exception&) {
    errorText = "the profile text is not valid JSON";
    return Pelkor_Error_BadProfile;
  }
  // An array has no member names to walk, so even a non-empty one carries no profile.
  if (!root.isObject() || root.empty()) {
    errorText = "the profile is not a non-empty JSON object";
    return Pelkor_Error_BadProfile;
  }
  const Json::Value& object = root;
  int result = 0;
  for (const std::string& key : object.getMemberNames()) {
    std::string memberError;
    if (!ParseProfileMember(object[key], key, details, memberError)) {
      result = Pelkor_Error_BadProfile;
      errorText = memberError;
    }
  }
  return result;
}

bool AccessTokenDetails::ParseProfileMember(const Json::Value& value, const std::string& key,
                                            AccessTokenDetails& details,
                                            std::string& errorText) {
  if (value.isString()) {
    if (key == "error") {
      std::string text = value.asString();
      if (!text.empty()) {
        errorText = text;
        return false;
      }
      return true;
    }
    if (std::string* field = ProfileField(details, key)) {
      *field = value.asString();
    }
    return true;
  }
  if (value.isArray() && key == "serviceAccounts") {
    for (const Json::Value& element : value) {
      ParseServiceAccount(element, details);
    }
  }
  return true;
}

bool AccessTokenDetails::ParseServiceAccount(const Json::Value& element,
                                             AccessTokenDetails& details) {
  if (!element.isObject()) {
    return true;
  }
  ServiceAccount account;
  auto take = [&element](const char* key, std::string& out) {
    const Json::Value& v = element[key];
    if (v.isString()) {
      out = v.asString();
    }
  };
  take("ident", account.ident);
  take("serviceCode", account.serviceCode);
  take("serviceStatus", account.serviceStatus);
  take("serviceLevel", account.serviceLevel);
  details.serviceAccounts.push_back(account);
  return true;
}

}  // namespace varen_pelkor
