/*
 * Checks WorkerPool through its public calls. The first test shows that join waits for every job
 * posted before it and runs them all, even when an earlier job throws. The second shows that the
 * idle callback given with an interval runs on each worker thread, never on the caller's thread,
 * and never on two workers at the same time.
 */
#include "common/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>

namespace belnox {
namespace {

TEST(worker_pool, join_runs_every_job_posted_before_it_even_after_one_throws) {
    std::atomic<int> done{0};
    WorkerPool pool(2);
    pool.post([] { throw std::runtime_error("a failing order"); });
    // Fifty jobs share one counter by reference. The job that throws above must not stop either
    // worker from draining them.
    for (int i = 0; i < 50; ++i) pool.post([&] { ++done; });
    pool.join();
    EXPECT_EQ(done, 50);
}

TEST(worker_pool, every_worker_runs_the_idle_task_on_its_own_thread_one_at_a_time) {
    std::mutex mu;
    std::set<std::thread::id> idle_on;
    int running = 0, most = 0;  // guarded by mu
    WorkerPool pool(
        3,
        [&] {
            {
                std::lock_guard g(mu);
                // running counts idle calls in progress and most keeps the peak. A peak of exactly
                // 1 is what shows the calls never overlapped.
                most = std::max(most, ++running);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard g(mu);
            idle_on.insert(std::this_thread::get_id());
            --running;
        },
        0.02);
    // Keep one worker busy for a while: the others stay idle and must still each run it.
    pool.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    // Polls until all three worker ids are seen or 20 s pass, so a pool that never idles some
    // worker fails the checks below instead of hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard g(mu);
            if (idle_on.size() == 3 || std::chrono::steady_clock::now() > end) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pool.join();
    std::lock_guard g(mu);
    EXPECT_EQ(idle_on.size(), 3u);
    EXPECT_EQ(idle_on.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace belnox
