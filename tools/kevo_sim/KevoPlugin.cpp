/*
 * Turns differences between a local folder and a cloud directory into messages for the connected
 * libraries, and answers what they send. Sync runs a mirror pass, reports files that went up to
 * the cloud as complete, and hands files that came down to AddTask, which keeps them in pending_
 * by path. A task leaves pending_ when a confirmation with its session id reaches Handle. Poll
 * sends new tasks at once, while a library asking for tasks gets what is pending for its stores.
 * The public entry points that touch shared state take mu_; the private helpers take no lock and
 * rely on that.
 */
#include "KevoPlugin.h"

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <set>
#include <sstream>

#include <boost/filesystem.hpp>

namespace kevo_sim {

using pelkor_sim::AddChild;
using pelkor_sim::IsDirectory;
using pelkor_sim::AddAttribute;
using pelkor_sim::Attribute;
using pelkor_sim::Compose;
using pelkor_sim::NewUuid;

namespace {

const char kOnline[] = "pelkorplugplug.PluginOnline";
const char kOffline[] = "pelkorplugplug.PluginOffline";
const char kTasksSentOut[] = "pelkorplugplug.PluginTasksSentOut";
const char kAddFile[] = "pelkorplugplug.PluginAddFile";
const char kDeleteFile[] = "pelkorplugplug.PluginDeleteFile";
const char kAddComplete[] = "pelkorplugplug.PPAddFileComplete";
const char kDeleteComplete[] = "pelkorplugplug.PPDeleteFileComplete";

// Empty parts are dropped, so leading, trailing and doubled slashes do not count: "/a//b/" gives
// "a" and "b". FileMessage depends on this when it reads parts by position.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

KevoPlugin::KevoPlugin(pelkor_sim::Peer& peer, const pelkor_sim::Settings& settings)
    : peer_(peer),
      cloudDir_(settings.Get("cloud")),
      cloudFolder_(settings.Get("cloud_folder")),
      remotePath_(settings.Get("remote_path", "/sync")),
      account_(settings.Get("account")),
      startupBroadcast_(settings.GetBool("startup_broadcast", true)),
      syncState_(settings.Get("sync_state", "on")) {
  // Sync joins this path straight onto the cloud directory, so it must begin with a slash: "sync"
  // becomes "/sync", and an empty setting becomes "/".
  if (remotePath_.empty() || remotePath_[0] != '/') remotePath_ = "/" + remotePath_;
  mirror_.ProtectFoldersAtDepth(pelkor_sim::kStoreFolderDepth);
  mirror_.SetRemovalSettleMs(settings.GetInt("removal_settle_ms", 250));
  if (!cloudFolder_.empty()) {
    boost::system::error_code ec;
    // A failure to make the folder is not reported here. Sync tests for the folder on each pass
    // and does nothing while it is absent.
    boost::filesystem::create_directories(cloudFolder_, ec);
  }
}

bool KevoPlugin::Handles(const std::string& type) const {
  // The 13 characters compared include the final dot, so the "pelkorplugplug." types that this
  // role sends out do not match.
  return type.compare(0, 13, "pelkorplugin.") == 0;
}

ptree KevoPlugin::Header(const std::string& type, const std::string& sessionId) const {
  ptree body;
  AddChild(&body, "version", "1.0");
  AddChild(&body, "type", type);
  AddChild(&body, "session_id", sessionId);
  AddChild(&body, "varen_id", account_);
  return body;
}

// Groups the stores by application and version, with products in the order of their first
// appearance. The stores A/1/x, B/1/y, A/1/z give product A/1 holding x and z, then product B/1
// holding y.
ptree KevoPlugin::ProductList(const std::vector<StoreKey>& stores) const {
  ptree list;
  std::vector<std::pair<std::string, std::string>> products;
  for (const StoreKey& s : stores) {
    const auto key = std::make_pair(s.appId, s.appVersion);
    if (std::find(products.begin(), products.end(), key) == products.end()) products.push_back(key);
  }
  for (const auto& p : products) {
    ptree product;
    AddAttribute(&product, "app_id", p.first);
    AddAttribute(&product, "app_version", p.second);
    for (const StoreKey& s : stores) {
      if (s.appId != p.first || s.appVersion != p.second) continue;
      ptree store;
      AddAttribute(&store, "name", s.name);
      AddAttribute(&store, "app_id", s.appId);
      AddAttribute(&store, "app_version", s.appVersion);
      product.push_back(std::make_pair("store", store));
    }
    list.push_back(std::make_pair("product", product));
  }
  return list;
}

// With a request, the script rule is looked up for the pair of request type and answer type;
// without one, for the announcement alone. The caller sets the destination or the broadcast flag.
Outgoing KevoPlugin::Online(const std::vector<StoreKey>& stores, const Incoming* request) {
  ptree body = Header(kOnline, NewUuid());
  AddChild(&body, "cloud_path", cloudFolder_);
  AddChild(&body, "sync_state", syncState_);
  body.push_back(std::make_pair("product_list", ProductList(stores)));
  const auto rule = request != nullptr ? peer_.script().Find({request->type, kOnline})
                                       : peer_.script().Find({kOnline});
  return Compose(kOnline, "push", body, rule, request);
}

Outgoing KevoPlugin::TasksSentOut(const Incoming* request) {
  ptree body = Header(kTasksSentOut, NewUuid());
  AddChild(&body, "cloud_path", cloudFolder_);
  const auto rule = request != nullptr ? peer_.script().Find({request->type, kTasksSentOut})
                                       : peer_.script().Find({kTasksSentOut});
  return Compose(kTasksSentOut, "push", body, rule, request);
}

// A client that went away without saying so is still in clients_, so the peer's present endpoints
// decide who counts as live.
std::vector<EndPoint> KevoPlugin::Targets(const StoreKey& store) {
  std::set<std::string> live;
  for (const EndPoint& e : peer_.EndPoints()) live.insert(pelkor_sim::IdOf(e));
  std::vector<EndPoint> announced, all;
  for (const auto& c : clients_) {
    if (live.count(c.first) == 0) continue;
    all.push_back(c.second.endpoint);
    for (const StoreKey& s : c.second.stores) {
      if (s == store) {
        announced.push_back(c.second.endpoint);
        // One match is enough; going on would list a client twice if it announced the same store
        // twice.
        break;
      }
    }
  }
  return announced.empty() ? all : announced;
}

void KevoPlugin::SendTo(const Outgoing& message, const std::vector<EndPoint>& targets,
                        std::vector<Outgoing>* out) {
  for (const EndPoint& e : targets) {
    // The destination is set on a copy, so a message kept in a pending task stays without one and
    // can be sent again to somebody else.
    Outgoing m = message;
    m.to = e;
    out->push_back(m);
  }
}

bool KevoPlugin::FileMessage(const std::string& type, const std::string& category,
                             const std::string& path, int64_t mtimeNs, StoreKey* store,
                             Outgoing* message) {
  const std::vector<std::string> parts = Split(path);
  // Four parts name the application, version, store and collection, and at least one more must
  // name the file. On false, neither store nor message has been touched.
  if (parts.size() < 5) return false;
  store->appId = parts[0];
  store->appVersion = parts[1];
  store->name = parts[2];
  std::string relative;
  // The rest of the path is joined with backslashes: "CVTX/19.0/Presets/Main/sub/a.txt" gives
  // collection "Main" and relative path "sub\a.txt".
  for (size_t i = 4; i < parts.size(); ++i) {
    if (i > 4) relative += "\\";
    relative += parts[i];
  }
  ptree body = Header(type, NewUuid());
  ptree storeElement;
  AddAttribute(&storeElement, "name", store->name);
  AddAttribute(&storeElement, "app_id", store->appId);
  AddAttribute(&storeElement, "app_version", store->appVersion);
  body.push_back(std::make_pair("store", storeElement));
  AddChild(&body, "collection", parts[3]);
  AddChild(&body, "relative_path", relative);
  // A time of zero means the modification time is not known, and the element is left out.
  // Otherwise nanoseconds are cut down to whole seconds.
  if (mtimeNs > 0) {
    AddChild(&body, "last_modified_date", pelkor_sim::DateText(static_cast<time_t>(mtimeNs / 1000000000)));
  }
  AddChild(&body, "operation_date", pelkor_sim::DateText(time(nullptr)));
  *message = Compose(type, category, body, peer_.script().Find({type}), nullptr);
  return true;
}

void KevoPlugin::AddTask(const std::string& path, const std::string& type, int64_t mtimeNs,
                         bool send, std::vector<Outgoing>* out) {
  Task task;
  task.type = type;
  if (!FileMessage(type, "request", path, mtimeNs, &task.store, &task.message)) return;
  ptree doc;
  std::string ignored;
  // The session id is read back from the finished payload, so the id kept for matching a
  // confirmation is the one the message really carries.
  if (pelkor_sim::ParseXml(task.message.payload, &doc, &ignored)) {
    const ptree* root = pelkor_sim::RootElement(doc, nullptr);
    if (root != nullptr) task.sessionId = pelkor_sim::ChildText(*root, "session_id");
  }
  // A newer change to the same path replaces the older task and its session id, so a late
  // confirmation of the older message no longer removes anything.
  pending_[path] = task;
  if (send) SendTo(task.message, Targets(task.store), out);
}

// Runs one mirror pass and turns its file changes into messages. The caller must hold mu_. With
// sendTasks false, new tasks are recorded in pending_ but not sent, while completions for uploaded
// files still go out.
void KevoPlugin::Sync(bool sendTasks, std::vector<Outgoing>* out) {
  if (cloudDir_.empty() || !IsDirectory(cloudDir_) || cloudFolder_.empty() || !IsDirectory(cloudFolder_)) {
    return;
  }
  // With cloud "/srv/cloud" and the default remote path this is "/srv/cloud/sync/AppSettings".
  const std::string cloudRoot = cloudDir_ + remotePath_ + "/AppSettings";
  mirror_.SetRoots(cloudFolder_, cloudRoot);
  // A cloud tree that vanished after files were carried over is taken as unreachable, not as
  // emptied.
  if (!IsDirectory(cloudRoot) && !mirror_.Fresh()) return;
  boost::system::error_code ec;
  boost::filesystem::create_directories(cloudRoot, ec);
  for (const pelkor_sim::MirrorChange& c : mirror_.Pass()) {
    // The messages describe files, so changes to folders are mirrored without being told to the
    // libraries.
    if (c.dir) continue;
    const bool deletion = c.op == pelkor_sim::MirrorOp::kDelete;
    if (c.toCloud) {
      // A library put the file into the folder (or took it away) and it reached the cloud.
      StoreKey store;
      Outgoing m;
      if (FileMessage(deletion ? kDeleteComplete : kAddComplete, "response", c.path, c.mtimeNs,
                      &store, &m)) {
        SendTo(m, Targets(store), out);
      }
    } else {
      // Files from the cloud become tasks that a library has to confirm, unlike the completions
      // above, which are sent once and not kept.
      AddTask(c.path, deletion ? kDeleteFile : kAddFile, c.mtimeNs, sendTasks, out);
    }
  }
}

std::vector<Outgoing> KevoPlugin::Handle(const Incoming& in) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Outgoing> out;
  const ptree* root = in.Root();
  if (root == nullptr) {
    fprintf(stderr, "KEVO plug-in: %s ignored, payload unreadable: %s\n", in.type.c_str(),
            in.parseError.c_str());
    return out;
  }
  // The source is both the key into clients_ and the address of the reply, so this test must come
  // before anything that uses it.
  if (in.source == EndPoint::INVALID_ENDPOINT) {
    fprintf(stderr, "KEVO plug-in: %s from an unproven source, not answered\n", in.type.c_str());
    return out;
  }
  const std::string id = pelkor_sim::IdOf(in.source);
  if (in.type == "pelkorplugin.PPOnline") {
    Client& client = clients_[id];
    client.endpoint = in.source;
    client.account = in.Field("varen_id");
    // A repeated announcement replaces the earlier store list instead of adding to it.
    client.stores.clear();
    auto collect = [&client](const ptree& parent) {
      for (const auto& child : parent) {
        if (child.first != "store") continue;
        client.stores.push_back(StoreKey{Attribute(child.second, "app_id"),
                                         Attribute(child.second, "app_version"),
                                         Attribute(child.second, "name")});
      }
    };
    collect(*root);
    // Stores are accepted both directly under the root and inside a store_list element; when both
    // are present, both are collected.
    auto list = root->find("store_list");
    if (list != root->not_found()) collect(list->second);
    Outgoing m = Online(client.stores, &in);
    m.to = in.source;
    out.push_back(m);
  } else if (in.type == "pelkorplugin.PPOffline") {
    clients_.erase(id);
  } else if (in.type == "pelkorplugin.AskToDoTasks") {
    // New tasks are only recorded here because the loop below sends everything pending. Sending in
    // both places would give the asking library the same task twice.
    Sync(false, &out);
    auto client = clients_.find(id);
    for (const auto& entry : pending_) {
      const Task& task = entry.second;
      // A library that is unknown or announced no stores gets every task. Starting with mine true
      // also keeps the loop below from reaching through an end iterator.
      bool mine = client == clients_.end() || client->second.stores.empty();
      for (size_t i = 0; !mine && i < client->second.stores.size(); ++i) {
        mine = client->second.stores[i] == task.store;
      }
      if (mine) SendTo(task.message, {in.source}, &out);
    }
    // This closes the list of tasks, so it has to be queued after them. The tasks stay pending and
    // are sent again at the next request unless they are confirmed.
    Outgoing m = TasksSentOut(&in);
    m.to = in.source;
    out.push_back(m);
  } else if (in.type == "pelkorplugin.QuerySyncStateRequest") {
    const std::string type = "pelkorplugplug.QuerySyncStateResponse";
    // An answer repeats the session id of its request, while the messages this role starts itself
    // get a new one.
    ptree body = Header(type, in.Field("session_id"));
    AddChild(&body, "sync_state", syncState_);
    Outgoing m = Compose(type, "response", body, peer_.script().Find({in.type, type}), &in);
    m.to = in.source;
    out.push_back(m);
  } else if (in.type == "pelkorplugin.PluginAddFileComplete" ||
             in.type == "pelkorplugin.PluginDeleteFileComplete") {
    const std::string session = in.Field("session_id");
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->second.sessionId == session) {
        // The first confirmation removes the task for all clients. The loop must stop here, since
        // erasing makes the iterator invalid.
        pending_.erase(it);
        break;
      }
    }
  } else {
    fprintf(stderr, "KEVO plug-in: %s not handled\n", in.type.c_str());
  }
  return out;
}

