// The sync engine of the simulated file-sync service: one job per machine whose folder's
// "AppSettings" tree it keeps in step with the shared cloud directory, the observers that get
// the job's file events and status, the users it has been granted access for.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SimMirror.h"
#include "SimRunner.h"

namespace kevo_sim {

using pelkor_sim::EndPoint;
using pelkor_sim::Incoming;
using pelkor_sim::Outgoing;
using pelkor_sim::ptree;

class KevoEngine : public pelkor_sim::Role {
 public:
  // Settings read: cloud (the shared cloud directory), state (file that keeps the job, the
  // granted users and the mirror's base across restarts), authorized (users granted from the
  // start; "*" for every user), startup_broadcast (default true).
  KevoEngine(pelkor_sim::Peer& peer, const pelkor_sim::Settings& settings);

  bool Handles(const std::string& type) const override;
  std::vector<Outgoing> Handle(const Incoming& message) override;
  std::vector<Outgoing> Poll() override;
  bool Command(const Json::Value& command, std::vector<Outgoing>* out) override;
  std::vector<Outgoing> StartUp() override;
  std::vector<Outgoing> ShutDown() override;

 private:
  struct Job {
    bool exists = false;
    std::string user;
    std::string name;
    std::string folder;  // POSIX form
    std::string remotePath = "/sync";
    bool enabled = false;
    std::string major = "disabled";
    std::string minor = "none";
    // Stopped until a restart or a command says otherwise.
    bool held = false;
    // Held because the job's folder vanished: the job goes on once the folder is back.
    bool folderLost = false;
  };
  struct Observer {
    std::string id;
    std::string user;
    std::string job;
    bool fileEvents = false;
    std::string stage;
    std::string prefix;
    bool status = false;
    EndPoint client;
  };
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  std::string CloudRoot() const;
  bool JobMatches(const std::string& user, const std::string& name) const;
  bool ObserverWatchesJob(const Observer& o) const;
  Outgoing Answer(const Incoming& request, const std::string& type, const ptree& body,
                  const pelkor_sim::ReplyRule& rule);
  Outgoing Notice(const std::string& type, const ptree& body);
  void SetState(const std::string& major, const std::string& minor, std::vector<Outgoing>* out,
                const ptree* errors = nullptr, bool always = false);
  void SendEvents(const std::vector<Attributes>& events, std::vector<Outgoing>* out);
  std::vector<Outgoing> Request(const Incoming& in);
  void Load();
  void Save();

  pelkor_sim::Peer& peer_;
  std::string cloudDir_;
  std::string statePath_;
  bool startupBroadcast_ = true;
  bool authorizeAll_ = false;

  std::mutex mu_;
  Job job_;
  std::set<std::string> authorized_;
  std::map<std::string, Observer> observers_;
  pelkor_sim::Mirror mirror_;
  bool paused_ = false;
};

}  // namespace kevo_sim
