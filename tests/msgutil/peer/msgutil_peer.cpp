// A stand-in for a suite application that the launching tests start through the controller.
//
//   msgutil_peer --app=ID [--version=V] [--delay-ms=N] [--exit]
//
// It appends its pid to the file named by $MSGUTIL_PEER_SPAWNS (so a test sees every start
// and can end what it started), then, unless --exit, waits N ms and registers as ID. It runs
// until SIGTERM, until the process that started it is gone, or for at most a minute.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "morvix/MorvixMessage5.h"

using namespace varen::morvix::api5;

namespace {

std::atomic<bool> g_stop{false};

void OnTerm(int) { g_stop = true; }

std::string Option(int argc, char** argv, const char* name, const char* fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return fallback;
}

bool Flag(int argc, char** argv, const char* name) {
  const std::string flag = std::string("--") + name;
  for (int i = 1; i < argc; ++i) {
    if (flag == argv[i]) return true;
  }
  return false;
}

// A listener is needed for the node to count as listening; messages are not answered.
class Quiet : public IMorvixMessageListener {
 public:
  void Receive(const MorvixMessage&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGTERM, OnTerm);
  const pid_t parent = getppid();
  if (const char* spawns = getenv("MSGUTIL_PEER_SPAWNS")) {
    if (FILE* f = fopen(spawns, "a")) {
      fprintf(f, "%d\n", static_cast<int>(getpid()));
      fclose(f);
    }
  }
  if (Flag(argc, argv, "exit")) return 0;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto alive = [&] {
    return !g_stop && getppid() == parent && std::chrono::steady_clock::now() < deadline;
  };
  const auto start = std::chrono::steady_clock::now();
  const int delayMs = atoi(Option(argc, argv, "delay-ms", "0").c_str());
  while (alive() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(delayMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!alive()) return 0;

  const std::string app = Option(argc, argv, "app", "PEER");
  const std::string version = Option(argc, argv, "version", "1.0");
  if (IMorvixMessageDispatcher::SetConfig(app.c_str(), version.c_str()) > 1) return 2;
  IMorvixMessageDispatcher* d = nullptr;
  if (IMorvixMessageDispatcher::GetInstance(&d) != MORVIX_MESSAGE_SUCCESS) return 3;
  Quiet quiet;
  d->AddListener(&quiet);
  d->StartListening(&quiet);
  while (alive()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  d->StopListening(&quiet);
  d->RemoveListener(&quiet);
  IMorvixMessageDispatcher::ReleaseInstance(d);
  return 0;
}
