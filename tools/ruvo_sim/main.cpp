// ruvo_sim: the desktop application manager as the library sees it. It registers as "Ruvo",
// announces its start-up, can start the file-sync service, and answers the request to switch
// file sync on with the status and error it is told to give.
#include <stdio.h>

#include <memory>
#include <mutex>

#include "SimRunner.h"
#include "morvix/MorvixControl.h"

namespace {

using pelkor_sim::AddChild;
using pelkor_sim::Incoming;
using pelkor_sim::Outgoing;
using pelkor_sim::ptree;
using namespace varen::morvix::api5;

const char kUsage[] =
    "usage: ruvo_sim [--config FILE] [--key=value ...]\n"
    "Settings come from --config, $RUVO_SIM_CONFIG or $MORVIX_DIR/ruvo_sim.conf, then the\n"
    "options. See tools/README.md.\n";

const char kStartedUp[] = "any.ruvo.app.StartedUp";
const char kEnableRequest[] = "ruvo.files.setFilesSyncStatusRequest";
const char kEnableResponse[] = "vrnproduct.files.setFilesSyncStatusResponse";

class RuvoRole : public pelkor_sim::Role {
 public:
  // Settings read: status (default "success"), error_id and error_msg (sent with any other
  // status), start_kestvane (start "kestvane" from the application table when it is not
  // running; default true), startup_broadcast (default true).
  RuvoRole(pelkor_sim::Peer& peer, const pelkor_sim::Settings& settings)
      : peer_(peer),
        status_(settings.Get("status", "success")),
        errorId_(settings.Get("error_id", "NotOperational")),
        errorMsg_(settings.Get("error_msg", "File sync cannot be switched on")),
        startKestvane_(settings.GetBool("start_kestvane", true)),
        startupBroadcast_(settings.GetBool("startup_broadcast", true)) {}

  bool Handles(const std::string& type) const override { return type == kEnableRequest; }

  std::vector<Outgoing> Handle(const Incoming& in) override {
    if (in.source == pelkor_sim::EndPoint::INVALID_ENDPOINT) {
      fprintf(stderr, "Ruvo: %s from an unproven source, not answered\n", in.type.c_str());
      return {};
    }
    const pelkor_sim::ReplyRule rule = peer_.script().Find({in.type, kEnableResponse});
    std::lock_guard<std::mutex> lock(mu_);
    const std::string status = rule.StatusOr(status_);
    ptree body;
    AddChild(&body, "version", "1.0");
    AddChild(&body, "type", kEnableResponse);
    AddChild(&body, "session_id", in.Field("session_id"));
    AddChild(&body, "varen_id", in.Field("varen_id"));
    AddChild(&body, "request-id", in.Field("request-id"));
    AddChild(&body, "status", status);
    if (status != "success" || rule.hasError) {
      ptree error;
      pelkor_sim::AddAttribute(&error, "id", rule.hasError ? rule.errorId : errorId_);
      pelkor_sim::AddAttribute(&error, "msg", rule.hasError ? rule.errorMsg : errorMsg_);
      body.push_back(std::make_pair("error", error));
    }
    Outgoing m = pelkor_sim::Compose(kEnableResponse, "response", body, rule, &in);
    m.to = in.source;
    return {m};
  }

  bool Command(const Json::Value& command, std::vector<Outgoing>* out) override {
    const std::string cmd = command["cmd"].asString();
    if (cmd == "startedup") {
      out->push_back(StartedUp());
      return true;
    }
    if (cmd == "status") {
      std::lock_guard<std::mutex> lock(mu_);
      status_ = pelkor_sim::CommandArg(command, 0, "status", "success");
      errorId_ = pelkor_sim::CommandArg(command, 1, "error_id", errorId_);
      errorMsg_ = pelkor_sim::CommandArg(command, 2, "error_msg", errorMsg_);
      return true;
    }
    return false;
  }

  std::vector<Outgoing> StartUp() override {
    if (startKestvane_) StartKestvane();
    if (!startupBroadcast_) return {};
    return {StartedUp()};
  }

 private:
  Outgoing StartedUp() {
    ptree body;
    AddChild(&body, "version", "1.0");
    AddChild(&body, "type", kStartedUp);
    AddChild(&body, "session_id", pelkor_sim::NewUuid());
    AddChild(&body, "varen_id", "");
    Outgoing m = pelkor_sim::Compose(kStartedUp, "push", body, peer_.script().Find({kStartedUp}),
                                     nullptr);
    m.broadcast = true;
    return m;
  }

  void StartKestvane() {
    MorvixControlErrorCode rc = IMorvixController::SetConfig(IGroupName::XQ, "Ruvo");
    IMorvixController* control = nullptr;
    if (rc == MORVIX_CONTROL_SUCCESS || rc == MORVIX_CONTROL_ALREADY_DONE) {
      rc = IMorvixController::GetInstance(&control);
    }
    if (rc != MORVIX_CONTROL_SUCCESS || control == nullptr) {
      fprintf(stderr, "Ruvo: no application control: %d\n", static_cast<int>(rc));
      return;
    }
    if (!control->IsAppRunning("kestvane") && !control->LaunchApp("kestvane", 0, "")) {
      fprintf(stderr, "Ruvo: kestvane could not be started\n");
    }
    IMorvixController::ReleaseInstance(control);
  }

  pelkor_sim::Peer& peer_;
  std::mutex mu_;
  std::string status_;
  std::string errorId_;
  std::string errorMsg_;
  bool startKestvane_;
  bool startupBroadcast_;
};

}  // namespace

int main(int argc, char** argv) {
  pelkor_sim::Settings settings;
  std::string error;
  if (!pelkor_sim::LoadSettings(argc, argv, "RUVO_SIM_CONFIG", "ruvo_sim.conf",
                                {"verbose", "help"}, &settings, &error)) {
    fprintf(stderr, "ruvo_sim: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (settings.GetBool("help", false)) {
    fputs(kUsage, stdout);
    return 0;
  }
  return pelkor_sim::RunSimulator("Ruvo", settings, [&](pelkor_sim::Peer& peer) {
    std::vector<std::unique_ptr<pelkor_sim::Role>> roles;
    roles.emplace_back(new RuvoRole(peer, settings));
    return roles;
  });
}
