/*
 * Runs file copies on a fixed set of threads fed from one queue. Submit queues a job, Work copies
 * it with the mutex released and stores its status, and TakeFinished or WaitAll hands the statuses
 * back. One condition variable signals every change, so each waiter rechecks its own condition.
 */
#include "Pelkor_CopyWorkers.h"

#include <algorithm>
#include <exception>

#include "PelkorFileUtils.h"
#include "Pelkor_Logger.h"

namespace varen_pelkor {

std::unique_ptr<Pelkor_CopyWorkers> Pelkor_CopyWorkers::ForLeg(int threads, size_t files,
                                                           bool detectOnly) {
  if (detectOnly || threads <= 1 || files <= 1) {
    return nullptr;
  }
  return std::unique_ptr<Pelkor_CopyWorkers>(new Pelkor_CopyWorkers(threads));
}

Pelkor_CopyWorkers::Pelkor_CopyWorkers(int threads)
    : m_queueLimit(4 * static_cast<size_t>(std::max(1, threads))) {
  for (int i = 0; i < std::max(1, threads); ++i) {
    m_threads.emplace_back(&Pelkor_CopyWorkers::Work, this);
  }
}

Pelkor_CopyWorkers::~Pelkor_CopyWorkers() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) {
    thread.join();
  }
}

void Pelkor_CopyWorkers::Submit(size_t id, const std::string& source, const std::string& target,
                                const std::string& tempFolder) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // With 4 threads, 16 jobs may wait; those already being copied have left the queue and do not
    // count.
    m_changed.wait(lock, [&] { return m_jobs.size() < m_queueLimit; });
    m_jobs.push_back(Job{id, source, target, tempFolder});
    ++m_pending;
  }
  m_changed.notify_all();
}

std::vector<Pelkor_CopyWorkers::Result> Pelkor_CopyWorkers::TakeFinished() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Result> results;
  results.swap(m_results);
  // Copies still queued or running stay counted for WaitAll: 5 handed in and 2 taken leaves 3.
  m_pending -= results.size();
  return results;
}

std::vector<Pelkor_CopyWorkers::Result> Pelkor_CopyWorkers::WaitAll() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Equal counts mean nothing is queued or running; with nothing handed in, 0 equals 0 and this
  // returns at once.
  m_changed.wait(lock, [&] { return m_results.size() == m_pending; });
  std::vector<Result> results;
  results.swap(m_results);
  m_pending = 0;
  // Results arrive as copies finish, so the order handed in is restored only if the caller's ids
  // rise.
  std::sort(results.begin(), results.end(),
            [](const Result& a, const Result& b) { return a.id < b.id; });
  return results;
}

void Pelkor_CopyWorkers::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Stopping waits for the copies handed in: none is left half done or unreported.
    m_changed.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
    if (m_jobs.empty()) {
      return;
    }
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_changed.notify_all();  // room for the next one handed in
    lock.unlock();
    // Reported if Copy throws a std::exception: without a result for each job, WaitAll would never
    // return.
    int status = FileUtilsError_Failed;
    try {
      status = Pelkor_FileUtility::Copy(job.source, job.target, job.tempFolder);
    } catch (const std::exception& e) {
      PELKOR_LOG_ERROR("Copy of %s to %s failed with exception %s", job.source.c_str(),
                       job.target.c_str(), e.what());
    }
    lock.lock();
    m_results.push_back(Result{job.id, status});
    m_changed.notify_all();
  }
}

}  // namespace varen_pelkor
