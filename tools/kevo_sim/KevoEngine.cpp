#include "KevoEngine.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

namespace kevo_sim {

using pelkor_sim::AddChild;
using pelkor_sim::IsDirectory;
using pelkor_sim::ChildText;
using pelkor_sim::Compose;
using pelkor_sim::NativePath;
using pelkor_sim::NewUuid;
using pelkor_sim::ReplyRule;

namespace {

const char kRequest[] = "sync.in.request.";
const char kResponse[] = "sync.out.response.";
const char kStatusNotice[] = "sync.out.notify.job.status";
const char kFileEventNotice[] = "sync.out.notify.job.fileevent";

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The observed prefix covers the path itself and everything below it; letter case is not
// significant, as on the file systems the service runs on.
bool PrefixCovers(const std::string& prefix, const std::string& path) {
  std::string p = Lower(prefix);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return true;
  const std::string l = Lower(path);
  return l == p || StartsWith(l, p + "/");
}

// A path of folder names only: no empty, "." or ".." component, so that it stays below
// whatever it is joined to.
bool PlainComponents(const std::string& path) {
  std::stringstream parts(path);
  std::string part;
  bool any = false;
  while (std::getline(parts, part, '/')) {
    if (part.empty() && !any) continue;  // the leading "/"
    if (part.empty() || part == "." || part == "..") return false;
    any = true;
  }
  return any;
}

ptree Body(const std::string& type) {
  ptree body;
  AddChild(&body, "type", type);
  return body;
}

}  // namespace

KevoEngine::KevoEngine(pelkor_sim::Peer& peer, const pelkor_sim::Settings& settings)
    : peer_(peer),
      cloudDir_(settings.Get("cloud")),
      statePath_(settings.Get("state")),
      startupBroadcast_(settings.GetBool("startup_broadcast", true)) {
  mirror_.ProtectFoldersAtDepth(pelkor_sim::kStoreFolderDepth);
  mirror_.SetRemovalSettleMs(settings.GetInt("removal_settle_ms", 250));
  for (const std::string& user : settings.GetList("authorized")) {
    if (user == "*") authorizeAll_ = true;
    else authorized_.insert(user);
  }
  Load();
}

std::string KevoEngine::CloudRoot() const {
  return cloudDir_ + job_.remotePath + "/AppSettings";
}

bool KevoEngine::Handles(const std::string& type) const { return StartsWith(type, "sync."); }

bool KevoEngine::JobMatches(const std::string& user, const std::string& name) const {
  return job_.exists && job_.user == user && job_.name == name;
}

bool KevoEngine::ObserverWatchesJob(const Observer& o) const {
  return job_.exists && (o.user.empty() || o.user == job_.user) &&
         (o.job.empty() || o.job == job_.name);
}

Outgoing KevoEngine::Answer(const Incoming& request, const std::string& type, const ptree& body,
                            const ReplyRule& rule) {
  Outgoing out = Compose(type, "message", body, rule, &request);
  out.to = request.source;
  return out;
}

Outgoing KevoEngine::Notice(const std::string& type, const ptree& body) {
  return Compose(type, "message", body, peer_.script().Find({type}), nullptr);
}

void KevoEngine::SetState(const std::string& major, const std::string& minor,
                          std::vector<Outgoing>* out, const ptree* errors, bool always) {
  if (!always && job_.major == major && job_.minor == minor) return;
  job_.major = major;
  job_.minor = minor;
  for (const auto& entry : observers_) {
    const Observer& o = entry.second;
    if (!o.status || !ObserverWatchesJob(o)) continue;
    ptree body = Body(kStatusNotice);
    AddChild(&body, "userid", job_.user);
    AddChild(&body, "job", job_.name);
    AddChild(&body, "observerid", o.id);
    AddChild(&body, "majorstate", major);
    AddChild(&body, "minorstate", minor);
    if (errors != nullptr) body.push_back(std::make_pair("errors", *errors));
    Outgoing m = Notice(kStatusNotice, body);
    m.to = o.client;
    out->push_back(m);
  }
}

void KevoEngine::SendEvents(const std::vector<Attributes>& events, std::vector<Outgoing>* out) {
  for (const auto& entry : observers_) {
    const Observer& o = entry.second;
    if (!o.fileEvents || !ObserverWatchesJob(o)) continue;
    ptree list;
    for (const Attributes& attrs : events) {
      std::string path, stage;
      for (const auto& a : attrs) {
        if (a.first == "path") path = a.second;
        if (a.first == "stage") stage = a.second;
      }
      if (!o.stage.empty() && o.stage != stage) continue;
      if (!PrefixCovers(o.prefix, path)) continue;
      ptree event;
      for (const auto& a : attrs) pelkor_sim::AddAttribute(&event, a.first, a.second);
      list.push_back(std::make_pair("event", event));
    }
    if (list.empty()) continue;
    ptree body = Body(kFileEventNotice);
    AddChild(&body, "userid", job_.user);
    AddChild(&body, "job", job_.name);
    AddChild(&body, "observerid", o.id);
    body.push_back(std::make_pair("events", list));
    Outgoing m = Notice(kFileEventNotice, body);
    m.to = o.client;
    out->push_back(m);
  }
}

std::vector<Outgoing> KevoEngine::Handle(const Incoming& in) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!in.payload.empty() && in.Root() == nullptr) {
    fprintf(stderr, "KEVO: %s ignored, payload unreadable: %s\n", in.type.c_str(),
            in.parseError.c_str());
    return {};
  }
  if (in.source == EndPoint::INVALID_ENDPOINT) {
    fprintf(stderr, "KEVO: %s from an unproven source, not answered\n", in.type.c_str());
    return {};
  }
  return Request(in);
}

