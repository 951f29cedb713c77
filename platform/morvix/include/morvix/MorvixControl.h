// Starting and probing the suite's other applications.
//
// Applications are named in the table "apps.conf" of the rendezvous folder ($MORVIX_DIR, else
// /tmp/morvix-<uid>), one line each: name<TAB>application id<TAB>/absolute/path/to/executable.
// Blank lines and lines starting with '#' are skipped. The table is read on every call.
#pragma once

#include <stddef.h>

#if defined(__GNUC__)
#define MORVIX_CONTROL_API __attribute__((visibility("default")))
#else
#define MORVIX_CONTROL_API
#endif

namespace varen {
namespace morvix {
namespace api5 {

enum MorvixControlErrorCode {
  MORVIX_CONTROL_SUCCESS = 0,
  // The same configuration was already in place.
  MORVIX_CONTROL_ALREADY_DONE = 1,
  MORVIX_CONTROL_NOT_CONFIGURED = 2,
  MORVIX_CONTROL_INVALID_ARGUMENT = 3,
  MORVIX_CONTROL_CONFIG_MISMATCH = 5,
  // The rendezvous folder was refused.
  MORVIX_CONTROL_TRANSPORT_ERROR = 6,
  MORVIX_CONTROL_INSTANCE_RELEASED = 7
};

class MORVIX_CONTROL_API IGroupName {
 public:
  static constexpr const char XQ[] = "XQ";
};

class MORVIX_CONTROL_API IMorvixController {
 public:
  // GetConfig: SUCCESS (each non-null pointer set to a text valid for the life of the
  // process) or NOT_CONFIGURED. SetConfig: SUCCESS, ALREADY_DONE for the same values,
  // CONFIG_MISMATCH for others once configured, INVALID_ARGUMENT for empty texts.
  static MorvixControlErrorCode GetConfig(const char** groupName, const char** appId);
  static MorvixControlErrorCode SetConfig(const char* groupName, const char* appId);
  // NOT_CONFIGURED before SetConfig; TRANSPORT_ERROR when the rendezvous folder is refused.
  static MorvixControlErrorCode GetInstance(IMorvixController** instance);
  // The instance's memory stays valid; every later call through it answers false.
  static MorvixControlErrorCode ReleaseInstance(IMorvixController* instance);

  // Starts the named application: its arguments split on blanks (no shell), the environment
  // inherited, standard input from /dev/null. launchFlags is reserved and must be 0. True when
  // the process was started; the child is reaped when it ends.
  virtual bool LaunchApp(const char* appName, unsigned int launchFlags,
                         const char* launchArgs) = 0;
  // True while a live process is reachable under the application's id.
  virtual bool IsAppRunning(const char* appName) = 0;
  // The executable's path in Windows form ("/" written "\"), so the part before the last "\"
  // is the application's folder. False for an unknown name or a buffer that is too small
  // (4096 bytes always suffice).
  virtual bool GetAppPath(const char* appName, char* path, size_t pathSize) = 0;

 protected:
  IMorvixController();
  virtual ~IMorvixController();

 private:
  IMorvixController(const IMorvixController&) = delete;
  IMorvixController& operator=(const IMorvixController&) = delete;
};

}  // namespace api5
}  // namespace morvix
}  // namespace varen
