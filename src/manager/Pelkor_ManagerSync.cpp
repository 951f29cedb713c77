// The sync driver: one synchronisation of one open store at a time, on its own thread, or a
// conflict-detecting pass on the caller's thread; stopping a run; the end of a run.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <algorithm>
#include <atomic>
#include <functional>

#include <boost/chrono/duration.hpp>
#include <boost/exception/get_error_info.hpp>

#include "PelkorHelper.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {

// Only the first Fenwo-workflow synchronisation of the process waits for the plug-in.
std::atomic<bool> s_waitedForPlugin{false};

[[noreturn]] void Fail(int status) { throw Pelkor_Exception() << pelkor_error_number(status); }

void CallHost(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    // A host callback that throws must not take the sync thread, and the process, down.
    PELKOR_LOG_ERROR("A host callback threw an exception!");
  }
}

}  // namespace

bool Pelkor_Manager::IsSyncing() {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  return m_syncing;
}

void Pelkor_Manager::SetSyncing(bool syncing) {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  m_syncing = syncing;
}

int Pelkor_Manager::GetSyncDirection() {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  return m_syncDirection;
}

void Pelkor_Manager::GetCompletionLists(std::vector<std::string>& localAdded,
                                        std::vector<std::string>& uploaded,
                                        std::vector<std::string>& localRemoved,
                                        std::vector<std::string>& remoteRemoved) {
  boost::lock_guard<boost::mutex> lock(m_completionMutex);
  localAdded = m_localAdded;
  uploaded = m_uploaded;
  localRemoved = m_localRemoved;
  remoteRemoved = m_remoteRemoved;
}

void Pelkor_Manager::AppendCompletion(std::vector<std::string>& list, const std::string& path) {
  boost::lock_guard<boost::mutex> lock(m_completionMutex);
  list.push_back(path);
}

int Pelkor_Manager::BeginRun(Pelkor_Store* store, int direction, bool detectOnly) {
  bool listed = false;
  bool busy = false;
  {
    // Tested and set under one hold, with the store known to be open: two concurrent starts
    // make one run, and the store cannot be closed between the test and the start. A
    // conflict-detecting pass is not shown to the host as a run (no syncing flag), but it
    // excludes one: a run would share its active store and have its state cleared by the pass.
    boost::lock_guard<boost::mutex> listLock(m_storeListMutex);
    listed = IsListedUnlocked(store);
    if (listed) {
      boost::lock_guard<boost::mutex> syncLock(m_syncMutex);
      busy = m_syncing || m_detecting;
      if (!busy) {
        (detectOnly ? m_detecting : m_syncing) = true;
        m_syncDirection = direction;
      }
    }
    if (listed && !busy) {
      SetActiveStore(store);
    }
  }
  if (!listed) {
    PELKOR_LOG_ERROR("Store handle not found!");
    return Pelkor_Error_InvalidInput;
  }
  if (busy) {
    PELKOR_LOG_ERROR("Last syncing is not finished!");
    return Pelkor_Error_SyncRunning;
  }
  return 0;
}

int Pelkor_Manager::Sync(Pelkor_Store* store, int direction) {
  PELKOR_LOG_INFO("Pelkor_Manager::Sync: start syncing...");
  int status = BeginRun(store, direction, false);
  if (status == Pelkor_Error_SyncRunning) {
    GetCallback().OnError(store, Pelkor_Error_SyncRunning, nullptr, 0);
  }
  if (status != 0) {
    return status;
  }
  ClearCompletionLists();
  ClearWaitlist();

  PELKOR_LOG_INFO("Spawn a sync thread...");
  boost::lock_guard<boost::mutex> threadLock(m_syncThreadMutex);
  std::unique_ptr<boost::thread> thread;
  try {
    thread.reset(new boost::thread(&Pelkor_Manager::SyncImpl, this, store, direction, false));
  } catch (const std::exception& e) {
    // Without a thread nothing would ever end the run: undo the start.
    PELKOR_LOG_ERROR("Failed to start the sync thread: %s", e.what());
    {
      boost::lock_guard<boost::mutex> activeLock(m_activeStoreMutex);
      if (m_activeStore == store) {
        m_activeStore = nullptr;
      }
    }
    SetSyncing(false);
    return Pelkor_Error_Exception;
  }
  if (m_syncThread) {
    // The earlier run has ended or is in its last steps; it is joined later, never here,
    // where this may be that very thread (a host starting a run from its completion callback).
    m_endedSyncThreads.push_back(std::move(m_syncThread));
  }
  const boost::thread::id self = boost::this_thread::get_id();
  m_endedSyncThreads.erase(
      std::remove_if(m_endedSyncThreads.begin(), m_endedSyncThreads.end(),
                     [self](const std::unique_ptr<boost::thread>& t) {
                       return t->get_id() != self &&
                              t->try_join_for(boost::chrono::milliseconds(0));
                     }),
      m_endedSyncThreads.end());
  m_syncThread = std::move(thread);
  m_syncThreadCreated = true;
  return 0;
}