std::vector<Outgoing> KevoEngine::Request(const Incoming& in) {
  std::vector<Outgoing> out;
  const std::string& type = in.type;
  const ReplyRule rule = peer_.script().Find({type});
  const std::string user = in.Field("userid");
  const std::string requestId = in.Field("requestid");

  if (type == "sync.in.notify.auth.canupdate") {
    const std::string answerType = "sync.out.notify.auth.doupdate";
    ptree body = Body(answerType);
    AddChild(&body, "userid", user);
    AddChild(&body, "requestid", requestId);
    out.push_back(Answer(in, answerType, body, peer_.script().Find({type, answerType})));
    return out;
  }
  if (!StartsWith(type, kRequest)) {
    fprintf(stderr, "KEVO: %s not handled\n", type.c_str());
    return out;
  }
  const std::string what = type.substr(sizeof kRequest - 1);
  const std::string answerType = kResponse + what;
  ptree body = Body(answerType);
  std::string status = "success";
  bool changed = false;

  if (what == "app.ping") {
    status = rule.StatusOr(status);
  } else if (what == "auth.getstatus") {
    status = rule.StatusOr(status);
    AddChild(&body, "userid", user);
    const bool granted = authorizeAll_ || authorized_.count(user) != 0;
    AddChild(&body, "authstate", granted ? "granted" : "notgranted");
  } else if (what == "auth.grant") {
    const bool complete = !user.empty() && !in.Field("accesstoken").empty();
    status = rule.StatusOr(complete ? "success" : "failure");
    AddChild(&body, "userid", user);
    if (status == "success") {
      changed = authorized_.insert(user).second;
    }
  } else if (what == "job.getstatus") {
    const bool known = JobMatches(user, in.Field("job"));
    status = rule.StatusOr(known ? "success" : "failure");
    AddChild(&body, "userid", user);
    AddChild(&body, "job", in.Field("job"));
    if (known) {
      AddChild(&body, "majorstate", job_.major);
      AddChild(&body, "minorstate", job_.minor);
    }
  } else if (what == "job.create") {
    const std::string name = in.Field("job");
    const std::string folder = NativePath(in.Field("localpath"));
    std::string remote = NativePath(in.Field("remotepath"));
    if (remote.empty()) remote = "/sync";
    if (remote[0] != '/') remote = "/" + remote;
    const bool usable = !user.empty() && !name.empty() && !folder.empty() && folder[0] == '/' &&
                        PlainComponents(folder) && PlainComponents(remote);
    status = rule.StatusOr(usable ? "success" : "failure");
    AddChild(&body, "userid", user);
    AddChild(&body, "job", name);
    if (status == "success" && !(JobMatches(user, name) && job_.folder == folder)) {
      job_ = Job();
      job_.exists = true;
      job_.user = user;
      job_.name = name;
      job_.folder = folder;
      job_.remotePath = remote;
      mirror_.SetRoots("", "");
      changed = true;
    }
  } else if (what == "job.enable" || what == "job.disable" || what == "job.destroy" ||
             what == "job.restart") {
    const std::string name = in.Field("job");
    const std::string action = in.Field("action");
    bool ok = JobMatches(user, name);
    if (what == "job.restart") {
      ok = ok && (action == "refreshjournal" || action == "restoreFiles" || action == "recommence");
    }
    status = rule.StatusOr(ok ? "success" : "failure");
    AddChild(&body, "userid", user);
    AddChild(&body, "job", name);
    if (what == "job.restart") AddChild(&body, "action", action);
    if (status == "success" && job_.exists) {
      changed = true;
      if (what == "job.enable") {
        if (!job_.enabled) {
          job_.enabled = true;
          SetState("syncing", "none", &out);
        }
      } else if (what == "job.disable") {
        job_.enabled = false;
        job_.held = false;
        SetState("disabled", "none", &out);
      } else if (what == "job.destroy") {
        job_ = Job();
        mirror_.SetRoots("", "");
      } else {
        // Both a journal refresh and a restore start over from what the two sides hold, so
        // nothing is removed on either side; the folder may have been made anew.
        if (action != "recommence") mirror_.Forget();
        job_.held = false;
        job_.folderLost = false;
        if (job_.enabled) SetState("syncing", "none", &out);
      }
    }
  } else if (what == "observer.create") {
    status = rule.StatusOr(status);
    const std::string id = NewUuid();
    AddChild(&body, "observerid", id);
    if (status == "success" && in.Root() != nullptr) {
      Observer o;
      o.id = id;
      o.user = in.Field("filteruserid");
      o.job = in.Field("filterjob");
      o.client = in.source;
      for (const auto& child : *in.Root()) {
        if (child.first != "observe") continue;
        const std::string kind = pelkor_sim::Attribute(child.second, "type");
        if (kind == kFileEventNotice) {
          o.fileEvents = true;
          o.stage = pelkor_sim::Attribute(child.second, "event.stage");
          o.prefix = pelkor_sim::Attribute(child.second, "event.path-prefix");
        } else if (kind == kStatusNotice) {
          o.status = true;
        }
      }
      observers_[id] = o;
    }
  } else if (what == "observer.destroy") {
    const std::string id = in.Field("observerid");
    status = rule.StatusOr(observers_.count(id) != 0 ? "success" : "failure");
    AddChild(&body, "observerid", id);
    if (status == "success") observers_.erase(id);
  } else {
    status = rule.StatusOr("unsupported");
  }
  AddChild(&body, "requestid", requestId);
  AddChild(&body, "status", status);
  // The answer goes before any status notice the request caused.
  out.insert(out.begin(), Answer(in, answerType, body, rule));
  if (changed) Save();
  return out;
}

