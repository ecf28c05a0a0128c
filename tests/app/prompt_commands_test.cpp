// The commands that answer at once, and the first steps that happen at once, while every command worker
// is taken by a call that blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "app/registry.hpp"
#include "platform/credential_store.hpp"
#include "service/auth_state.hpp"
#include "service/request.hpp"
#include "service/session.hpp"

using namespace quorix;
using namespace std::chrono_literals;
using app::json;

namespace {

// Jobs that hold a command worker until released. Each job shares the gate: released workers still
// leave through its lock after the test has ended.
struct Blockers : std::enable_shared_from_this<Blockers> {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
    bool open = false;

    void fill(utils::WorkerPool& pool, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(pool.submit([self = shared_from_this()] {
                std::unique_lock lock(self->mutex);
                ++self->started;
                self->changed.notify_all();
                self->changed.wait(lock, [&] { return self->open; });
            }));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return started == n; })) << started << " of " << n << " started";
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

struct Call {
    std::promise<Result<json>> promise;
    std::future<Result<json>> answer = promise.get_future();

    explicit Call(const char* name) {
        EXPECT_TRUE(app::dispatch(name, json::object(), {}, [this](Result<json> r) { promise.set_value(std::move(r)); }));
    }
    bool answered(std::chrono::seconds within = 0s) { return answer.wait_for(within) == std::future_status::ready; }
};

} // namespace

TEST(PromptCommands, AnswerWhileEveryCommandWorkerIsBlocked) {
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    auto previous = platform::set_credential_store(store);
    auto site = service::site_url();
    ASSERT_TRUE(site);
    const service::Session session{std::string(32, 't'), "user-1", site->href()};
    ASSERT_TRUE(service::store_session(*site, session));

    auto blockers = std::make_shared<Blockers>();
    struct ReleaseAtEnd {
        std::shared_ptr<Blockers> blockers;
        ~ReleaseAtEnd() { blockers->release(); } // the pool serves the later tests even after a failure
    } release_at_end{blockers};
    blockers->fill(app::command_pool(), app::COMMAND_WORKERS);
    Call queued("open_application_update"); // a task: it waits behind the blockers

    // The local owner is read without waiting for a command worker.
    Call owner("desktop_local_owner");
    ASSERT_TRUE(owner.answered(60s));
    EXPECT_EQ(owner.answer.get(), json(session.owner()));

    // Sign-out and cancel end the sign-ins in progress at once; their rest waits for AUTH as a task.
    ASSERT_TRUE(service::clear_session(*site));
    int aborted = 0;
    ASSERT_TRUE(service::CALLBACK_ABORT.store([&aborted] { ++aborted; }));
    const auto generation = service::LOGIN_GENERATION.load();
    Call logout("desktop_logout");
    EXPECT_EQ(service::LOGIN_GENERATION.load(), generation + 1);
    EXPECT_EQ(aborted, 1);
    Call cancel("desktop_login_cancel");
    EXPECT_EQ(service::LOGIN_GENERATION.load(), generation + 2);

    EXPECT_FALSE(queued.answered());
    EXPECT_FALSE(logout.answered());
    EXPECT_FALSE(cancel.answered());
    blockers->release();
    ASSERT_TRUE(queued.answered(60s));
    for (Call* c : {&logout, &cancel}) {
        ASSERT_TRUE(c->answered(60s));
        EXPECT_EQ(c->answer.get(), json(nullptr));
    }
    EXPECT_EQ(service::LOGIN_GENERATION.load(), generation + 2) << "each counted once";
    platform::set_credential_store(previous);
}
