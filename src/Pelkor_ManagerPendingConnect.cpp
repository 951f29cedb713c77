// Members of the synchronisation and the sync-engine job that connecting and the receive path
// call, until their own parts are in: each fails as it would with no peer reachable; plain
// flag accessors do what they will do.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include "PelkorMessage.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "Pelkor_Utility_Thread.h"

namespace varen_pelkor {

// ---- synchronisation ----------------------------------------------------------------------

int Pelkor_Manager::Sync(Pelkor_Store* store, int direction) {
  (void)store;
  (void)direction;
  PELKOR_LOG_ERROR("Synchronisation is not available!");
  return Pelkor_Error_Exception;
}

bool Pelkor_Manager::HasConflicts(Pelkor_Store* store, int direction) {
  (void)store;
  (void)direction;
  PELKOR_LOG_ERROR("Synchronisation is not available!");
  // Reports a conflict for every store, null included, so a caller cannot take the answer as leave
  // to overwrite files.
  return true;
}

// Succeeds with 0 when nothing is running, so it may be called without asking first. During a
// synchronisation it returns an error and leaves m_syncing set; OnPluginOffline passes that error
// on to its own caller.
int Pelkor_Manager::StopSync() {
  if (IsSyncing()) {
    PELKOR_LOG_ERROR("Synchronisation cannot be stopped!");
    return Pelkor_Error_Exception;
  }
  return 0;
}

int Pelkor_Manager::StopSyncingStore(Pelkor_Store* store) {
  if (store == nullptr) {
    return Pelkor_Error_InvalidInput;
  }
  // The store serves only for the null check. The request then applies to the synchronisation as a
  // whole, with the same results as StopSync.
  return StopSync();
}

bool Pelkor_Manager::IsSyncing() {
  // m_syncMutex also guards the account ids, and it is not recursive. Calling this, or StopSync,
  // which relies on it, while holding that mutex would deadlock.
  boost::lock_guard<boost::mutex> lock(m_syncMutex);
  return m_syncing;
}

// Like the other file-event handlers below, it logs the record's relative path and returns an
// error, so the event is not reported as handled. No file or stored state is touched.
int Pelkor_Manager::OnPPAddFileCompleted(const Pelkor_SyncFile& record) {
  PELKOR_LOG_ERROR("File event for \"%s\" not handled!", record.RelativePath.c_str());
  return Pelkor_Error_Exception;
}

int Pelkor_Manager::OnPPDeleteFileCompleted(const Pelkor_SyncFile& record) {
  PELKOR_LOG_ERROR("File event for \"%s\" not handled!", record.RelativePath.c_str());
  return Pelkor_Error_Exception;
}

int Pelkor_Manager::OnPluginAddFile(const Pelkor_SyncFile& record) {
  PELKOR_LOG_ERROR("File event for \"%s\" not handled!", record.RelativePath.c_str());
  return Pelkor_Error_Exception;
}

int Pelkor_Manager::OnPluginDeleteFile(const Pelkor_SyncFile& record) {
  PELKOR_LOG_ERROR("File event for \"%s\" not handled!", record.RelativePath.c_str());
  return Pelkor_Error_Exception;
}

// Only the overwritten file's path reaches the log; the move target is ignored and nothing is
// moved.
int Pelkor_Manager::OnLocalFileOverwritten(const Pelkor_SyncFile& record,
                                           const Pelkor_SyncFile& moveTarget) {
  (void)moveTarget;
  PELKOR_LOG_ERROR("File event for \"%s\" not handled!", record.RelativePath.c_str());
  return Pelkor_Error_Exception;
}

// The error type, code and operation are dropped, so the log names the file but not what went
// wrong with it.
int Pelkor_Manager::OnDrumeFileErrorNotification(const Pelkor_SyncFile& record,
                                                 const std::string& errorType,
                                                 const std::string& errorCode,
                                                 const std::string& operation) {
  (void)errorType;
  (void)errorCode;
  (void)operation;
  PELKOR_LOG_ERROR("File event for \"%s\" not handled!", record.RelativePath.c_str());
  return Pelkor_Error_Exception;
}

// ---- sync-engine job ----------------------------------------------------------------------

int Pelkor_Manager::InitDrume() {
  // The calls that need the file-sync service return Pelkor_Error_SendFailed, so callers can treat
  // them like a message that did not get through. No job flag is changed on the way.
  PELKOR_LOG_ERROR("The desktop file-sync service cannot be reached!");
  return Pelkor_Error_SendFailed;
}

int Pelkor_Manager::CleanUpDrume() {
  PELKOR_LOG_ERROR("The desktop file-sync service cannot be reached!");
  return Pelkor_Error_SendFailed;
}

int Pelkor_Manager::DestroyJob() {
  PELKOR_LOG_ERROR("The desktop file-sync service cannot be reached!");
  return Pelkor_Error_SendFailed;
}

// Returns the general error and not the send error, since loading a library involves no message to
// a peer.
int Pelkor_Manager::InitZIDLibClient() {
  PELKOR_LOG_ERROR("The identity library cannot be loaded!");
  return Pelkor_Error_Exception;
}

int Pelkor_Manager::SendAppPing() {
  PELKOR_LOG_ERROR("The desktop file-sync service cannot be reached!");
  return Pelkor_Error_SendFailed;
}

void Pelkor_Manager::SetJobCreated(bool created) {
  // All job flags share m_jobMutex, but each accessor locks for its own flag alone. Two calls in a
  // row are therefore no atomic step, and another thread may change a flag in between.
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobCreated = created;
}

bool Pelkor_Manager::IsJobCreated() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  return m_jobCreated;
}

