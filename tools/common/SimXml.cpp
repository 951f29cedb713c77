#include "SimXml.h"

#include <chrono>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace pelkor_sim {

const std::vector<std::string> kSecretElements = {"accesstoken", "refreshtoken", "zidprofile"};

bool ParseXml(const std::string& text, ptree* doc, std::string* error) {
  try {
    std::istringstream in(text);
    ptree parsed;
    boost::property_tree::read_xml(in, parsed);
    doc->swap(parsed);
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

std::string WriteXml(const ptree& doc) {
  std::ostringstream out;
  boost::property_tree::write_xml(
      out, doc, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
  std::string s = out.str();
  // The writer ends the document with a line feed; peers get it without.
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

const ptree* RootElement(const ptree& doc, std::string* name) {
  for (const auto& child : doc) {
    if (child.first == "<xmlcomment>" || child.first == "<xmlattr>") continue;
    if (name != nullptr) *name = child.first;
    return &child.second;
  }
  return nullptr;
}

std::string ChildText(const ptree& element, const std::string& name) {
  auto it = element.find(name);
  return it == element.not_found() ? std::string() : it->second.data();
}

std::string Attribute(const ptree& element, const std::string& name, bool* present) {
  if (present != nullptr) *present = false;
  auto attrs = element.find("<xmlattr>");
  if (attrs == element.not_found()) return "";
  auto it = attrs->second.find(name);
  if (it == attrs->second.not_found()) return "";
  if (present != nullptr) *present = true;
  return it->second.data();
}

void AddAttribute(ptree* element, const std::string& name, const std::string& value) {
  auto attrs = element->find("<xmlattr>");
  if (attrs == element->not_found()) {
    // Attributes first, so that the writer puts them on the start tag.
    element->push_front(std::make_pair("<xmlattr>", ptree()));
    attrs = element->find("<xmlattr>");
  }
  attrs->second.push_back(std::make_pair(name, ptree(value)));
}

void AddChild(ptree* element, const std::string& name, const std::string& value) {
  element->push_back(std::make_pair(name, ptree(value)));
}

void SetChild(ptree* element, const std::string& name, const std::string& value) {
  auto it = element->find(name);
  if (it == element->not_found()) {
    element->push_back(std::make_pair(name, ptree(value)));
  } else {
    it->second.put_value(value);
  }
}

std::string RedactSecrets(const std::string& payload, std::map<std::string, std::string>* found) {
  std::string out = payload;
  for (const std::string& name : kSecretElements) {
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    size_t pos = 0;
    while ((pos = out.find(open, pos)) != std::string::npos) {
      const size_t start = pos + open.size();
      const size_t end = out.find(close, start);
      if (end == std::string::npos) break;
      if (found != nullptr && found->count(name) == 0) {
        (*found)[name] = out.substr(start, end - start);
      }
      out.erase(start, end - start);
      pos = start + close.size();
    }
  }
  return out;
}

std::string NativePath(const std::string& path) {
  std::string p = path;
  if (p.compare(0, 4, "\\\\?\\") == 0) p = p.substr(4);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

std::string NewUuid() {
  boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

std::string DateText(time_t when) {
  return boost::posix_time::to_simple_string(boost::posix_time::from_time_t(when));
}

long long NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace pelkor_sim
