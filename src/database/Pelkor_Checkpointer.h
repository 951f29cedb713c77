// Copies the write-ahead journal back into the database file on a thread and a connection of
// its own, so the thread that commits (a host marking a batch of files, a sync leg) never pays
// for the copy and its flushes. The journal is copied once a commit leaves it at least
// `pages` pages long, as SQLite's own automatic checkpoint does; the copy is passive: it never
// waits for the writer, and the writer never waits for it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <sqlite3.h>

namespace varen_pelkor {

class Pelkor_Checkpointer {
 public:
  // SQLite's own threshold for its automatic checkpoint.
  static const int kDefaultPages = 1000;

  Pelkor_Checkpointer() = default;
  ~Pelkor_Checkpointer() { Stop(); }
  Pelkor_Checkpointer(const Pelkor_Checkpointer&) = delete;
  Pelkor_Checkpointer& operator=(const Pelkor_Checkpointer&) = delete;

  // Takes over the checkpoints of `writer`, a connection in write-ahead mode to the file
  // `nativePath`, whose users serialise every use of it (this call and Stop included). false
  // (logged) when the connection or the thread cannot be had: the writer then keeps
  // checkpointing by itself.
  bool Start(sqlite3* writer, const std::string& nativePath, int pages);
  // Ends the thread and closes its connection; the writer checkpoints by itself again. Before
  // the writer is closed, so that its close, the last of the file's, empties the journal.
  void Stop();

 private:
  static int OnCommit(void* self, sqlite3* db, const char* name, int pages);
  void Run();

  sqlite3* m_writer = nullptr;
  sqlite3* m_connection = nullptr;
  int m_pages = kDefaultPages;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_due = false;
  bool m_stopping = false;
  int m_lastFailure = SQLITE_OK;  // only the thread's
};

}  // namespace varen_pelkor
