#include "PelkorIncomingMsgParser.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {

namespace bpt = boost::property_tree;

// The XML reader recurses once per element level, so a deep enough document from a peer
// would exhaust the stack before the reader could report it. This probe walks the text with
// the reader's own grammar, without recursion, and reports whether the nesting stays within
// the limit. On a grammar error it stops and leaves the error to the reader, which gets no
// deeper than the probe did.
//
// Given a place for them, it also cuts out the elements inside every "events" element of the
// second level (the sync engine's file events, thousands in one message when many files
// moved): each is read on its own, so the whole list never becomes one tree.
class NestingProbe {
 public:
  // The text with the events cut out, and each "events" element's own, in document order.
  struct Events {
    std::string rest;
    std::vector<std::vector<std::string>> groups;
  };

  NestingProbe(const char* text, int limit, Events* events = nullptr)
      : m_p(text), m_limit(limit), m_events(events), m_kept(text) {}

  // Whether the whole text was walked without a grammar error (the events were then cut).
  bool Clean() const { return m_clean; }

  bool WithinLimit() {
    if (static_cast<unsigned char>(m_p[0]) == 0xEF && static_cast<unsigned char>(m_p[1]) == 0xBB &&
        static_cast<unsigned char>(m_p[2]) == 0xBF) {
      m_p += 3;
    }
    int depth = 0;
    for (;;) {
      const char* start = m_p;
      if (depth == 0) {
        while (IsSpace(*m_p)) ++m_p;
        if (*m_p == '\0') {
          m_clean = true;
          if (m_events != nullptr && !m_events->groups.empty()) {
            m_events->rest.append(m_kept, m_p);
          }
          return true;
        }
        if (*m_p != '<') return true;
        start = m_p;
        ++m_p;
      } else if (*m_p == '\0') {
        return true;
      } else if (*m_p != '<') {
        while (*m_p != '\0' && *m_p != '<') ++m_p;
        continue;
      } else if (m_p[1] == '/') {
        m_p += 2;
        while (IsNameChar(*m_p)) ++m_p;
        while (IsSpace(*m_p)) ++m_p;
        if (*m_p != '>') return true;
        ++m_p;
        if (depth == 3 && m_inEvents) Cut(m_eventStart);
        if (depth == 2) m_inEvents = false;
        --depth;
        continue;
      } else {
        ++m_p;
      }
      bool opened = false;
      m_element = false;
      if (!Node(opened)) return true;
      if (m_events != nullptr && m_element) {
        if (depth == 1 && m_nameLength == 6 && std::strncmp(m_name, "events", 6) == 0) {
          m_events->groups.emplace_back();
          m_inEvents = opened;
        } else if (depth == 2 && m_inEvents) {
          if (opened) {
            m_eventStart = start;
          } else {
            Cut(start);
          }
        }
      }
      if (opened && ++depth > m_limit) return false;
    }
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool IsNameChar(char c) {
    return c != '\0' && !IsSpace(c) && c != '/' && c != '>' && c != '?';
  }
  static bool IsAttrNameChar(char c) { return IsNameChar(c) && c != '!' && c != '<' && c != '='; }

  bool SkipPast(const char* terminator) {
    const char* found = std::strstr(m_p, terminator);
    if (found == nullptr) return false;
    m_p = found + std::strlen(terminator);
    return true;
  }

  // The node after a '<'; false on a grammar error. opened: an element whose content follows.
  bool Node(bool& opened) {
    opened = false;
    if (*m_p == '?') {  // declaration or processing instruction
      ++m_p;
      return SkipPast("?>");
    }
    if (*m_p == '!') {
      if (m_p[1] == '-' && m_p[2] == '-') {
        m_p += 3;
        return SkipPast("-->");
      }
      if (std::strncmp(m_p + 1, "[CDATA[", 7) == 0) {
        m_p += 8;
        return SkipPast("]]>");
      }
      if (std::strncmp(m_p + 1, "DOCTYPE", 7) == 0 && IsSpace(m_p[8])) {
        m_p += 9;
        return DocType();
      }
      ++m_p;
      while (*m_p != '>') {
        if (*m_p == '\0') return false;
        ++m_p;
      }
      ++m_p;
      return true;
    }
    const char* name = m_p;
    while (IsNameChar(*m_p)) ++m_p;
    if (m_p == name) return false;
    m_element = true;
    m_name = name;
    m_nameLength = static_cast<size_t>(m_p - name);
    while (IsSpace(*m_p)) ++m_p;
    while (IsAttrNameChar(*m_p)) {
      while (IsAttrNameChar(*m_p)) ++m_p;
      while (IsSpace(*m_p)) ++m_p;
      if (*m_p != '=') return false;
      ++m_p;
      while (IsSpace(*m_p)) ++m_p;
      const char quote = *m_p;
      if (quote != '\'' && quote != '"') return false;
      ++m_p;
      while (*m_p != '\0' && *m_p != quote) ++m_p;
      if (*m_p != quote) return false;
      ++m_p;
      while (IsSpace(*m_p)) ++m_p;
    }
    if (*m_p == '>') {
      ++m_p;
      opened = true;
      return true;
    }
    if (*m_p == '/' && m_p[1] == '>') {
      m_p += 2;
      return true;
    }
    return false;
  }

  bool DocType() {
    while (*m_p != '>') {
      if (*m_p == '\0') return false;
      if (*m_p++ != '[') continue;
      for (int level = 1; level > 0; ++m_p) {
        if (*m_p == '\0') return false;
        if (*m_p == '[') ++level;
        if (*m_p == ']') --level;
      }
    }
    ++m_p;
    return true;
  }

  // The element that began at start and ends here leaves the text for its events group.
  void Cut(const char* start) {
    m_events->rest.append(m_kept, start);
    m_events->groups.back().emplace_back(start, m_p);
    m_kept = m_p;
  }

  const char* m_p;
  const int m_limit;
  Events* const m_events;
  const char* m_kept;  // the text from here on is not in rest yet
  bool m_clean = false;
  bool m_element = false;  // the last node read was an element
  const char* m_name = nullptr;
  size_t m_nameLength = 0;
  bool m_inEvents = false;  // inside an open "events" element of the second level
  const char* m_eventStart = nullptr;
};

// Whitespace is kept, entities are decoded once, comments and attributes become the children
// "<xmlcomment>" and "<xmlattr>".
void ReadPayload(const std::string& payload, bpt::ptree& tree) {
  if (!NestingProbe(payload.c_str(), kMaxPayloadNesting).WithinLimit()) {
    throw std::runtime_error("payload nests elements deeper than " +
                             std::to_string(kMaxPayloadNesting) + " levels");
  }
  std::istringstream in(payload);
  bpt::read_xml(in, tree, 0);
}

// A required attribute; a missing one throws with the attribute's path.
std::string Attribute(const bpt::ptree& element, const char* name) {
  return element.get<std::string>(bpt::ptree::path_type(std::string("<xmlattr>.") + name, '.'));
}

std::string OptionalAttribute(const bpt::ptree& element, const char* name) {
  return element.get<std::string>(bpt::ptree::path_type(std::string("<xmlattr>.") + name, '.'),
                                  std::string());
}

// "1"/"true" and "0"/"false", blanks around allowed; anything else throws.
bool BooleanAttribute(const bpt::ptree& element, const char* name) {
  boost::optional<bool> value = bpt::ptree(Attribute(element, name)).get_value_optional<bool>();
  if (!value) throw std::runtime_error(std::string("attribute ") + name + " is not a boolean");
  return *value;
}

Pelkor_StoreKey StoreFrom(const bpt::ptree& element) {
  Pelkor_StoreKey store;
  store.appId = Attribute(element, "app_id");
  store.appVersion = Attribute(element, "app_version");
  store.storeName = Attribute(element, "name");
  return store;
}

Pelkor_DrumeEvent EventFrom(const bpt::ptree& element) {
  Pelkor_DrumeEvent event;
  event.path = Attribute(element, "path");
  event.side = Attribute(element, "side");
  event.operation = Attribute(element, "operation");
  event.stage = Attribute(element, "stage");
  event.is_folder = BooleanAttribute(element, "is_folder");
  event.err_code = OptionalAttribute(element, "err_code");
  event.err_type = OptionalAttribute(element, "err_type");
  event.to = OptionalAttribute(element, "to");
  PELKOR_LOG_INFO(
      "\nAdding Drume event :\n side = \"%s\"\n operation = \"%s\"\n stage = \"%s\"\n"
      " cloud_path = \"%s\"\n cloud_path_to = \"%s\"\n is_folder = \"%d\"\n"
      " err_code = \"%s\"\n err_type = \"%s\"\n",
      event.side.c_str(), event.operation.c_str(), event.stage.c_str(), event.path.c_str(),
      event.to.c_str(), event.is_folder ? 1 : 0, event.err_code.c_str(), event.err_type.c_str());
  return event;
}

Pelkor_RemoteFileEntry FileErrorFrom(const bpt::ptree& element) {
  Pelkor_RemoteFileEntry fileError;
  fileError.relativePath = Attribute(element, "path");
  fileError.errorDescription = Attribute(element, "description");
  fileError.errorType = Attribute(element, "type");
  fileError.errorCode = Attribute(element, "code");
  PELKOR_LOG_INFO(
      "\n Received drume file error:\n relativeFilePath = \"%s\"\n"
      " errDescription = \"%s\"\n errType = \"%s\"\n errCode = \"%s\"\n",
      fileError.relativePath.c_str(), fileError.errorDescription.c_str(),
      fileError.errorType.c_str(), fileError.errorCode.c_str());
  return fileError;
}

// A repeated name keeps its first text; AddContent logs the refusal.
void AddOther(Pelkor_Message& msg, const std::string& name, const bpt::ptree& element) {
  msg.AddContent(name, element.data());
}

// Every top-level element names the category; its children go to onChild in document order.
// onChild returns 0 to go on, or a status that ends the parse.
template <class OnUnknownCategory, class OnChild>
int ParseDocument(const std::string& payload, Pelkor_Message& msg,
                  OnUnknownCategory onUnknownCategory, OnChild onChild) {
  bpt::ptree tree;
  ReadPayload(payload, tree);
  for (const auto& top : tree) {
    const int category = Pelkor_Message::StringToCategory(top.first);
    if (category == Pelkor_MessageCategory_None) {
      onUnknownCategory(top.first);
      return Pelkor_Error_UnknownCategory;
    }
    msg.category = category;
    for (const auto& child : top.second) {
      const int status = onChild(child.first, child.second);
      if (status != Pelkor_Error_Success) return status;
    }
  }
  return Pelkor_Error_Success;
}

}  // namespace