bool Pelkor_Manager::HasConflicts(Pelkor_Store* store, int direction) {
  PELKOR_LOG_INFO("Pelkor_Manager::Sync: detecting conflicts...");
  if (BeginRun(store, direction, true) != 0) {
    return true;
  }
  return SyncImpl(this, store, direction, true);
}

bool Pelkor_Manager::SyncImpl(Pelkor_Manager* manager, Pelkor_Store* store, int direction,
                              bool detectOnly) {
  if (manager == nullptr) {
    PELKOR_LOG_ERROR("Sync manager not found!");
    return true;
  }
  Pelkor_Manager& m = *manager;
  PELKOR_LOG_INFO("SyncImpl +++");
  int status = 0;
  bool failed = false;
  std::vector<std::string> texts;
  m.m_scanWriteFailure = WriteFailure();
  try {
    if (m.m_drumeWorkflow) {
      int s = m.EnsureDrumeSetup();
      if (s < 0) {
        PELKOR_LOG_ERROR("EnsureDrumeSetup() failed , status is %d!", s);
        Fail(s);
      }
      s = m.TryForIdleState();
      if (s < 0) {
        PELKOR_LOG_ERROR("TryForIdleState() failed , status is %d!", s);
        Fail(s);
      }
    } else {
      if (!m.IsKestvaneRunning() && !s_waitedForPlugin.exchange(true)) {
        m.WaitForKestvaneOnline();
      }
      if (!m.IsKestvaneRunning()) {
        PELKOR_LOG_WARNING("Kestvane is offline, do nothing!");
        Fail(Pelkor_Error_ServiceOffline);
      }
      if (!m.IsSyncOn()) {
        PELKOR_LOG_WARNING("Sync is off in kestvane, do nothing!");
        Fail(Pelkor_Error_FileSyncOff);
      }
      if (!m.IsVarenIdMatched()) {
        PELKOR_LOG_WARNING("Varen Id of Kestvane doesn't match my Varen Id!");
        Fail(Pelkor_Error_AccountMismatch);
      }
    }

    status = m.UpdateRemoteFileByFileSystem();
    if (status < 0) {
      PELKOR_LOG_ERROR("UpdateRemoteFileByFileSystem() failed, status is %d!", status);
    }

    bool conflict = false;
    const char* const function = __FUNCTION__;
    auto runLeg = [&](bool toLocal) {
      if (conflict) {
        return;
      }
      status = toLocal ? m.SyncToLocal(store, detectOnly) : m.SyncToRemote(store, detectOnly);
      if (status >= 0) {
        return;
      }
      if (detectOnly && status == Pelkor_Error_Conflict) {
        PELKOR_LOG_INFO_IN(function, "Current sync would have conflicts");
        conflict = true;
        return;
      }
      if (toLocal) {
        PELKOR_LOG_ERROR_IN(function, "SyncToLocal() failed, status is %d!", status);
      } else {
        PELKOR_LOG_ERROR_IN(function, "SyncToRemote() failed, status is %d!", status);
      }
      Fail(status);
    };
    const bool localFirst = direction == Pelkor_SyncDirection_ToLocal ||
                            direction == Pelkor_SyncDirection_ToLocalThenRemote;
    if (localFirst) {
      runLeg(true);
    }
    if (direction == Pelkor_SyncDirection_ToRemote ||
        direction == Pelkor_SyncDirection_ToRemoteThenLocal ||
        direction == Pelkor_SyncDirection_ToLocalThenRemote) {
      runLeg(false);
    }
    if (direction == Pelkor_SyncDirection_ToRemoteThenLocal) {
      runLeg(true);
    }

    // Records of the scan that could not be written leave the store out of step: the run
    // fails with the first such status and names the files.
    if (m.m_scanWriteFailure.status != 0 && !conflict) {
      PELKOR_LOG_ERROR("The scan could not record %d files, status is %d!",
                       static_cast<int>(m.m_scanWriteFailure.paths.size()),
                       m.m_scanWriteFailure.status);
      throw Pelkor_Exception() << pelkor_error_number(m.m_scanWriteFailure.status)
                               << pelkor_error_file_path(m.m_scanWriteFailure.paths);
    }
    if (detectOnly) {
      // The pass ran no sync: nothing of it may stay behind for a later stop to report.
      RunLists unused;
      m.ReleaseRun(store, true, unused);
      return conflict;
    }
    PELKOR_LOG_INFO("Sync task compeleted.");
    // A run whose only step, the scan, failed has not brought the store up to date.
    if (status >= 0) {
      m.SetRemoteChangedFlag(store, false);
    }
  } catch (const boost::thread_interrupted&) {
    PELKOR_LOG_WARNING("Sync thread was cancelled!");
    int code = 0;
    m.GetPendingError(texts, code);
    status = code != 0 ? code : Pelkor_Error_SyncCancelled;
    failed = true;
  } catch (const Pelkor_Exception& e) {
    PELKOR_LOG_ERROR("Got sync exception!");
    if (const int* code = boost::get_error_info<pelkor_error_number>(e)) {
      status = *code;
    } else {
      PELKOR_LOG_ERROR("Cannot get error code!");
    }
    // A failure must never end as a success: without a code of its own it is -16.
    if (status >= 0) {
      status = Pelkor_Error_Exception;
    }
    if (const std::vector<std::string>* paths = boost::get_error_info<pelkor_error_file_path>(e)) {
      texts = *paths;
    }
    // The scan's failed records came first: theirs is the run's status, and their files lead.
    const WriteFailure& scan = m.m_scanWriteFailure;
    if (scan.status != 0 && texts != scan.paths) {
      status = scan.status;
      std::vector<std::string> all = scan.paths;
      for (const std::string& path : texts) {
        if (scan.named.count(path) == 0) all.push_back(path);
      }
      texts.swap(all);
    }
    PELKOR_LOG_ERROR("Call PP error handler...");
    failed = true;
  } catch (const std::exception& e) {
    PELKOR_LOG_ERROR("Unknown exception in sync thread: %s", e.what());
    status = Pelkor_Error_Exception;
    failed = true;
  } catch (...) {
    PELKOR_LOG_ERROR("Unknown exception in sync thread: %s", "not a standard exception");
    status = Pelkor_Error_Exception;
    failed = true;
  }
  // From here on nothing interrupts the end of the run, and no callback's exception leaves it.
  boost::this_thread::disable_interruption noInterruption;
  m.FinishRun(store, detectOnly, status, failed, texts);
  return true;
}


