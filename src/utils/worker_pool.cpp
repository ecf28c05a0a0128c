#include "utils/worker_pool.hpp"

#include <algorithm>
#include <deque>
#include <system_error>

namespace quorix::utils {

WorkerPool::WorkerPool(std::size_t max_workers, Spawner spawner)
    : m_max(max_workers ? max_workers : 1), m_spawner(std::move(spawner)) {}

void WorkerPool::detached_thread(std::function<void()> loop) { std::thread(std::move(loop)).detach(); }

std::size_t WorkerPool::workers() const {
    std::lock_guard lock(m_mutex);
    return m_workers;
}

Result<void> WorkerPool::submit(Job job) {
    std::unique_lock lock(m_mutex);
    // Idle workers outnumbering the waiting jobs take this one without a new thread.
    const bool need_worker = m_idle <= m_jobs.size() && m_workers < m_max;
    const std::uint64_t id = m_next_id++;
    m_jobs.emplace_back(id, std::move(job));
    if (!need_worker) {
        m_ready.notify_one();
        return {};
    }
    ++m_workers;
    lock.unlock();
    try {
        m_spawner([this] { loop(); });
        return {};
    } catch (const std::system_error& e) {
        lock.lock();
        --m_workers;
        // Existing workers will still reach the job; without any, it can never run.
        if (m_workers > 0) {
            m_ready.notify_one();
            return {};
        }
        std::erase_if(m_jobs, [id](const auto& j) { return j.first == id; });
        return std::unexpected("Failed to start a worker thread: " + std::string(e.what()));
    }
}

void WorkerPool::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_ready.wait(lock, [this] { return !m_jobs.empty(); });
        --m_idle;
        Job job = std::move(m_jobs.front().second);
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // captured state goes before the worker waits again
        lock.lock();
    }
}

} // namespace quorix::utils
