#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quorix::utils {

// Runs jobs on worker threads: an idle worker takes the next job, a new worker starts while fewer
// than the bound exist, and beyond the bound jobs wait in order. Workers stay for the life of the
// pool: jobs may block for minutes, so nothing is ever joined on the caller's path. The
// process-wide pool is never destroyed; a local one (tests) runs its queued jobs and joins its
// workers when destroyed.
//
// A worker that has just finished a job watches the queue for a moment (SPIN) before it sleeps: calls
// come in bursts, and waking a sleeping thread costs more than a quick command itself.
class WorkerPool {
public:
    using Job = std::function<void()>;
    // Starts a thread running the given loop; throws std::system_error when none can start.
    using Spawner = std::function<std::thread(std::function<void()>)>;

    static constexpr std::chrono::microseconds SPIN{100};

    explicit WorkerPool(std::size_t max_workers, Spawner spawner = start_thread);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job. Fails (and drops the job) only when no worker exists and none can start.
    Result<void> submit(Job job);

    std::size_t workers() const;

    // Called by a job on a worker of a pool, right before its last quick step (handing its answer on):
    // the worker counts as idle from here, so a call sent in reply to that answer waits the moment the
    // worker needs to come back instead of starting another thread. Does nothing off a pool's worker
    // or when called twice.
    static void finishing();

    static std::thread start_thread(std::function<void()> loop);

private:
    void loop();

    const std::size_t m_max;
    Spawner m_spawner;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::pair<std::uint64_t, Job>> m_jobs;
    std::atomic<std::size_t> m_queued{0}; // m_jobs.size(), for the watching workers to read unlocked
    std::uint64_t m_next_id = 0;
    std::size_t m_workers = 0;
    std::size_t m_idle = 0;
    std::size_t m_watching = 0; // idle workers watching the queue instead of sleeping
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace quorix::utils