int Pelkor_MsgParser_PlugIn::ParseMsg(const std::string& payload, Pelkor_Message& msg) {
  const char* const function = __FUNCTION__;
  auto unknownCategory = [function](const std::string& name) {
    PELKOR_LOG_WARNING_IN(function, "Unknown category in Pelkor_MsgParser_PlugIn::ParseMsg \"%s\", ignore it!",
                       name.c_str());
  };
  return ParseDocument(payload, msg, unknownCategory, [&msg](const std::string& name,
                                                             const bpt::ptree& element) {
    if (name == "version") {
      msg.version = element.data();
    } else if (name == "type") {
      const int type = Pelkor_Message::StringToType(element.data());
      if (type == Pelkor_MessageType_None) return Pelkor_Error_UnknownType;
      msg.type = type;
    } else if (name == "session_id") {
      msg.sessionId = element.data();
    } else if (name == "varen_id") {
      msg.varenId = element.data();
    } else if (name == "product_list") {
      for (const auto& entry : element) {
        if (entry.first != "product") continue;
        Pelkor_Product product;
        product.appId = Attribute(entry.second, "app_id");
        product.appVersion = Attribute(entry.second, "app_version");
        for (const auto& storeEntry : entry.second) {
          if (storeEntry.first == "store") product.stores.push_back(StoreFrom(storeEntry.second));
        }
        msg.AddProduct(product);
      }
    } else if (name == "store") {
      msg.AddStore(StoreFrom(element));
    } else if (name == "error") {
      msg.error.id = Attribute(element, "id");
      msg.error.msg = Attribute(element, "msg");
    } else {
      AddOther(msg, name, element);
    }
    return Pelkor_Error_Success;
  });
}

