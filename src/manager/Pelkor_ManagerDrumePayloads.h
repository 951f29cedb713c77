// The sync-engine payload forms shared by the manager's sync-engine sources.
#pragma once

#include <initializer_list>
#include <string>

namespace varen_pelkor {

// A value as XML character data: & < > " ' become their standard entities.
std::string DrumeXmlEscape(const std::string& value);
// The template with each "%s" replaced, in order, by the next value, escaped.
std::string FillDrumeTemplate(const char* text, std::initializer_list<std::string> values);
// The user request form (authorisation status, can-update notice).
std::string DrumeUserPayload(const std::string& userGuid, const std::string& requestId,
                             const std::string& type);
// The access grant. It carries secrets: log it only through PayloadForLog.
std::string DrumeGrantPayload(const std::string& userGuid, const std::string& name,
                              const std::string& email, const std::string& token,
                              const std::string& profile, const std::string& requestId,
                              const std::string& type);

}  // namespace varen_pelkor
