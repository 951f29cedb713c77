// The frame of a simulator program: settings, the endpoint, its roles, the poll period, the
// command file and the exit on a signal or command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "SimLoop.h"
#include "SimPeer.h"
#include "SimSettings.h"

namespace pelkor_sim {

// One part a simulator plays. Every operation runs under the role's own lock and hands back
// the messages to send, which the runner sends after the role let go of its lock.
class Role {
 public:
  virtual ~Role() = default;
  virtual bool Handles(const std::string& type) const = 0;
  virtual std::vector<Outgoing> Handle(const Incoming& message) = 0;
  // Called every poll period.
  virtual std::vector<Outgoing> Poll() { return {}; }
  // True when the command was this role's.
  virtual bool Command(const Json::Value& command, std::vector<Outgoing>* out) {
    (void)command;
    (void)out;
    return false;
  }
  // Once after registration, and once before leaving on a clean exit.
  virtual std::vector<Outgoing> StartUp() { return {}; }
  virtual std::vector<Outgoing> ShutDown() { return {}; }
};

using RoleFactory = std::function<std::vector<std::unique_ptr<Role>>(Peer& peer)>;

// Settings read here: version, commands, poll_ms (default 100), ready_ms (default 2000), plus
// those of Peer. Commands every simulator knows:
//   send TYPE PAYLOAD...        to the endpoints that sent this simulator a message
//   broadcast TYPE PAYLOAD...   to every endpoint
//   {"cmd": "send", "type": T, "payload": P, "to": "clients" | "broadcast" | APP-ID}
//   exit                        leave cleanly (the roles' shut-down messages are sent)
//   crash                       end at once, sending nothing
// Returns the process exit code.
int RunSimulator(const std::string& appId, const Settings& settings, const RoleFactory& factory);

}  // namespace pelkor_sim