void Pelkor_Manager::ReleaseRun(Pelkor_Store* store, bool detectOnly, RunLists& lists) {
  // Everything of this run is taken or emptied before its flag clears: a run the host starts
  // next must not lose its waitlist, lists or active store to this one.
  if (!detectOnly) {
    ClearWaitlist();
  }
  {
    boost::lock_guard<boost::mutex> lock(m_completionMutex);
    lists.localAdded.swap(m_localAdded);
    lists.uploaded.swap(m_uploaded);
    lists.localRemoved.swap(m_localRemoved);
    lists.remoteRemoved.swap(m_remoteRemoved);
  }
  {
    boost::lock_guard<boost::mutex> lock(m_activeStoreMutex);
    if (m_activeStore == store) {
      m_activeStore = nullptr;
    }
  }
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  (detectOnly ? m_detecting : m_syncing) = false;
}

void Pelkor_Manager::FinishRun(Pelkor_Store* store, bool detectOnly, int status, bool failed,
                               const std::vector<std::string>& texts) {
  boost::this_thread::disable_interruption noInterruption;
  PELKOR_LOG_INFO("Release sync thread handle...");
  RunLists lists;
  // Released before any callback: a host told that the run ended can start the next one at
  // once, from the callback or from any thread, and is not refused as still syncing.
  ReleaseRun(store, detectOnly, lists);
  Pelkor_Callback callback = GetCallback();
  if (failed) {
    CallHost([&] { callback.OnError(store, status, texts); });
  } else if (status < 0) {
    // The host hears of every run's end: a failed run without a report of its own gets one.
    PELKOR_LOG_ERROR("Call PP error handler...");
    CallHost([&] { callback.OnError(store, status, nullptr, 0); });
  }
  if (status >= 0 || status == Pelkor_Error_SomeItemsFailed) {
    PELKOR_LOG_INFO("Call PP completion handler...");
    CallHost([&] {
      callback.OnCompletion(store, std::move(lists.localAdded), std::move(lists.localRemoved),
                            std::move(lists.uploaded), std::move(lists.remoteRemoved));
    });
  }
}


