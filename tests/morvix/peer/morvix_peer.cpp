// A small second process for the messaging tests. It takes a dispatcher instance under the
// given application id, answers every suite message by sending it back to its source (same
// type and payload), and runs until SIGTERM.
//
//   morvix_peer [--app=ID] [--version=V] [--report=FILE] [--ready=FILE] [others ignored]
//
// --ready creates FILE once the listener listens: messages sent before that are not received.
// --report writes, one per line: every argument as received, the target of standard input,
// and $MORVIX_TEST_MARK, so tests can check how it was launched.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "morvix/MorvixMessage5.h"

using namespace varen::morvix::api5;

namespace {

std::atomic<bool> g_stop{false};

void OnTerm(int) { g_stop = true; }

std::string TypeOf(const MorvixMessage& m) {
  std::string s(m.GetTypeSize(), '\0');
  m.GetType(&s[0], s.size());
  s.resize(strlen(s.c_str()));
  return s;
}

std::string PayloadOf(const SuiteMessage& m) {
  std::string s(m.GetPayloadSize(), '\0');
  m.GetPayload(&s[0], s.size());
  s.resize(m.GetPayloadSize() - 1);
  return s;
}

class Echo : public IMorvixMessageListener {
 public:
  explicit Echo(IMorvixMessageDispatcher* d) : d_(d) {}
  void Receive(const MorvixMessage& message) override {
    const SuiteMessage* in = dynamic_cast<const SuiteMessage*>(&message);
    if (in == nullptr || in->GetSource() == EndPoint::INVALID_ENDPOINT) return;
    SuiteMessage out(TypeOf(*in).c_str());
    out.SetPayload(PayloadOf(*in).c_str());
    out.SetSource(d_->GetOwnEndPoint());
    out.SetDestination(in->GetSource());
    if (d_->Send(out) != MORVIX_MESSAGE_SUCCESS) fprintf(stderr, "morvix_peer: echo failed\n");
  }

 private:
  IMorvixMessageDispatcher* d_;
};

std::string Option(int argc, char** argv, const char* name, const char* fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return fallback;
}

void WriteReport(const std::string& path, int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  char target[512] = {0};
  ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
  text += std::string("stdin=") + (n > 0 ? target : "?") + "\n";
  const char* mark = getenv("MORVIX_TEST_MARK");
  text += std::string("mark=") + (mark ? mark : "") + "\n";
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  fputs(text.c_str(), f);
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGTERM, OnTerm);
  const char* envApp = getenv("MORVIX_PEER_APP");
  std::string app = Option(argc, argv, "app", envApp ? envApp : "PEER");
  std::string version = Option(argc, argv, "version", "1.0");
  std::string report = Option(argc, argv, "report", "");
  if (!report.empty()) WriteReport(report, argc, argv);

  if (IMorvixMessageDispatcher::SetConfig(app.c_str(), version.c_str()) > 1) return 2;
  IMorvixMessageDispatcher* d = nullptr;
  if (IMorvixMessageDispatcher::GetInstance(&d) != MORVIX_MESSAGE_SUCCESS) return 3;
  Echo echo(d);
  d->AddListener(&echo);
  d->StartListening(&echo);
  std::string ready = Option(argc, argv, "ready", "");
  if (!ready.empty()) {
    FILE* f = fopen(ready.c_str(), "w");
    if (f != nullptr) fclose(f);
  }
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  d->StopListening(&echo);
  d->RemoveListener(&echo);
  IMorvixMessageDispatcher::ReleaseInstance(d);
  return 0;
}
