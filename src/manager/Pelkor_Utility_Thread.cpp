#define PELKOR_LOG_SOURCE "Pelkor_Utility_Thread.cpp"

#include "Pelkor_Utility_Thread.h"

#include <exception>
#include <vector>

#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {

// The thread's function object: owns its copy of the message for the thread's whole life.
struct AuxHandler {
  int kind;
  Pelkor_Manager* manager;
  Pelkor_Message message;

  void operator()() const {
    // Nothing may leave a thread function: an interruption (the manager going) ends the
    // handler quietly, anything else is logged.
    try {
      Pelkor_Utility_Thread::Execute(kind, manager, message);
    } catch (const boost::thread_interrupted&) {
      PELKOR_LOG_INFO("Auxiliary message handler thread interrupted.");
    } catch (...) {
      PELKOR_LOG_ERROR("Exception in auxiliary message handler thread: %s", "unknown exception");
    }
  }
};

}  // namespace

Pelkor_Utility_Thread::~Pelkor_Utility_Thread() {
  // The joins must not be cut short by an interruption of the destroying thread itself.
  boost::this_thread::disable_interruption noInterruption;
  std::list<std::shared_ptr<boost::thread>> threads;
  {
    // Taken out of the list, so a start racing with the destruction is refused, not lost.
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_closing = true;
    threads.swap(m_threads);
  }
  const boost::thread::id self = boost::this_thread::get_id();
  for (const std::shared_ptr<boost::thread>& thread : threads) {
    if (thread->get_id() != self) {
      thread->interrupt();
    }
  }
  for (const std::shared_ptr<boost::thread>& thread : threads) {
    try {
      if (thread->get_id() == self) {
        // A handler that ends up destroying its own set cannot wait for itself.
        thread->detach();
      } else if (thread->joinable()) {
        thread->join();
      }
    } catch (const std::exception& e) {
      PELKOR_LOG_ERROR("Joining an auxiliary message handler thread failed: %s", e.what());
    }
  }
}

Pelkor_Error Pelkor_Utility_Thread::RunHandlerInNewThread(int kind, Pelkor_Manager* manager,
                                                          const Pelkor_Message& message) {
  try {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_closing) {
      PELKOR_LOG_ERROR("Exception creating auxiliary message handler thread: %s",
                       "the thread set is being destroyed");
      return Pelkor_Error_AuxThreadFailed;
    }
    std::shared_ptr<boost::thread> thread =
        std::make_shared<boost::thread>(AuxHandler{kind, manager, message});
    pushThread(thread);
    return Pelkor_Error_Success;
  } catch (const std::exception& e) {
    PELKOR_LOG_ERROR("Exception creating auxiliary message handler thread: %s", e.what());
    return Pelkor_Error_AuxThreadFailed;
  }
}

Pelkor_Error Pelkor_Utility_Thread::Execute(int kind, Pelkor_Manager* manager,
                                            const Pelkor_Message& message) {
  try {
    switch (kind) {
      case Pelkor_FunctionPtr_CanUpdateAuth:
        PELKOR_LOG_INFO("Running HandleCanUpdateAuthResponse in new thread !!");
        manager->HandleCanUpdateAuthResponse(message);
        break;
      case Pelkor_FunctionPtr_AuthFailed:
        PELKOR_LOG_INFO("Running HandleAuthFailedBroadcastMsg in new thread !!");
        manager->HandleAuthFailedBroadcastMsg(message);
        break;
      case Pelkor_FunctionPtr_KevoStartedUp:
        PELKOR_LOG_INFO("Running HandleKevoStartedUpMsg in new thread !!");
        manager->HandleKevoStartedUpMsg();
        break;
      case Pelkor_FunctionPtr_JobStatus:
        PELKOR_LOG_INFO("Running HandleJobStatusMsg in new thread !!");
        manager->HandleJobStatusMsg(message);
        break;
      default:
        PELKOR_LOG_ERROR("Not a valid Function Ptr:");
        return Pelkor_Error_AuxThreadFailed;
    }
  } catch (const std::exception& e) {
    PELKOR_LOG_ERROR("Exception in auxiliary message handler thread: %s", e.what());
    return Pelkor_Error_AuxThreadFailed;
  }
  return Pelkor_Error_Success;
}

void Pelkor_Utility_Thread::pushThread(const std::shared_ptr<boost::thread>& thread) {
  if (FreeCompletedReceiveThreadsUnlocked() < 0) {
    PELKOR_LOG_ERROR("FreeCompletedReceiveThreads() failed !");
  }
  m_threads.push_back(thread);
}

Pelkor_Error Pelkor_Utility_Thread::FreeCompletedReceiveThreads() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return FreeCompletedReceiveThreadsUnlocked();
}

Pelkor_Error Pelkor_Utility_Thread::FreeCompletedReceiveThreadsUnlocked() {
  const boost::thread::id self = boost::this_thread::get_id();
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    boost::thread& thread = **it;
    // A thread never waits for itself; a finished one is joined at once (zero wait).
    if (thread.get_id() != self && thread.try_join_for(boost::chrono::milliseconds(0))) {
      it = m_threads.erase(it);
    } else {
      ++it;
    }
  }
  return Pelkor_Error_Success;
}

size_t Pelkor_Utility_Thread::ThreadCount() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return m_threads.size();
}

}  // namespace varen_pelkor
