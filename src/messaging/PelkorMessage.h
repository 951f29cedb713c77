// The in-memory form of every message exchanged with the peers (the sync plug-in, the
// application manager and the sync engine), its XML wire form, and the log form of payloads.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "Pelkor_Error.h"
#include "Pelkor_Records.h"

namespace varen_pelkor {

// Also the name of the XML root element.
enum Pelkor_MessageCategory {
  Pelkor_MessageCategory_None = 0,
  Pelkor_MessageCategory_Push = 1,
  Pelkor_MessageCategory_Request = 2,
  Pelkor_MessageCategory_Response = 3,
  Pelkor_MessageCategory_Message = 4,
};

enum Pelkor_MessageType {
  Pelkor_MessageType_None = 0,
  Pelkor_MessageType_PPOnline = 1,
  Pelkor_MessageType_PPOffline = 2,
  Pelkor_MessageType_PluginOnline = 3,
  Pelkor_MessageType_PluginOffline = 4,
  Pelkor_MessageType_PluginTasksSentOut = 5,
  Pelkor_MessageType_PPAddFileComplete = 6,
  Pelkor_MessageType_PPDeleteFileComplete = 7,
  Pelkor_MessageType_PluginAddFile = 8,
  Pelkor_MessageType_PluginAddFileComplete = 9,
  Pelkor_MessageType_PluginDeleteFile = 10,
  Pelkor_MessageType_PluginDeleteFileComplete = 11,
  Pelkor_MessageType_AskToDoTasks = 12,            // sent only: no text-to-number row
  Pelkor_MessageType_QuerySyncStateRequest = 13,
  Pelkor_MessageType_QuerySyncStateResponse = 14,
  Pelkor_MessageType_RuvoStartedUp = 15,           // received only: no number-to-text row
  Pelkor_MessageType_SetFilesSyncStatusRequest = 16,
  Pelkor_MessageType_SetFilesSyncStatusResponse = 17,
  Pelkor_MessageType_ObserverCreateRequest = 18,   // number-to-text only
};

// One entry of the plug-in's product list.
struct Pelkor_Product {
  std::string appId;
  std::string appVersion;
  std::vector<Pelkor_StoreKey> stores;
};

// The error element of a plug-in or application-manager message.
struct Pelkor_MsgError {
  std::string id;
  std::string msg;
};

// One file event of the sync engine. path and to are relative to the job folder, with "/".
struct Pelkor_DrumeEvent {
  std::string stage;
  std::string operation;
  std::string side;
  std::string path;
  std::string to;  // destination of a move
  bool is_folder = false;
  std::string err_code;
  std::string err_type;
};

class Pelkor_Message {
 public:
  Pelkor_Message();
  Pelkor_Message(int category, int type, const std::string& sessionId,
                 const std::string& varenId);
  Pelkor_Message(const Pelkor_Message&) = default;
  Pelkor_Message(Pelkor_Message&&) = default;
  Pelkor_Message& operator=(const Pelkor_Message&) = default;
  Pelkor_Message& operator=(Pelkor_Message&&) = default;
  virtual ~Pelkor_Message();

  void SetSessionId(const std::string& value) { sessionId = value; }
  void SetVarenId(const std::string& value) { varenId = value; }
  void SetVersion(const std::string& value) { version = value; }
  void SetError(const std::string& id, const std::string& msg) { error = {id, msg}; }
  void SetUserId(const std::string& value) { userId = value; }
  void SetScope(const std::string& value) { scope = value; }
  void SetRequestId(const std::string& value) { requestId = value; }
  void SetJob(const std::string& value) { job = value; }
  void SetStatus(const std::string& value) { status = value; }
  void SetAuthState(const std::string& value) { authState = value; }

  std::string GetVarenId() const { return varenId; }
  std::string GetVersion() const { return version; }
  Pelkor_MsgError GetError() const { return error; }
  std::string GetUserId() const { return userId; }
  std::string GetScope() const { return scope; }
  std::string GetRequestId() const { return requestId; }
  std::string GetStatus() const { return status; }
  std::string GetAuthState() const { return authState; }

  void AddStore(const Pelkor_StoreKey& store) { storeList.push_back(store); }
  void AddProduct(const Pelkor_Product& product) { productList.push_back(product); }
  void AddDrumeEvent(const Pelkor_DrumeEvent& event) { eventList.push_back(event); }
  void AddDrumeFileError(const Pelkor_RemoteFileEntry& entry) { fileErrorList.push_back(entry); }

  // 0 with the value copied out; -12 (value untouched) when the key is absent.
  Pelkor_Error GetValue(const std::string& key, std::string& value) const;
  // 0; -13 when the key is present already, which keeps its first value.
  Pelkor_Error AddContent(const std::string& key, const std::string& value);

  // Exact, case-sensitive; unknown input gives "" or 0 and a log entry.
  static std::string CategoryToString(int category);
  static int StringToCategory(const std::string& text);
  static std::string TypeToString(int type);
  static int StringToType(const std::string& text);

  // The payload sent to the plug-in and the application manager: the declaration, a line
  // feed, then the whole document on one line.
  std::string ToXml() const;
  // Fills the file record from a plug-in file message; -12 when the store, the collection or
  // the relative path is missing (fields already written stay written).
  Pelkor_Error ToSyncFile(int syncState, Pelkor_SyncFile& file) const;

  int category = Pelkor_MessageCategory_None;
  std::string version;
  int type = Pelkor_MessageType_None;
  std::string sessionId;
  std::string varenId;
  std::string userId;
  std::string scope;
  std::string job;
  std::string requestId;
  std::string status;  // "success" marks a successful sync-engine response
  std::string authState;
  std::vector<Pelkor_StoreKey> storeList;
  std::vector<Pelkor_Product> productList;
  std::vector<Pelkor_DrumeEvent> eventList;
  std::vector<Pelkor_RemoteFileEntry> fileErrorList;
  std::map<std::string, std::string> contents;  // every other payload key, byte-wise order
  Pelkor_MsgError error;
};

// Room a payload may take in one log line, leaving the rest of the line's text within the
// logger's 1023 bytes (a longer line would not be written at all).
constexpr std::size_t kLoggedPayloadMaxBytes = 900;

// The payload as a log line may show it: the texts of the credential elements (accesstoken,
// refreshtoken, zidprofile) blanked, then cut to maxBytes (marked by "..."). Works on any
// text, well-formed XML or not; a credential element left open blanks everything after it.
std::string PayloadForLog(const std::string& payload,
                          std::size_t maxBytes = kLoggedPayloadMaxBytes);

}  // namespace varen_pelkor
