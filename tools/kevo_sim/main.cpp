// kevo_sim: the desktop file-sync service as the library sees it, for tests and for trying
// the library by hand. It registers as "KEVO" and plays the sync engine, the plug-in or both.
#include <stdio.h>

#include <memory>

#include "KevoEngine.h"
#include "KevoPlugin.h"
#include "SimRunner.h"

namespace {

const char kUsage[] =
    "usage: kevo_sim [--engine] [--plugin] [--config FILE] [--key=value ...]\n"
    "Settings come from --config, $KEVO_SIM_CONFIG or $MORVIX_DIR/kevo_sim.conf, then the\n"
    "options. Roles: --engine, --plugin, or roles=engine,plugin (both when none is named).\n"
    "See tools/README.md for the settings, the script and the commands.\n";

}  // namespace

// Returns 2 for settings or roles it cannot use, 0 after printing the help, and otherwise whatever
// the simulator run returns.
int main(int argc, char** argv) {
  pelkor_sim::Settings settings;
  std::string error;
  if (!pelkor_sim::LoadSettings(argc, argv, "KEVO_SIM_CONFIG", "kevo_sim.conf",
                                {"engine", "plugin", "verbose", "help"}, &settings, &error)) {
    fprintf(stderr, "kevo_sim: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (settings.GetBool("help", false)) {
    fputs(kUsage, stdout);
    return 0;
  }
  bool engine = settings.GetBool("engine", false);
  bool plugin = settings.GetBool("plugin", false);
  // The roles list counts only when neither option is set: --engine together with roles=plugin
  // runs the engine alone.
  if (!engine && !plugin) {
    const std::vector<std::string> roles = settings.GetList("roles");
    for (const std::string& r : roles) {
      if (r == "engine") engine = true;
      else if (r == "plugin") plugin = true;
      else {
        // An unknown name stops the program before the simulator starts, even when other names in
        // the list are good.
        fprintf(stderr, "kevo_sim: unknown role %s\n", r.c_str());
        return 2;
      }
    }
    if (roles.empty()) engine = plugin = true;
  }
  // Roles need the peer, so they are built in this callback once it exists. It borrows the
  // settings and both flags by reference from main, which stays on the stack during the run.
  return pelkor_sim::RunSimulator("KEVO", settings, [&](pelkor_sim::Peer& peer) {
    std::vector<std::unique_ptr<pelkor_sim::Role>> roles;
    if (engine) roles.emplace_back(new kevo_sim::KevoEngine(peer, settings));
    if (plugin) roles.emplace_back(new kevo_sim::KevoPlugin(peer, settings));
    return roles;
  });
}
