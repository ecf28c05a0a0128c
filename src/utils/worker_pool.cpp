#include "utils/worker_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace quorix::utils {

WorkerPool::WorkerPool(std::size_t max_workers, Spawner spawner)
    : m_max(max_workers ? max_workers : 1), m_spawner(std::move(spawner)) {
    // Storing a started worker then never allocates, so it cannot fail.
    m_threads.reserve(m_max);
}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        threads = std::move(m_threads);
    }
    m_ready.notify_all();
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

namespace {

// The pool whose worker this thread is, while it runs a job that has not yet called finishing().
thread_local WorkerPool* running_in = nullptr;

} // namespace

void WorkerPool::finishing() {
    WorkerPool* pool = std::exchange(running_in, nullptr);
    if (!pool)
        return;
    std::lock_guard lock(pool->m_mutex);
    ++pool->m_idle;
}

std::thread WorkerPool::start_thread(std::function<void()> loop) {
    return std::thread(std::move(loop));
}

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
    m_queued.store(m_jobs.size(), std::memory_order_release);
    if (!need_worker) {
        // A watching worker takes the job without being woken, if there is one for every waiting job.
        const bool watched = m_watching >= m_jobs.size();
        lock.unlock();
        if (!watched)
            m_ready.notify_one();
        return {};
    }
    ++m_workers;
    lock.unlock();
    try {
        std::thread worker = m_spawner([this] { loop(); });
        lock.lock();
        m_threads.push_back(std::move(worker));
        return {};
    } catch (const std::system_error& e) {
        if (!lock.owns_lock())
            lock.lock();
        --m_workers;
        // Existing workers will still reach the job; without any, it can never run.
        if (m_workers > 0) {
            lock.unlock();
            m_ready.notify_one();
            return {};
        }
        std::erase_if(m_jobs, [id](const auto& j) { return j.first == id; });
        m_queued.store(m_jobs.size(), std::memory_order_release);
        return std::unexpected("Failed to start a worker thread: " + std::string(e.what()));
    }
}

void WorkerPool::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        if (m_jobs.empty() && !m_stopping) {
            // Counted as watching until the lock is held again, so a job queued meanwhile is still
            // found by the wait's own check below.
            ++m_watching;
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + SPIN;
            while (m_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield(); // on a single core the thread that queues gets to run
            lock.lock();
            --m_watching;
        }
        m_ready.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        --m_idle;
        // Stopping, the queue is still emptied first.
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front().second);
        m_jobs.pop_front();
        m_queued.store(m_jobs.size(), std::memory_order_release);
        lock.unlock();
        running_in = this;
        job();
        job = nullptr; // captured state goes before the worker waits again
        const bool finished_early = running_in == nullptr;
        running_in = nullptr;
        lock.lock();
        if (finished_early) {
            // Already counted idle by finishing(): the count is taken back and made again at the top.
            --m_idle;
        }
    }
}

} // namespace quorix::utils
