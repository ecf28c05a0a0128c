#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "utils/result.hpp"

namespace quorix::utils {

// Runs jobs on worker threads: an idle worker takes the next job, a new worker starts while fewer
// than the bound exist, and beyond the bound jobs wait in order. Workers stay for the life of the
// pool (the process): jobs may block for minutes, so nothing is ever joined on the caller's path.
class WorkerPool {
public:
    using Job = std::function<void()>;
    // Starts one worker running the given loop; throws std::system_error when no thread can start.
    using Spawner = std::function<void(std::function<void()>)>;

    explicit WorkerPool(std::size_t max_workers, Spawner spawner = detached_thread);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job. Fails (and drops the job) only when no worker exists and none can start.
    Result<void> submit(Job job);

    std::size_t workers() const;

    static void detached_thread(std::function<void()> loop);

private:
    void loop();

    const std::size_t m_max;
    Spawner m_spawner;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::pair<std::uint64_t, Job>> m_jobs;
    std::uint64_t m_next_id = 0;
    std::size_t m_workers = 0;
    std::size_t m_idle = 0;
};

} // namespace quorix::utils
