#include "Pelkor_Checkpointer.h"

#include <system_error>

#include "Pelkor_Logger.h"

namespace varen_pelkor {

bool Pelkor_Checkpointer::Start(sqlite3* writer, const std::string& nativePath, int pages) {
  if (writer == nullptr || m_writer != nullptr || pages <= 0) {
    return false;
  }
  sqlite3* connection = nullptr;
  int rc = sqlite3_open_v2(nativePath.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    // A connection learns that the file is in write-ahead mode at its first read; until then
    // its checkpoints do nothing.
    rc = sqlite3_exec(connection, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    PELKOR_LOG_WARNING("Failed to open the checkpoint connection of Pelkor DB, status is %d; "
                       "the writer checkpoints the journal itself!",
                       rc);
    sqlite3_close(connection);
    return false;
  }
  m_pages = pages;
  m_due = false;
  m_stopping = false;
  m_lastFailure = SQLITE_OK;
  m_connection = connection;
  try {
    m_thread = std::thread(&Pelkor_Checkpointer::Run, this);
  } catch (const std::system_error& e) {
    PELKOR_LOG_WARNING("Failed to start the checkpoint thread of Pelkor DB (%s); the writer "
                       "checkpoints the journal itself!",
                       e.what());
    sqlite3_close(m_connection);
    m_connection = nullptr;
    return false;
  }
  // Replaces SQLite's automatic checkpoint, which is a hook of the same kind.
  sqlite3_wal_hook(writer, &Pelkor_Checkpointer::OnCommit, this);
  m_writer = writer;
  return true;
}

void Pelkor_Checkpointer::Stop() {
  if (m_writer == nullptr) {
    return;
  }
  // Removes this object's hook before the thread goes.
  sqlite3_wal_autocheckpoint(m_writer, kDefaultPages);
  m_writer = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_thread.join();
  const int rc = sqlite3_close(m_connection);
  if (rc != SQLITE_OK) {
    PELKOR_LOG_ERROR("Failed to close the checkpoint connection of Pelkor DB, status is %d!", rc);
    sqlite3_close_v2(m_connection);
  }
  m_connection = nullptr;
}

int Pelkor_Checkpointer::OnCommit(void* self, sqlite3*, const char*, int pages) {
  Pelkor_Checkpointer* checkpointer = static_cast<Pelkor_Checkpointer*>(self);
  if (pages >= checkpointer->m_pages) {
    {
      std::lock_guard<std::mutex> lock(checkpointer->m_mutex);
      checkpointer->m_due = true;
    }
    checkpointer->m_wake.notify_one();
  }
  return SQLITE_OK;
}

void Pelkor_Checkpointer::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_due || m_stopping; });
    if (m_stopping) {
      return;
    }
    m_due = false;
    lock.unlock();
    const int rc =
        sqlite3_wal_checkpoint_v2(m_connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
    // Busy: another checkpoint of the file is under way (a second manager's, a closing
    // connection); the next commit asks again. A failure is logged once until one succeeds;
    // the journal keeps every commit meanwhile.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != m_lastFailure) {
      PELKOR_LOG_ERROR("Failed to checkpoint Pelkor DB, status is %d!", rc);
    }
    if (rc != SQLITE_BUSY) {
      m_lastFailure = rc;
    }
    lock.lock();
  }
}

}  // namespace varen_pelkor
