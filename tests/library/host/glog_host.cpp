// A C++ host that uses glog itself and the library through its exported functions.
//   glog_host before|after <host log folder> <preferences folder>
// "before" sets glog up before it connects, "after" between connect and its first own line.
// Each phase writes one information and one error line of the host's own; the test reads where
// they went. Exit 0 when connect and disconnect succeeded.
#include <stdio.h>
#include <string.h>

#include <string>

#include <glog/logging.h>

#include "pelkor/Pelkor.h"

#if defined(__SANITIZE_THREAD__)
// glibc serialises its time-zone state (localtime_r, which glog calls for every line) with an
// internal lock that the thread sanitizer cannot see: the host's glog and the library's own
// copy calling it at once look like a race to it, and are none.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
#endif

namespace {

void SetUpGlog(const char* program, const char* logFolder) {
  FLAGS_log_dir = logFolder;
  FLAGS_logbufsecs = 0;
  google::InitGoogleLogging(program);
}

void HostLines(const char* phase) {
  LOG(INFO) << "host info " << phase;
  LOG(ERROR) << "host error " << phase;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "before") != 0 && strcmp(argv[1], "after") != 0)) {
    fprintf(stderr, "usage: glog_host before|after <host log folder> <preferences folder>\n");
    return 2;
  }
  const bool glogFirst = strcmp(argv[1], "before") == 0;
  if (glogFirst) {
    SetUpGlog(argv[0], argv[2]);
    HostLines("before connect");
  }

  Pelkor_CallbackTable callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  int reserved = 0;
  Pelkor_ManagerHandle manager = nullptr;
  const int connected = Pelkor_Connect("GLGH", "2.0", "Ann@Example.com", argv[3], &reserved,
                                       &callbacks, &manager, false);
  if (connected < 0) {
    fprintf(stderr, "connect failed: %d\n", connected);
    return 1;
  }
  if (!glogFirst) {
    SetUpGlog(argv[0], argv[2]);
  }
  HostLines("while connected");

  const int disconnected = Pelkor_Disconnect(manager);
  if (disconnected != 0) {
    fprintf(stderr, "disconnect failed: %d\n", disconnected);
    return 1;
  }
  HostLines("after disconnect");
  google::ShutdownGoogleLogging();
  return 0;
}
