// The auxiliary-thread set: runs the handlers of sync-engine messages that themselves send
// requests and wait for answers. Those answers arrive on the messaging library's receive thread,
// so such a handler must never run there.
#pragma once

#include <list>
#include <memory>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "Pelkor_Error.h"
#include "PelkorMessage.h"

namespace varen_pelkor {

class Pelkor_Manager;

// Which handler a thread runs.
enum Pelkor_FunctionPtrType {
  Pelkor_FunctionPtr_CanUpdateAuth = 0,   // HandleCanUpdateAuthResponse
  Pelkor_FunctionPtr_AuthFailed = 1,      // HandleAuthFailedBroadcastMsg
  Pelkor_FunctionPtr_KevoStartedUp = 2,   // HandleKevoStartedUpMsg
  Pelkor_FunctionPtr_JobStatus = 3,       // HandleJobStatusMsg
};

// One per manager. Each handed-over message gets a thread of its own working on its own copy
// of the message. Finished threads are dropped whenever a new one starts; the destructor
// interrupts and joins the rest, so it must run before the components the handlers use go.
class Pelkor_Utility_Thread {
 public:
  Pelkor_Utility_Thread() = default;
  ~Pelkor_Utility_Thread();
  Pelkor_Utility_Thread(const Pelkor_Utility_Thread&) = delete;
  Pelkor_Utility_Thread& operator=(const Pelkor_Utility_Thread&) = delete;

  // 0, or -601 when the thread could not be started (or the set is being destroyed); the
  // message is then dropped.
  Pelkor_Error RunHandlerInNewThread(int kind, Pelkor_Manager* manager,
                                     const Pelkor_Message& message);
  // The thread's body: 0, or -601 for an unknown kind or a handler's exception.
  static Pelkor_Error Execute(int kind, Pelkor_Manager* manager, const Pelkor_Message& message);
  // Drops the threads that have finished. Always 0.
  Pelkor_Error FreeCompletedReceiveThreads();

  // Threads started and not yet found finished (tests and diagnostics).
  size_t ThreadCount();

 private:
  // The set's lock held.
  void pushThread(const std::shared_ptr<boost::thread>& thread);
  Pelkor_Error FreeCompletedReceiveThreadsUnlocked();

  std::list<std::shared_ptr<boost::thread>> m_threads;
  boost::mutex m_mutex;
  bool m_closing = false;
};

}  // namespace varen_pelkor
