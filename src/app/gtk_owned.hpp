#pragma once
// Owners for GLib's reference-counted and allocated values, so every early return of the window
// code releases what it took.
#include <glib-object.h>

#include <memory>
#include <string>

namespace quorix::app {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};

// One reference to a GObject (a stream, a response, a web context...).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds (a "transfer full" return).
template <typename T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};

// Text GLib allocated for the caller.
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// An error out-parameter: pass out() to the call, read it after, freed at the end of the scope.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() {
        if (m_error)
            g_error_free(m_error);
    }

    GError** out() { return &m_error; }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    std::string message(const char* fallback = "unknown error") const {
        return m_error && m_error->message ? m_error->message : fallback;
    }

private:
    GError* m_error = nullptr;
};

// An error the window creates to hand to a call that only borrows it.
struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e)
            g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

} // namespace quorix::app
