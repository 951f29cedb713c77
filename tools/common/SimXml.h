// Payload helpers shared by the simulators: reading and writing the XML bodies, ids, date texts
// and the paths peers send in Windows form.
#pragma once

#include <time.h>

#include <map>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace pelkor_sim {

using boost::property_tree::ptree;

// Parses a payload. False with the parser's reason for text that is not well-formed XML.
bool ParseXml(const std::string& text, ptree* doc, std::string* error);

// The declaration, one line feed, then the whole document on one line.
std::string WriteXml(const ptree& doc);

// The document's first element (comments and declarations skipped) and its name; null when
// the document holds no element.
const ptree* RootElement(const ptree& doc, std::string* name);

// The text of the first child element of that name; empty when there is none.
std::string ChildText(const ptree& element, const std::string& name);

// The value of an attribute. Attribute names may hold dots ("event.path-prefix"), so they are
// looked up whole.
std::string Attribute(const ptree& element, const std::string& name, bool* present = nullptr);

// Adds an attribute at the end of the element's attribute list.
void AddAttribute(ptree* element, const std::string& name, const std::string& value);

// Appends a child element with the text.
void AddChild(ptree* element, const std::string& name, const std::string& value);

// Sets the text of the first child of that name, appending the child when there is none.
void SetChild(ptree* element, const std::string& name, const std::string& value);

// The texts of the elements that carry credentials, written empty, so that a payload can be
// logged; the texts removed are handed back by element name.
extern const std::vector<std::string> kSecretElements;
std::string RedactSecrets(const std::string& payload, std::map<std::string, std::string>* found);

// A path as a peer may send it ("\\?\" prefix, "\" separators) in POSIX form.
std::string NativePath(const std::string& path);

// A new random version-4 UUID, lower case.
std::string NewUuid();

// The point in time as "2018-Aug-21 09:05:07" (UTC, whole seconds).
std::string DateText(time_t when);

// Milliseconds since 1970 (wall clock, for log records only).
long long NowMillis();

}  // namespace pelkor_sim
