#include "utils/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>

using quorix::utils::WorkerPool;
using namespace std::chrono_literals;

namespace {

// Jobs that report their start and then wait until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    bool open = false;

    WorkerPool::Job job() {
        return [this] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            ++finished;
            changed.notify_all();
        };
    }
    // Waits (bounded) until the condition holds; false when it never did.
    template <typename Pred> bool wait_for(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, pred);
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

std::system_error no_thread() {
    return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

} // namespace

TEST(WorkerPool, GrowsUpToTheBoundThenQueues) {
    Gate gate;
    std::atomic<int> spawned = 0;
    WorkerPool pool(3, [&](std::function<void()> loop) {
        ++spawned;
        return WorkerPool::start_thread(std::move(loop));
    });
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pool.submit(gate.job()));
    ASSERT_TRUE(gate.wait_for([&] { return gate.started == 3; }));
    // The two jobs past the bound wait for a worker instead of starting threads.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.workers(), 3u);
    EXPECT_EQ(spawned.load(), 3);
    {
        std::lock_guard lock(gate.mutex);
        EXPECT_EQ(gate.started, 3);
    }
    gate.release();
    ASSERT_TRUE(gate.wait_for([&] { return gate.finished == 5; }));
    EXPECT_EQ(spawned.load(), 3);
}

TEST(WorkerPool, DestroyingRunsEveryQueuedJobAndJoins) {
    std::atomic<int> ran = 0;
    {
        WorkerPool pool(2);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(pool.submit([&ran] {
                std::this_thread::sleep_for(100us);
                ++ran;
            }));
    }
    EXPECT_EQ(ran.load(), 200);
}

TEST(WorkerPool, ThreadThatCannotStartFailsTheJobOnlyWithoutWorkers) {
    // No worker at all: the job is dropped and the failure answered.
    {
        bool ran = false;
        WorkerPool pool(4, [](std::function<void()>) -> std::thread { throw no_thread(); });
        auto r = pool.submit([&ran] { ran = true; });
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Failed to start a worker thread: ")) << r.error();
        EXPECT_EQ(pool.workers(), 0u);
        EXPECT_FALSE(ran);
    }
    // One worker exists: a later job that cannot get its own thread waits for it instead.
    {
        Gate gate;
        int calls = 0;
        WorkerPool pool(4, [&](std::function<void()> loop) {
            if (++calls > 1)
                throw no_thread();
            return WorkerPool::start_thread(std::move(loop));
        });
        ASSERT_TRUE(pool.submit(gate.job()));
        ASSERT_TRUE(gate.wait_for([&] { return gate.started == 1; }));
        ASSERT_TRUE(pool.submit(gate.job()));
        EXPECT_EQ(pool.workers(), 1u);
        gate.release();
        ASSERT_TRUE(gate.wait_for([&] { return gate.finished == 2; }));
    }
}

TEST(WorkerPool, AJobSentByAFinishingJobRunsOnItsWorkerWithoutANewThread) {
    std::atomic<int> spawned = 0;
    WorkerPool pool(4, [&](std::function<void()> loop) {
        ++spawned;
        return WorkerPool::start_thread(std::move(loop));
    });
    std::promise<std::thread::id> second;
    std::thread::id first;
    // As a command's answer does: the next call arrives before the job has returned.
    ASSERT_TRUE(pool.submit([&] {
        first = std::this_thread::get_id();
        WorkerPool::finishing();
        WorkerPool::finishing(); // a second call changes nothing
        ASSERT_TRUE(pool.submit([&] { second.set_value(std::this_thread::get_id()); }));
    }));
    auto ran_on = second.get_future();
    ASSERT_EQ(ran_on.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(ran_on.get(), first);
    EXPECT_EQ(spawned.load(), 1);
    // Off a worker it does nothing, and the pool still grows for jobs that block.
    WorkerPool::finishing();
    Gate gate;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.submit(gate.job()));
    // All three block at once, so the pool grew to three (four, when the first worker was still ending).
    ASSERT_TRUE(gate.wait_for([&] { return gate.started == 3; }));
    gate.release();
    ASSERT_TRUE(gate.wait_for([&] { return gate.finished == 3; }));
}
