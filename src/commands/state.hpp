#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <utility>
#include <string>

#include <nlohmann/json.hpp>

#include "updates/self_update.hpp"
#include "base/result.hpp"
#include "utils/sync.hpp"

namespace quorix::database {
class Database;
}

namespace quorix::commands {

// The shared database state: one fair mutex around the handle. Commands hold the lock for the
// whole of their database work.
struct DbState {
    utils::FairMutex mutex;
    std::shared_ptr<database::Database> db;
};

// Holds the database mutex and gives access to the handle.
class DbLock {
public:
    explicit DbLock(DbState& s) : m_lock(s.mutex), m_db(*s.db) {}
    database::Database& operator*() const { return m_db; }
    database::Database* operator->() const { return &m_db; }

private:
    std::unique_lock<utils::FairMutex> m_lock;
    database::Database& m_db;
};

// The pending self-update. Its lock is only ever tried, and it is a binary semaphore rather than a
// mutex: the holder may hand its work to another thread, and a semaphore may be released from any.
struct UpdateState {
    std::binary_semaphore lock{1};
    std::optional<updates::PendingRelease> pending; // read and written only while holding `lock`
};

// Holds the UpdateState lock when taken; releases it once, on whatever thread ends it.
class UpdatePermit {
public:
    static std::optional<UpdatePermit> try_take(UpdateState& state) {
        if (!state.lock.try_acquire())
            return std::nullopt;
        return UpdatePermit(state);
    }
    UpdatePermit(UpdatePermit&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
    UpdatePermit& operator=(UpdatePermit&&) = delete;
    ~UpdatePermit() { release(); }
    void release() {
        if (m_state)
            std::exchange(m_state, nullptr)->lock.release();
    }

private:
    explicit UpdatePermit(UpdateState& state) : m_state(&state) {}
    UpdateState* m_state;
};

// A page-made channel; messages reach the page in the order they were sent.
class Channel {
public:
    virtual ~Channel() = default;
    virtual void send(const nlohmann::ordered_json& message) = 0;
};

// What the host offers commands: the URL opener, the restart request and channel creation.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Opens an http(s) URL in the default browser without waiting for it.
    virtual Result<void> open_url(const std::string& url) = 0;
    // Restarts the program from `executable` with its original arguments: starts it and, once it showed
    // that it came up, ends this one. A program that does not come up is ended, and the failure returned
    // while this one goes on.
    virtual Result<void> request_restart(const std::string& executable) = 0;
    // The channel the page passed as {"__channel": id}.
    virtual std::shared_ptr<Channel> channel(std::uint64_t id) = 0;
};

// Injected state, never read from the page's arguments.
struct Injected {
    std::shared_ptr<DbState> db;
    std::shared_ptr<UpdateState> state;
    std::shared_ptr<AppHandle> app;
};

} // namespace quorix::commands
