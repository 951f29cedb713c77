// The manager's set of auxiliary handler threads: sync-engine messages whose handling sends
// and waits run on threads of their own, never on the messaging library's thread.
#pragma once

#include "Pelkor_Error.h"

namespace varen_pelkor {

class Pelkor_Manager;
class Pelkor_Message;

// The kind of handler an auxiliary thread runs.
typedef int Pelkor_FunctionPtrType;

class Pelkor_Utility_Thread {
 public:
  Pelkor_Utility_Thread();
  ~Pelkor_Utility_Thread();
  Pelkor_Utility_Thread(const Pelkor_Utility_Thread&) = delete;
  Pelkor_Utility_Thread& operator=(const Pelkor_Utility_Thread&) = delete;

  // Starts a thread running the handler of the kind on its own copy of the message.
  Pelkor_Error RunHandlerInNewThread(Pelkor_FunctionPtrType kind, Pelkor_Manager* manager,
                                     const Pelkor_Message& message);
};

}  // namespace varen_pelkor
