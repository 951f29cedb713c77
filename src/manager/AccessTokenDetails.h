// The user's profile as the identity library answers a token request: names, tokens and the
// service accounts, read from the members of the answer's JSON root object.
//
// The record holds tokens: nothing of it is ever logged, shown or written to disk.
#pragma once

#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace varen_pelkor {

struct ServiceAccount {
  std::string ident;
  std::string serviceCode;
  std::string serviceStatus;
  std::string serviceLevel;
};

struct AccessTokenDetails {
  std::string userId;
  std::string first_name;
  std::string last_name;
  std::string name;
  std::string email;
  std::string refresh_token;
  std::string access_token;
  std::string device_token;
  std::string countryCode;
  std::string displayName;
  std::string mrktPermEmail;
  std::string mrktPerm;
  std::vector<ServiceAccount> serviceAccounts;

  // Reading a profile text into a record. The record is never cleared: each parse overwrites
  // the fields whose keys the text holds and appends its service accounts.

  // 0, or -401 for an empty text, a text that is not JSON, a root that is not a non-empty
  // object, or an "error" member with text (whose text then goes to errorText). Members are
  // walked in ascending key order, and all of them, also after a failing one.
  static int ParseJson(const std::string& profile, AccessTokenDetails& details,
                       std::string& errorText);
  // One member of the root: string values of the twelve field names fill their field, the
  // "serviceAccounts" array appends accounts, anything else is skipped. False only for an
  // "error" member with a non-empty text.
  static bool ParseProfileMember(const Json::Value& value, const std::string& key,
                                 AccessTokenDetails& details, std::string& errorText);
  // Appends one account for an object element (from its string members); other elements are
  // skipped. Always true.
  static bool ParseServiceAccount(const Json::Value& element, AccessTokenDetails& details);
};

}  // namespace varen_pelkor