std::vector<Outgoing> KevoPlugin::Poll() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Outgoing> out;
  Sync(true, &out);
  return out;
}

// False means the command is not one of this role's. A known command with missing arguments prints
// a message and still returns true.
bool KevoPlugin::Command(const Json::Value& command, std::vector<Outgoing>* out) {
  const std::string cmd = command["cmd"].asString();
  std::lock_guard<std::mutex> lock(mu_);
  if (cmd == "plugin-online") {
    std::vector<StoreKey> all;
    for (const auto& c : clients_) all.insert(all.end(), c.second.stores.begin(), c.second.stores.end());
    Outgoing m = Online(all, nullptr);
    m.broadcast = true;
    out->push_back(m);
  } else if (cmd == "plugin-offline") {
    Outgoing m = Compose(kOffline, "push", Header(kOffline, NewUuid()),
                         peer_.script().Find({kOffline}), nullptr);
    m.broadcast = true;
    out->push_back(m);
  } else if (cmd == "tasks-sent-out") {
    for (const EndPoint& e : peer_.Clients()) {
      // Composed anew for each client, so every one gets its own session id.
      Outgoing m = TasksSentOut(nullptr);
      m.to = e;
      out->push_back(m);
    }
  } else if (cmd == "sync-state") {
    syncState_ = pelkor_sim::CommandArg(command, 0, "state", "on");
  } else if (cmd == "add-file" || cmd == "delete-file") {
    std::string path;
    for (size_t i = 0; i < 5; ++i) {
      static const char* const names[] = {"app_id", "app_version", "store", "collection",
                                          "relative_path"};
      const std::string part = pelkor_sim::CommandArg(command, i, names[i]);
      if (part.empty()) {
        fprintf(stderr, "%s: application, version, store, collection and path are needed\n",
                cmd.c_str());
        return true;
      }
      path += (i > 0 ? "/" : "") + part;
    }
    // Paths may be typed with backslashes, but Split and the keys of pending_ work with forward
    // slashes.
    for (char& ch : path) {
      if (ch == '\\') ch = '/';
    }
    struct stat st;
    int64_t mtime = 0;
    // When the file is not in the cloud folder the time stays zero, and the message goes out
    // without a modification date.
    if (stat((cloudFolder_ + "/" + path).c_str(), &st) == 0) {
      mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    // This only announces the change and records the task; no file in either folder is created or
    // removed.
    AddTask(path, cmd == "add-file" ? kAddFile : kDeleteFile, mtime, true, out);
  } else {
    return false;
  }
  return true;
}

std::vector<Outgoing> KevoPlugin::StartUp() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!startupBroadcast_) return {};
  // The product list is empty, since no library has announced its stores to this process yet.
  Outgoing m = Online({}, nullptr);
  m.broadcast = true;
  return {m};
}

std::vector<Outgoing> KevoPlugin::ShutDown() {
  std::lock_guard<std::mutex> lock(mu_);
  Outgoing m = Compose(kOffline, "push", Header(kOffline, NewUuid()),
                       peer_.script().Find({kOffline}), nullptr);
  m.broadcast = true;
  return {m};
}

}  // namespace kevo_sim
