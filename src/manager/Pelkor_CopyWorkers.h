// A few threads that copy files for a leg, so that the flushes of the crash-safe writes of
// several files overlap instead of following one another. The leg hands in copies and takes
// their results back on its own thread; everything else of the leg stays on that thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varen_pelkor {

class Pelkor_CopyWorkers {
 public:
  struct Result {
    size_t id = 0;
    int status = 0;  // of Pelkor_FileUtility::Copy
  };

  explicit Pelkor_CopyWorkers(int threads);
  // The workers for a leg of `files` files, or none: a pass that only detects copies nothing,
  // and one thread or one file gains nothing from them.
  static std::unique_ptr<Pelkor_CopyWorkers> ForLeg(int threads, size_t files, bool detectOnly);
  // Finishes the copies handed in (each is short), then stops the threads.
  ~Pelkor_CopyWorkers();
  Pelkor_CopyWorkers(const Pelkor_CopyWorkers&) = delete;
  Pelkor_CopyWorkers& operator=(const Pelkor_CopyWorkers&) = delete;

  // Pelkor_FileUtility::Copy(source, target, tempFolder) on one of the threads. Waits while a
  // few copies per thread are waiting already, so that a large run does not queue all of them.
  void Submit(size_t id, const std::string& source, const std::string& target,
              const std::string& tempFolder);
  // The results that came back since the last call, at once.
  std::vector<Result> TakeFinished();
  // Waits for every copy handed in; the results not taken yet, in the order handed in.
  std::vector<Result> WaitAll();

 private:
  struct Job {
    size_t id;
    std::string source;
    std::string target;
    std::string tempFolder;
  };

  void Work();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;
  std::vector<Result> m_results;
  size_t m_pending = 0;  // handed in, result not taken yet
  size_t m_queueLimit = 0;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace varen_pelkor
