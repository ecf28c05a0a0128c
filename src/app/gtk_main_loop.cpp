#include "app/gtk_main_loop.hpp"

#include <glib.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/page_bridge.hpp"

namespace quorix::app {

namespace {

bool several_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// Closures for the main loop, run in the order they were handed over by one source that lives as long
// as the process: a source made per closure cost an allocation, the context's lock and a wake-up write
// and read even when the loop was awake and watching.
struct MainQueue {
    std::mutex mutex;
    std::vector<std::function<void()>> closures;
    std::atomic<bool> waiting{false}; // the queue is not empty
    std::atomic<bool> may_sleep{false}; // the loop may block in its poll: a new closure must wake it

    // Touched only on the main loop's thread: calls are sent and their answers arrive there.
    unsigned out = 0;   // page calls sent whose answer has not come back
    gint64 until = 0;   // g_get_monotonic_time() the loop stops watching at
    const bool watch = several_cores();
};

MainQueue& queue();

gboolean queue_prepare(GSource*, gint* timeout) {
    auto& q = queue();
    // A zero timeout makes this pass of the loop poll without sleeping, while a quick answer may come;
    // the loop dispatches everything else as usual.
    const bool watching = q.watch && q.out > 0 && g_get_monotonic_time() < q.until;
    *timeout = watching ? 0 : -1;
    // Announced before the queue is read: a closure queued after this read sees it and wakes the loop.
    q.may_sleep.store(!watching, std::memory_order_seq_cst);
    return q.waiting.load(std::memory_order_seq_cst);
}

gboolean queue_check(GSource*) {
    auto& q = queue();
    q.may_sleep.store(false, std::memory_order_seq_cst);
    return q.waiting.load(std::memory_order_seq_cst);
}

gboolean queue_dispatch(GSource*, GSourceFunc, gpointer) {
    auto& q = queue();
    std::vector<std::function<void()>> now;
    {
        std::lock_guard lock(q.mutex);
        now.swap(q.closures);
        q.waiting.store(false, std::memory_order_seq_cst);
    }
    for (auto& fn : now)
        fn();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs QUEUE_FUNCS = {queue_prepare, queue_check, queue_dispatch, nullptr, nullptr, nullptr};

MainQueue& queue() {
    static MainQueue* q = [] {
        // Leaked on purpose: workers may hand over answers while the process ends.
        auto* made = new MainQueue;
        GSource* source = g_source_new(&QUEUE_FUNCS, sizeof(GSource));
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_attach(source, nullptr); // the context holds it from here on
        return made;
    }();
    return *q;
}

} // namespace

void on_main_loop(std::function<void()> fn) {
    // On the loop's own thread it runs at once, as g_main_context_invoke does.
    if (g_main_context_is_owner(nullptr)) {
        fn();
        return;
    }
    auto& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.closures.push_back(std::move(fn));
        q.waiting.store(true, std::memory_order_seq_cst);
    }
    if (q.may_sleep.load(std::memory_order_seq_cst))
        g_main_context_wakeup(nullptr);
}

void answer_on_main_loop(std::string_view message, Injected injected, std::function<void(std::string)> answer) {
    auto& q = queue();
    ++q.out;
    q.until = g_get_monotonic_time() + ANSWER_WATCH.count();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    handle_page_message(message, std::move(injected),
                        [answered, answer = std::move(answer)](std::string envelope) {
                            if (answered->exchange(true))
                                return;
                            on_main_loop([answer, envelope = std::move(envelope)]() mutable {
                                --queue().out;
                                answer(std::move(envelope));
                            });
                        });
}

} // namespace quorix::app
