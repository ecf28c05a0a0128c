#include "service/auth_state.hpp"

#include <utility>

namespace quorix::service {

Auth::Guard Auth::lock() {
    ++m_waiting;
    Guard guard(*this);
    --m_waiting;
    return guard;
}

Result<void> CallbackAbort::store(Handle handle) {
    Handle previous;
    {
        std::lock_guard lk(m_mutex);
        previous = std::exchange(m_handle, std::move(handle));
    }
    // Dropped outside the slot's lock: releasing a handle never waits while the slot is held.
    return {};
}

void CallbackAbort::cancel() {
    Handle handle;
    {
        std::lock_guard lk(m_mutex);
        handle = std::exchange(m_handle, nullptr);
    }
    if (handle)
        handle();
}

void cancel_callback() { CALLBACK_ABORT.cancel(); }

void end_sign_ins() {
    LOGIN_GENERATION.fetch_add(1);
    cancel_callback();
}

} // namespace quorix::service