int Pelkor_Manager::StopSync() {
  PELKOR_LOG_INFO("Enter StopSync +++");
  Pelkor_Store* active = GetActiveStore();
  if (active == nullptr) {
    // No run is in progress, but one may still be in its last steps (its callbacks run after
    // it let go of the store): a caller about to release the manager must not outlive it.
    JoinEndedSyncThreads();
    PELKOR_LOG_WARNING("There is no store being sync, just return!");
    return 0;
  }
  std::unique_ptr<boost::thread> victim;
  std::vector<std::unique_ptr<boost::thread>> ended;
  {
    boost::unique_lock<boost::mutex> threadLock(m_syncThreadMutex);
    if (!IsSyncing() && !m_syncThreadCreated) {
      std::vector<std::string> localAdded, uploaded, localRemoved, remoteRemoved;
      GetCompletionLists(localAdded, uploaded, localRemoved, remoteRemoved);
      if (!localAdded.empty() || !localRemoved.empty()) {
        threadLock.unlock();
        PELKOR_LOG_INFO("Call PP completion handler...");
        m_callback.OnCompletion(active, localAdded, localRemoved, uploaded, remoteRemoved);
        return 0;
      }
    }
    if (!m_syncThread) {
      PELKOR_LOG_WARNING("Sync thread does not exist, just return!");
      return 0;
    }
    const boost::thread::id self = boost::this_thread::get_id();
    if (m_syncThread->get_id() == self) {
      // Called by the run itself (a host callback on the sync thread): it cannot wait for its
      // own end; it stops at its next interruption point.
      PELKOR_LOG_INFO("Terminate the sync thread...");
      m_syncThread->interrupt();
      return 0;
    }
    victim = std::move(m_syncThread);
    ended = TakeEndedSyncThreadsUnlocked();
  }
  // The run clears its syncing flag itself as it ends; clearing it here would let a new run
  // start while this one still empties its lists.
  PELKOR_LOG_INFO("Terminate the sync thread...");
  // Waited for even when the caller's thread is being interrupted (see StopTimer).
  boost::this_thread::disable_interruption noInterruption;
  victim->interrupt();
  victim->join();
  for (std::unique_ptr<boost::thread>& thread : ended) {
    thread->join();
  }
  return 0;
}

std::vector<std::unique_ptr<boost::thread>> Pelkor_Manager::TakeEndedSyncThreadsUnlocked() {
  const boost::thread::id self = boost::this_thread::get_id();
  std::vector<std::unique_ptr<boost::thread>> taken;
  for (auto it = m_endedSyncThreads.begin(); it != m_endedSyncThreads.end();) {
    if ((*it)->get_id() == self) {
      ++it;
    } else {
      taken.push_back(std::move(*it));
      it = m_endedSyncThreads.erase(it);
    }
  }
  return taken;
}

void Pelkor_Manager::JoinEndedSyncThreads() {
  std::vector<std::unique_ptr<boost::thread>> ended;
  {
    boost::lock_guard<boost::mutex> threadLock(m_syncThreadMutex);
    ended = TakeEndedSyncThreadsUnlocked();
    // Without the syncing flag, held here, the latest thread's run is over: no new run can
    // install its thread meanwhile.
    if (m_syncThread && m_syncThread->get_id() != boost::this_thread::get_id() && !IsSyncing()) {
      ended.push_back(std::move(m_syncThread));
    }
  }
  boost::this_thread::disable_interruption noInterruption;
  for (std::unique_ptr<boost::thread>& thread : ended) {
    thread->join();
  }
}

int Pelkor_Manager::StopSyncingStore(Pelkor_Store* store) {
  PELKOR_LOG_INFO("Enter +++");
  if (store == nullptr) {
    PELKOR_LOG_ERROR("Null input parameter!");
    return Pelkor_Error_InvalidInput;
  }
  if (store == GetActiveStore()) {
    return StopSync();
  }
  PELKOR_LOG_INFO("Input storeHandle is not the active one!");
  return 0;
}

std::string Pelkor_Manager::GetPluginVarenId() {
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  return m_pluginVarenId;
}

bool Pelkor_Manager::IsSafeFileRecord(const Pelkor_SyncFile& record) {
  if (PelkorHelper::IsSafeComponent(record.AppId) &&
      PelkorHelper::IsSafeComponent(record.AppVersion) &&
      PelkorHelper::IsSafeComponent(record.StoreName) &&
      PelkorHelper::IsSafeComponent(record.CollectionName) &&
      PelkorHelper::IsSafeRelativePath(record.RelativePath)) {
    return true;
  }
  PELKOR_LOG_ERROR("Refused file of collection \"%s\" with relative path \"%s\"!",
                   record.CollectionName.c_str(), record.RelativePath.c_str());
  return false;
}

int Pelkor_Manager::GetCheckedRemotePath(const Pelkor_SyncFile& record, std::string& cloudPath) {
  cloudPath.clear();
  if (!IsSafeFileRecord(record)) {
    return Pelkor_Error_InvalidInput;
  }
  std::string path = GetRemotePathForFile(record);
  if (path.empty()) {
    return Pelkor_Error_PathUnknown;
  }
  std::string cloudFolder = GetCloudFolderPath();
  if (!PelkorHelper::IsUnderRoot(cloudFolder, path)) {
    PELKOR_LOG_ERROR("Refused path \"%s\": it is not in the cloud folder \"%s\"!", path.c_str(),
                     cloudFolder.c_str());
    return Pelkor_Error_InvalidInput;
  }
  cloudPath = path;
  return 0;
}

}  // namespace varen_pelkor
