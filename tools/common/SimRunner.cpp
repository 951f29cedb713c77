#include "SimRunner.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "SimLoop.h"

namespace pelkor_sim {

namespace {

// The generic commands; false when the command is not one of them.
bool GenericCommand(Peer& peer, const Json::Value& command, std::atomic<bool>* exitRequested,
                    std::vector<Outgoing>* out) {
  const std::string cmd = command["cmd"].asString();
  if (cmd == "exit") {
    *exitRequested = true;
    return true;
  }
  if (cmd == "crash") {
    fprintf(stderr, "crash requested\n");
    _exit(3);
  }
  if (cmd != "send" && cmd != "broadcast") return false;
  Outgoing m;
  m.type = CommandArg(command, 0, "type");
  if (command.isMember("payload")) {
    m.payload = command["payload"].asString();
  } else {
    const Json::Value& args = command["args"];
    for (Json::ArrayIndex i = 1; args.isArray() && i < args.size(); ++i) {
      if (i > 1) m.payload += " ";
      m.payload += args[i].asString();
    }
  }
  if (m.type.empty()) {
    fprintf(stderr, "%s: a type is needed\n", cmd.c_str());
    return true;
  }
  const std::string to = cmd == "broadcast" ? "broadcast" : command.get("to", "clients").asString();
  if (to == "broadcast") {
    m.broadcast = true;
    out->push_back(m);
    return true;
  }
  const std::vector<EndPoint> targets = to == "clients" ? peer.Clients() : peer.EndPoints();
  for (const EndPoint& e : targets) {
    if (to != "clients" && AppIdOf(e) != to) continue;
    m.to = e;
    out->push_back(m);
  }
  if (out->empty()) fprintf(stderr, "%s: no endpoint for %s\n", cmd.c_str(), to.c_str());
  return true;
}

}  // namespace

int RunSimulator(const std::string& appId, const Settings& settings, const RoleFactory& factory) {
  BlockExitSignals();
  Peer peer(appId, settings.Get("version", "1.0"), settings);
  std::vector<std::unique_ptr<Role>> roles = factory(peer);
  std::string error;
  const bool started = peer.Start(
      [&roles](const Incoming& in) {
        for (auto& role : roles) {
          if (role->Handles(in.type)) return role->Handle(in);
        }
        return std::vector<Outgoing>();
      },
      &error);
  if (!started) {
    fprintf(stderr, "%s: %s\n", appId.c_str(), error.c_str());
    return 2;
  }
  peer.WaitForScan(settings.GetInt("ready_ms", 2000));
  for (auto& role : roles) peer.Send(role->StartUp());

  std::atomic<bool> exitRequested{false};
  CommandFile commands(settings.Get("commands"));
  Poller poller;
  poller.Start(settings.GetInt("poll_ms", 100), [&] {
    for (const std::string& line : commands.NewLines()) {
      const Json::Value command = ParseCommand(line);
      if (command.isNull()) continue;
      std::vector<Outgoing> out;
      bool known = GenericCommand(peer, command, &exitRequested, &out);
      for (auto& role : roles) {
        if (known) break;
        known = role->Command(command, &out);
      }
      if (!known) fprintf(stderr, "%s: unknown command: %s\n", appId.c_str(), line.c_str());
      peer.Send(out);
    }
    for (auto& role : roles) peer.Send(role->Poll());
  });

  WaitForExit(exitRequested);
  poller.Stop();
  for (auto& role : roles) peer.Send(role->ShutDown());
  peer.Stop();
  return 0;
}

}  // namespace pelkor_sim