void Pelkor_Manager::SetJobEnabled(bool enabled) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobEnabled = enabled;
}

bool Pelkor_Manager::IsJobEnabled() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  return m_jobEnabled;
}

void Pelkor_Manager::SetJobRestarted(bool restarted) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobRestarted = restarted;
}

bool Pelkor_Manager::IsJobRestarted() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  return m_jobRestarted;
}

// Takes no argument and can only set the flag. It leaves m_jobEnabled alone, so IsJobEnabled may
// still return true afterwards; a caller that wants both changed must also call
// SetJobEnabled(false).
void Pelkor_Manager::SetJobDisabled() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobDisabled = true;
}

// Also one-way, and independent of m_jobCreated: IsJobCreated keeps its value until
// SetJobCreated(false) is called.
void Pelkor_Manager::SetJobDestroyed() {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_jobDestroyed = true;
}

void Pelkor_Manager::SetObserverDestroyed(bool destroyed) {
  boost::lock_guard<boost::mutex> lock(m_jobMutex);
  m_observerDestroyed = destroyed;
}

void Pelkor_Manager::SetStateChangeNeeded(bool needed) {
  // This flag has its own mutex, so reading or changing it does not wait for users of the job
  // flags.
  boost::lock_guard<boost::mutex> lock(m_stateChangeMutex);
  m_stateChangeNeeded = needed;
}

bool Pelkor_Manager::IsStateChangeNeeded() {
  boost::lock_guard<boost::mutex> lock(m_stateChangeMutex);
  return m_stateChangeNeeded;
}

// Starts the countdown by recording the present time; it starts no timer and stops nothing itself.
// Whoever reads the start time has to work out how much has elapsed. Calling it again while
// running begins the countdown anew.
void Pelkor_Manager::initCountdownToStopSync() {
  PELKOR_LOG_INFO("initCountdownToStopSync started");
  boost::lock_guard<boost::mutex> lock(m_countdownMutex);
  // The flag and the start time change under one lock, so GetStopSyncCountDown cannot return true
  // with the start time of an earlier countdown.
  m_countdownRunning = true;
  m_countdownStart = CountdownNow();
}

void Pelkor_Manager::resetStopSyncCountDown() {
  PELKOR_LOG_INFO("resetStopSyncCountDown.");
  boost::lock_guard<boost::mutex> lock(m_countdownMutex);
  // Clearing the flag is enough: the old start time stays stored but is not handed out while the
  // flag is false.
  m_countdownRunning = false;
}

// Returns whether a countdown is running and fills start only in that case. On false the caller's
// variable keeps its former value, so the result must be checked before start is used.
bool Pelkor_Manager::GetStopSyncCountDown(boost::posix_time::ptime& start) {
  boost::lock_guard<boost::mutex> lock(m_countdownMutex);
  if (m_countdownRunning) {
    start = m_countdownStart;
  }
  return m_countdownRunning;
}

// This and the three handlers below only log. They return nothing and change no job flag, so a
// thread waiting for such a change gets no signal from them.
void Pelkor_Manager::HandleAuthStatusMsg(const Pelkor_Message& message) {
  (void)message;
  PELKOR_LOG_ERROR("Sync-engine answer not handled!");
}

void Pelkor_Manager::HandleUserAuthorizationResponseMsg(const Pelkor_Message& message) {
  (void)message;
  PELKOR_LOG_ERROR("Sync-engine answer not handled!");
}

void Pelkor_Manager::HandleCreateObserverResponseMsg(const Pelkor_Message& message) {
  (void)message;
  PELKOR_LOG_ERROR("Sync-engine answer not handled!");
}

void Pelkor_Manager::HandleKevoShutdownMsg() {
  PELKOR_LOG_ERROR("Sync-engine broadcast not handled!");
}

// ---- auxiliary handler threads ------------------------------------------------------------

Pelkor_Utility_Thread::Pelkor_Utility_Thread() = default;
Pelkor_Utility_Thread::~Pelkor_Utility_Thread() = default;

// Starts no thread and runs no handler, whatever the kind. The error return tells the caller that
// the message was not taken over, and neither manager nor message is kept after the call.
Pelkor_Error Pelkor_Utility_Thread::RunHandlerInNewThread(Pelkor_FunctionPtrType kind,
                                                          Pelkor_Manager* manager,
                                                          const Pelkor_Message& message) {
  (void)manager;
  (void)message;
  PELKOR_LOG_ERROR("No auxiliary handler for kind %d!", kind);
  return Pelkor_Error_AuxThreadFailed;
}

}  // namespace varen_pelkor