std::vector<Outgoing> KevoEngine::Poll() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Outgoing> out;
  if (!job_.exists || !job_.enabled || paused_) return out;
  if (job_.held) {
    // A job stopped for its vanished folder goes on once the folder is there again, as a
    // restore would: both sides are merged, nothing is removed.
    if (!job_.folderLost || !IsDirectory(job_.folder)) return out;
    job_.held = false;
    job_.folderLost = false;
    mirror_.Forget();
  }
  const std::string localRoot = job_.folder + "/AppSettings";
  const std::string cloudRoot = CloudRoot();
  mirror_.SetRoots(localRoot, cloudRoot);
  // A side whose whole tree vanished after files were carried over is taken as gone, not as
  // emptied: carrying on would remove every file on the other side.
  if (!IsDirectory(job_.folder) || (!IsDirectory(localRoot) && !mirror_.Fresh())) {
    job_.held = true;
    job_.folderLost = true;
    SetState("stopped", "local_folder_missing", &out);
    return out;
  }
  if (cloudDir_.empty() || !IsDirectory(cloudDir_) || (!IsDirectory(cloudRoot) && !mirror_.Fresh())) {
    SetState("stopped", "connectivity", &out);
    return out;
  }
  boost::system::error_code ec;
  boost::filesystem::create_directories(cloudRoot, ec);
  const std::vector<pelkor_sim::MirrorChange> changes = mirror_.Pass();
  if (!changes.empty()) {
    SetState("syncing", "none", &out);
    std::vector<Attributes> events;
    for (const auto& c : changes) {
      events.push_back(Attributes{{"stage", "after"},
                                  {"operation", pelkor_sim::MirrorOpText(c.op)},
                                  {"side", c.toCloud ? "remote" : "local"},
                                  {"path", "/AppSettings/" + c.path},
                                  {"is_folder", c.dir ? "true" : "false"},
                                  {"err_code", "none"},
                                  {"err_type", "success"}});
    }
    SendEvents(events, &out);
    Save();
  }
  SetState("idle", "none", &out);
  return out;
}

