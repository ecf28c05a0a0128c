#pragma once
// The process-wide sign-in state: AUTH, a fair mutex around AuthState; LOGIN_GENERATION, which cancels
// stale sign-in flows; and CALLBACK_ABORT, the abort handle of the running loopback callback listener.
// Nothing of it is ever persisted.
//
// Lock order: AUTH before CONFIG_LOCK and the database mutex. CALLBACK_ABORT is held only to store or take
// the handle, never across a wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "utils/sync.hpp"

namespace quorix::service {

// One browser sign-in in progress. Dropping it drops its listener, which stops it.
struct Pending {
    std::shared_ptr<void> callback; // the loopback listener of this sign-in
    std::string verifier;
    std::string device_code;
    std::string site;
    std::optional<std::string> code;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point next_poll;
    std::chrono::seconds interval{0};
    std::uint64_t generation = 0;
};

// The pending second step of a password sign-in.
struct TwoFactor {
    std::string challenge_id;
    std::string verifier;
    std::string site;
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t generation = 0;
};

struct AuthState {
    std::optional<Pending> pending;
    std::optional<TwoFactor> two_factor;

    void clear() {
        pending.reset();
        two_factor.reset();
    }
};

// AUTH: waiters are served in the order they asked. The only way to reach AuthState.
class Auth {
public:
    class Guard {
    public:
        explicit Guard(Auth& auth) : m_auth(auth), m_lock(auth.m_mutex) {}
        AuthState& operator*() const { return m_auth.m_state; }
        AuthState* operator->() const { return &m_auth.m_state; }

    private:
        Auth& m_auth;
        std::unique_lock<utils::FairMutex> m_lock;
    };

    // Waits for AUTH.
    Guard lock();
    // How many callers wait for AUTH now (for tests of the arrival order).
    int waiting() const { return m_waiting.load(); }

private:
    utils::FairMutex m_mutex;
    AuthState m_state;
    std::atomic<int> m_waiting{0};
};

inline Auth AUTH;

// Only ever incremented by one; a flow compares it with the value its own increment produced.
inline std::atomic<std::uint64_t> LOGIN_GENERATION{0};

// The slot of the most recently started callback listener's abort handle.
class CallbackAbort {
public:
    using Handle = std::function<void()>;
    // Replaces the handle in the slot; a handle left there is dropped without being called.
    Result<void> store(Handle handle);
    // Takes the handle out, if any, and calls it. Never fails.
    void cancel();

private:
    std::mutex m_mutex;
    Handle m_handle;
};

inline CallbackAbort CALLBACK_ABORT;

// Aborts the running callback listener, if any.
void cancel_callback();

// What cancel and sign-out do before they wait for AUTH: the counter moves on, so every sign-in in
// progress ends at its next check, and the running listener is aborted. Takes no lock but the slot's.
void end_sign_ins();

} // namespace quorix::service