int Pelkor_MsgParser_Drume::ParseMsg(const std::string& payload, Pelkor_Message& msg) {
  // The events are read one by one when the text can be cut; a text that cannot, or a cut
  // piece that does not read, is read whole, so it fails (or not) exactly as it would.
  NestingProbe::Events events;
  NestingProbe cutter(payload.c_str(), kMaxPayloadNesting, &events);
  if (m_eventsOneByOne && cutter.WithinLimit() && cutter.Clean() && !events.groups.empty()) {
    // A read that stopped before every piece was read (an unknown root) must still fail on a
    // piece that does not read, as the whole text would.
    const Pelkor_Message before = msg;
    try {
      size_t read = 0;
      const int status = ParseDrume(events.rest, msg, &events.groups, &read);
      if (read == events.groups.size()) return status;
    } catch (const std::exception&) {
    }
    msg = before;
  }
  size_t unused = 0;
  return ParseDrume(payload, msg, nullptr, &unused);
}

int Pelkor_MsgParser_Drume::ParseDrume(const std::string& payload, Pelkor_Message& msg,
                                       const std::vector<std::vector<std::string>>* cutEvents,
                                       size_t* groupsRead) {
  size_t& nextGroup = *groupsRead;
  nextGroup = 0;
  const char* const function = __FUNCTION__;
  auto unknownCategory = [function](const std::string& name) {
    PELKOR_LOG_WARNING_IN(function, "Unknown category in Pelkor_MsgParser_Drume::ParseMsg  \"%s\", ignore it!",
                       name.c_str());
  };
  return ParseDocument(payload, msg, unknownCategory, [&](const std::string& name,
                                                          const bpt::ptree& element) {
    if (name == "userid") {
      msg.userId = element.data();
    } else if (name == "scope") {
      msg.scope = element.data();
    } else if (name == "job") {
      msg.job = element.data();
    } else if (name == "requestid") {
      msg.requestId = element.data();
    } else if (name == "status") {
      msg.status = element.data();
    } else if (name == "authstate") {
      msg.authState = element.data();
    } else if (name == "events") {
      for (const auto& entry : element) {
        if (entry.first == "event") msg.AddDrumeEvent(EventFrom(entry.second));
      }
      if (cutEvents != nullptr && nextGroup < cutEvents->size()) {
        for (const std::string& text : (*cutEvents)[nextGroup]) {
          bpt::ptree one;
          ReadPayload(text, one);
          for (const auto& entry : one) {
            if (entry.first == "event") msg.AddDrumeEvent(EventFrom(entry.second));
          }
        }
        ++nextGroup;
      }
    } else if (name == "errors") {
      for (const auto& entry : element) {
        if (entry.first == "error") msg.AddDrumeFileError(FileErrorFrom(entry.second));
      }
    } else {
      AddOther(msg, name, element);
    }
    return Pelkor_Error_Success;
  });
}

}  // namespace varen_pelkor