bool KevoEngine::Command(const Json::Value& command, std::vector<Outgoing>* out) {
  using pelkor_sim::CommandArg;
  const std::string cmd = command["cmd"].asString();
  std::lock_guard<std::mutex> lock(mu_);
  if (cmd == "startedup" || cmd == "shuttingdown") {
    const std::string type = cmd == "startedup" ? "sync.out.broadcast.app.startedup"
                                                : "sync.out.broadcast.app.shuttingdown";
    Outgoing m = Notice(type, Body(type));
    m.broadcast = true;
    out->push_back(m);
    return true;
  }
  if (cmd == "jobstatus") {
    const std::string major = CommandArg(command, 0, "major", "idle");
    const std::string minor = CommandArg(command, 1, "minor", "none");
    ptree errors;
    const Json::Value& list = command["errors"];
    for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
      ptree error;
      for (const char* name : {"path", "description", "type", "code"}) {
        pelkor_sim::AddAttribute(&error, name, list[i].get(name, "").asString());
      }
      errors.push_back(std::make_pair("error", error));
    }
    // A stopped job stays stopped until a restart; a disabled one until it is enabled.
    job_.held = major == "stopped";
    job_.folderLost = false;
    if (major == "disabled") job_.enabled = false;
    SetState(major, minor, out, errors.empty() ? nullptr : &errors, true);
    return true;
  }
  if (cmd == "authfailed" || cmd == "doupdate") {
    const std::string user = CommandArg(command, 0, "userid", job_.user);
    const std::string requestId = CommandArg(command, 1, "requestid", NewUuid());
    const std::string type = cmd == "authfailed" ? "sync.out.broadcast.auth.failed"
                                                 : "sync.out.notify.auth.doupdate";
    ptree body = Body(type);
    AddChild(&body, "userid", user);
    AddChild(&body, "requestid", requestId);
    Outgoing m = Notice(type, body);
    if (cmd == "authfailed") {
      authorized_.erase(user);
      Save();
      m.broadcast = true;
      out->push_back(m);
    } else {
      for (const EndPoint& e : peer_.Clients()) {
        m.to = e;
        out->push_back(m);
      }
    }
    return true;
  }
  if (cmd == "fileevent") {
    std::vector<Attributes> events;
    const Json::Value& list = command["events"];
    for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
      Attributes attrs;
      for (const std::string& name : list[i].getMemberNames()) {
        attrs.emplace_back(name, list[i][name].asString());
      }
      events.push_back(attrs);
    }
    SendEvents(events, out);
    return true;
  }
  if (cmd == "pause" || cmd == "resume") {
    paused_ = cmd == "pause";
    return true;
  }
  return false;
}

std::vector<Outgoing> KevoEngine::StartUp() {
  std::vector<Outgoing> out;
  if (!startupBroadcast_) return out;
  const std::string type = "sync.out.broadcast.app.startedup";
  std::lock_guard<std::mutex> lock(mu_);
  Outgoing m = Notice(type, Body(type));
  m.broadcast = true;
  out.push_back(m);
  return out;
}

std::vector<Outgoing> KevoEngine::ShutDown() {
  const std::string type = "sync.out.broadcast.app.shuttingdown";
  std::lock_guard<std::mutex> lock(mu_);
  Outgoing m = Notice(type, Body(type));
  m.broadcast = true;
  return {m};
}

void KevoEngine::Load() {
  if (statePath_.empty()) return;
  std::ifstream in(statePath_);
  if (!in) return;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
    fprintf(stderr, "KEVO: state %s ignored: %s\n", statePath_.c_str(), errors.c_str());
    return;
  }
  const Json::Value& job = root["job"];
  if (job.isObject() && job["exists"].asBool()) {
    job_.exists = true;
    job_.user = job["user"].asString();
    job_.name = job["name"].asString();
    job_.folder = job["folder"].asString();
    job_.remotePath = job.get("remote_path", "/sync").asString();
    if (!PlainComponents(job_.folder) || !PlainComponents(job_.remotePath)) job_ = Job();
    job_.enabled = job["enabled"].asBool();
    job_.major = job_.enabled ? "idle" : "disabled";
  }
  for (const Json::Value& user : root["authorized"]) authorized_.insert(user.asString());
  // The base belongs to the job's folders: SetRoots at the first pass must not drop it.
  if (job_.exists && !cloudDir_.empty()) {
    mirror_.SetRoots(job_.folder + "/AppSettings", CloudRoot());
    mirror_.Load(root["base"]);
  }
}

void KevoEngine::Save() {
  if (statePath_.empty()) return;
  Json::Value root(Json::objectValue);
  Json::Value job(Json::objectValue);
  job["exists"] = job_.exists;
  job["user"] = job_.user;
  job["name"] = job_.name;
  job["folder"] = job_.folder;
  job["remote_path"] = job_.remotePath;
  job["enabled"] = job_.enabled;
  root["job"] = job;
  root["authorized"] = Json::Value(Json::arrayValue);
  for (const std::string& user : authorized_) root["authorized"].append(user);
  root["base"] = mirror_.Save();
  Json::StreamWriterBuilder w;
  const std::string temp = statePath_ + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << Json::writeString(w, root);
    if (!out) {
      fprintf(stderr, "KEVO: cannot write %s\n", temp.c_str());
      return;
    }
  }
  if (rename(temp.c_str(), statePath_.c_str()) != 0) {
    fprintf(stderr, "KEVO: cannot replace %s\n", statePath_.c_str());
  }
}

}  // namespace kevo_sim
