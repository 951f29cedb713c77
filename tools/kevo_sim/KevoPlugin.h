// The plug-in of the simulated file-sync service: it serves the libraries that announce
// themselves with their stores, keeps its cloud folder in step with the shared cloud directory,
// tells the libraries what the cloud brought (add and delete requests, kept as pending tasks
// until the library confirms them) and confirms what the libraries put into the folder.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "SimMirror.h"
#include "SimRunner.h"

namespace kevo_sim {

using pelkor_sim::EndPoint;
using pelkor_sim::Incoming;
using pelkor_sim::Outgoing;
using pelkor_sim::ptree;

class KevoPlugin : public pelkor_sim::Role {
 public:
  // Settings read: cloud (the shared cloud directory), cloud_folder (this machine's folder that
  // the libraries write into; made when missing), remote_path (where it lies in the cloud,
  // default "/sync"), account (the user's account id the plug-in serves), sync_state ("on" or
  // "off", default "on"), startup_broadcast (default true).
  KevoPlugin(pelkor_sim::Peer& peer, const pelkor_sim::Settings& settings);

  bool Handles(const std::string& type) const override;
  std::vector<Outgoing> Handle(const Incoming& message) override;
  std::vector<Outgoing> Poll() override;
  bool Command(const Json::Value& command, std::vector<Outgoing>* out) override;
  std::vector<Outgoing> StartUp() override;
  std::vector<Outgoing> ShutDown() override;

 private:
  struct StoreKey {
    std::string appId;
    std::string appVersion;
    std::string name;
    bool operator<(const StoreKey& o) const {
      return std::tie(appId, appVersion, name) < std::tie(o.appId, o.appVersion, o.name);
    }
    bool operator==(const StoreKey& o) const {
      return appId == o.appId && appVersion == o.appVersion && name == o.name;
    }
  };
  struct Client {
    EndPoint endpoint;
    std::string account;
    std::vector<StoreKey> stores;
  };
  // A file the cloud brought, told to the libraries and not yet confirmed.
  struct Task {
    std::string sessionId;
    StoreKey store;
    std::string type;
    Outgoing message;  // without destination
  };

  ptree Header(const std::string& type, const std::string& sessionId) const;
  ptree ProductList(const std::vector<StoreKey>& stores) const;
  Outgoing Online(const std::vector<StoreKey>& stores, const Incoming* request);
  Outgoing TasksSentOut(const Incoming* request);
  // The clients that announced the store; all clients when none did.
  std::vector<EndPoint> Targets(const StoreKey& store);
  void SendTo(const Outgoing& message, const std::vector<EndPoint>& targets,
              std::vector<Outgoing>* out);
  // A file message for a path of the cloud folder, or false when the path does not name a
  // settings file (application, version, store, collection and relative path).
  bool FileMessage(const std::string& type, const std::string& category, const std::string& path,
                   int64_t mtimeNs, StoreKey* store, Outgoing* message);
  void Sync(bool sendTasks, std::vector<Outgoing>* out);
  void AddTask(const std::string& path, const std::string& type, int64_t mtimeNs,
               bool send, std::vector<Outgoing>* out);

  pelkor_sim::Peer& peer_;
  std::string cloudDir_;
  std::string cloudFolder_;
  std::string remotePath_;
  std::string account_;
  bool startupBroadcast_ = true;

  std::mutex mu_;
  std::string syncState_;
  std::map<std::string, Client> clients_;  // by endpoint id
  std::map<std::string, Task> pending_;    // by path in the cloud folder
  pelkor_sim::Mirror mirror_;
};

}  // namespace kevo_sim
