#include "PelkorMessage.h"

#include <cctype>
#include <sstream>
#include <utility>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Pelkor_Logger.h"

namespace varen_pelkor {

namespace {

const char kDefaultVersion[] = "1.0";

struct TypeRow {
  int type;
  const char* text;
  bool toText;    // known to TypeToString
  bool fromText;  // known to StringToType
};

const TypeRow kTypeRows[] = {
    {Pelkor_MessageType_PPOnline, "pelkorplugin.PPOnline", true, true},
    {Pelkor_MessageType_PPOffline, "pelkorplugin.PPOffline", true, true},
    {Pelkor_MessageType_PluginOnline, "pelkorplugplug.PluginOnline", true, true},
    {Pelkor_MessageType_PluginOffline, "pelkorplugplug.PluginOffline", true, true},
    {Pelkor_MessageType_PluginTasksSentOut, "pelkorplugplug.PluginTasksSentOut", true, true},
    {Pelkor_MessageType_PPAddFileComplete, "pelkorplugplug.PPAddFileComplete", true, true},
    {Pelkor_MessageType_PPDeleteFileComplete, "pelkorplugplug.PPDeleteFileComplete", true, true},
    {Pelkor_MessageType_PluginAddFile, "pelkorplugplug.PluginAddFile", true, true},
    {Pelkor_MessageType_PluginAddFileComplete, "pelkorplugin.PluginAddFileComplete", true, true},
    {Pelkor_MessageType_PluginDeleteFile, "pelkorplugplug.PluginDeleteFile", true, true},
    {Pelkor_MessageType_PluginDeleteFileComplete, "pelkorplugin.PluginDeleteFileComplete", true,
     true},
    {Pelkor_MessageType_AskToDoTasks, "pelkorplugin.AskToDoTasks", true, false},
    {Pelkor_MessageType_QuerySyncStateRequest, "pelkorplugin.QuerySyncStateRequest", true, true},
    {Pelkor_MessageType_QuerySyncStateResponse, "pelkorplugplug.QuerySyncStateResponse", true,
     true},
    {Pelkor_MessageType_RuvoStartedUp, "any.ruvo.app.StartedUp", false, true},
    {Pelkor_MessageType_SetFilesSyncStatusRequest, "ruvo.files.setFilesSyncStatusRequest", true,
     true},
    {Pelkor_MessageType_SetFilesSyncStatusResponse, "vrnproduct.files.setFilesSyncStatusResponse",
     true, true},
    {Pelkor_MessageType_ObserverCreateRequest, "sync.in.request.observer.create", true, false},
};

const char* const kCategoryTexts[] = {nullptr, "push", "request", "response", "message"};
const int kCategoryCount = sizeof(kCategoryTexts) / sizeof(kCategoryTexts[0]);

}  // namespace

Pelkor_Message::Pelkor_Message() : version(kDefaultVersion) {}

Pelkor_Message::Pelkor_Message(int category_, int type_, const std::string& sessionId_,
                               const std::string& varenId_)
    : category(category_),
      version(kDefaultVersion),
      type(type_),
      sessionId(sessionId_),
      varenId(varenId_) {}

Pelkor_Message::~Pelkor_Message() = default;

Pelkor_Error Pelkor_Message::GetValue(const std::string& key, std::string& value) const {
  auto it = contents.find(key);
  if (it == contents.end()) {
    PELKOR_LOG_ERROR("Key %s not found!", key.c_str());
    return Pelkor_Error_NotFound;
  }
  value = it->second;
  return Pelkor_Error_Success;
}

Pelkor_Error Pelkor_Message::AddContent(const std::string& key, const std::string& value) {
  if (!contents.emplace(key, value).second) {
    PELKOR_LOG_ERROR("Failed to add pair( %s, %s )!", key.c_str(), value.c_str());
    return Pelkor_Error_KeyExists;
  }
  return Pelkor_Error_Success;
}

std::string Pelkor_Message::CategoryToString(int category) {
  if (category > 0 && category < kCategoryCount) return kCategoryTexts[category];
  PELKOR_LOG_ERROR("Unknown category %d!", category);
  return std::string();
}

int Pelkor_Message::StringToCategory(const std::string& text) {
  for (int i = 1; i < kCategoryCount; ++i) {
    if (text == kCategoryTexts[i]) return i;
  }
  PELKOR_LOG_WARNING("Unknown category %s!", text.c_str());
  return Pelkor_MessageCategory_None;
}

std::string Pelkor_Message::TypeToString(int type) {
  for (const TypeRow& row : kTypeRows) {
    if (row.toText && row.type == type) return row.text;
  }
  PELKOR_LOG_ERROR("Unknown msy type %d!", type);
  return std::string();
}

int Pelkor_Message::StringToType(const std::string& text) {
  for (const TypeRow& row : kTypeRows) {
    if (row.fromText && text == row.text) return row.type;
  }
  PELKOR_LOG_WARNING("Unknown msg type %s!", text.c_str());
  return Pelkor_MessageType_None;
}

std::string Pelkor_Message::ToXml() const {
  namespace bpt = boost::property_tree;
  const std::string rootName = CategoryToString(category);

  bpt::ptree doc;
  bpt::ptree& root = doc.push_back(std::make_pair(rootName, bpt::ptree()))->second;
  root.push_back(std::make_pair("version", bpt::ptree(version)));
  root.push_back(std::make_pair("type", bpt::ptree(TypeToString(type))));
  root.push_back(std::make_pair("session_id", bpt::ptree(sessionId)));
  root.push_back(std::make_pair("varen_id", bpt::ptree(varenId)));
  bpt::ptree& stores = root.push_back(std::make_pair("store_list", bpt::ptree()))->second;
  for (const Pelkor_StoreKey& store : storeList) {
    bpt::ptree attrs;
    attrs.push_back(std::make_pair("name", bpt::ptree(store.storeName)));
    attrs.push_back(std::make_pair("app_id", bpt::ptree(store.appId)));
    attrs.push_back(std::make_pair("app_version", bpt::ptree(store.appVersion)));
    bpt::ptree element;
    element.push_back(std::make_pair("<xmlattr>", std::move(attrs)));
    stores.push_back(std::make_pair("store", std::move(element)));
  }
  // A dotted key nests; a key naming an existing element replaces its text.
  for (const auto& pair : contents) {
    doc.put(bpt::ptree::path_type(rootName + "." + pair.first, '.'), pair.second);
  }

  std::ostringstream out;
  bpt::write_xml(out, doc, bpt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
  return out.str();
}

Pelkor_Error Pelkor_Message::ToSyncFile(int syncState, Pelkor_SyncFile& file) const {
  if (storeList.empty()) {
    PELKOR_LOG_ERROR("Key %s not found!", "store");
    return Pelkor_Error_NotFound;
  }
  const Pelkor_StoreKey& store = storeList.front();
  file.AppId = store.appId;
  file.AppVersion = store.appVersion;
  file.StoreName = store.storeName;
  if (GetValue("collection", file.CollectionName) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Key %s not found!", "collection");
    return Pelkor_Error_NotFound;
  }
  if (GetValue("relative_path", file.RelativePath) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Key %s not found!", "relative_path");
    return Pelkor_Error_NotFound;
  }
  if (GetValue("last_modified_date", file.LastModifiedDate) != Pelkor_Error_Success) {
    PELKOR_LOG_WARNING("Key %s not found!", "last_modified_date");
  }
  if (GetValue("operation_date", file.OperationDate) != Pelkor_Error_Success) {
    PELKOR_LOG_ERROR("Key %s not found!", "operation_date");
  }
  file.SessionId = sessionId;
  file.VarenId = varenId;
  file.SyncState = syncState;
  return Pelkor_Error_Success;
}

// ---- log form of payloads ------------------------------------------------------------------

namespace {

const char* const kCredentialElements[] = {"accesstoken", "refreshtoken", "zidprofile"};

bool IsNameEnd(char c) {
  return c == '>' || c == '/' || c == '<' || std::isspace(static_cast<unsigned char>(c));
}

// The element name that starts at pos, lower-cased and without a namespace prefix.
std::string LocalNameAt(const std::string& text, std::size_t pos, std::size_t& end) {
  end = pos;
  while (end < text.size() && !IsNameEnd(text[end])) ++end;
  std::string name = text.substr(pos, end - pos);
  std::size_t colon = name.rfind(':');
  if (colon != std::string::npos) name.erase(0, colon + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool IsCredentialName(const std::string& localName) {
  for (const char* name : kCredentialElements) {
    if (localName == name) return true;
  }
  return false;
}

// Index of the '>' that closes the tag whose name ends at pos; quoted attribute values may
// hold '>'. npos when the tag never closes.
std::size_t TagEnd(const std::string& text, std::size_t pos) {
  char quote = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return pos;
    }
  }
  return std::string::npos;
}

bool StartsAt(const std::string& text, std::size_t pos, const char* prefix) {
  return text.compare(pos, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Where the end tag of the credential element localName begins, when its content starts at
// pos; comments and CDATA sections are skipped whole, so an end tag written inside them does
// not end the blanking early. npos when the element never ends.
std::size_t ContentEnd(const std::string& text, std::size_t pos, const std::string& localName) {
  int depth = 1;
  while ((pos = text.find('<', pos)) != std::string::npos) {
    if (StartsAt(text, pos, "<!--")) {
      pos = text.find("-->", pos + 4);
      if (pos == std::string::npos) return pos;
      pos += 3;
      continue;
    }
    if (StartsAt(text, pos, "<![CDATA[")) {
      pos = text.find("]]>", pos + 9);
      if (pos == std::string::npos) return pos;
      pos += 3;
      continue;
    }
    bool closing = pos + 1 < text.size() && text[pos + 1] == '/';
    std::size_t nameEnd = 0;
    std::string name = LocalNameAt(text, pos + (closing ? 2 : 1), nameEnd);
    std::size_t gt = TagEnd(text, nameEnd);
    if (gt == std::string::npos) return gt;
    if (name == localName) {
      if (closing) {
        if (--depth == 0) return pos;
      } else if (text[gt - 1] != '/') {
        ++depth;
      }
    }
    pos = gt + 1;
  }
  return std::string::npos;
}

std::string BlankCredentials(const std::string& payload) {
  std::string out;
  out.reserve(payload.size());
  std::size_t pos = 0;
  while (pos < payload.size()) {
    std::size_t lt = payload.find('<', pos);
    if (lt == std::string::npos) {
      out.append(payload, pos, std::string::npos);
      break;
    }
    out.append(payload, pos, lt - pos);
    std::size_t nameEnd = 0;
    std::string name = LocalNameAt(payload, lt + 1, nameEnd);
    if (!IsCredentialName(name)) {
      out.push_back('<');
      pos = lt + 1;
      continue;
    }
    std::size_t gt = TagEnd(payload, nameEnd);
    if (gt == std::string::npos) {
      // A start tag cut off: keep its name, drop whatever follows.
      out.append(payload, lt, nameEnd - lt);
      break;
    }
    out.append(payload, lt, gt + 1 - lt);
    pos = gt + 1;
    if (payload[gt - 1] == '/') continue;  // an empty element has no text to blank
    pos = ContentEnd(payload, pos, name);
    if (pos == std::string::npos) break;
  }
  return out;
}

}  // namespace

std::string PayloadForLog(const std::string& payload, std::size_t maxBytes) {
  std::string text = BlankCredentials(payload);
  if (text.size() <= maxBytes) return text;
  static const char kCutMark[] = "...";
  const std::size_t markSize = sizeof(kCutMark) - 1;
  if (maxBytes < markSize) return std::string();
  std::size_t keep = maxBytes - markSize;
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  text += kCutMark;
  return text;
}

}  // namespace varen_pelkor
