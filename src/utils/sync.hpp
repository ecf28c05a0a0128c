#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quorix::utils {

// A mutex that hands itself out in the order of requests (a ticket lock), for the locks that
// must serve waiters first come, first served. Meets the Lockable requirements.
class FairMutex {
public:
    void lock() {
        std::unique_lock lk(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_cv.wait(lk, [&] { return m_serving == ticket; });
    }
    bool try_lock() {
        std::lock_guard lk(m_mutex);
        if (m_serving != m_next) return false;
        ++m_next;
        return true;
    }
    void unlock() {
        {
            std::lock_guard lk(m_mutex);
            ++m_serving;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_next = 0;
    std::uint64_t m_serving = 0;
};

} // namespace quorix::utils
