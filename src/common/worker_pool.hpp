#pragma once
// A fixed set of worker threads that take jobs in the order they were posted. A worker that
// has had nothing to do for `idle_sec` runs the idle task, on its own thread, and waits
// again; it also runs it once when it starts. One worker at a time runs it, so the others
// stay free. The order workers use it to keep each worker's broker connection open and
// fresh, so that an order after a quiet spell finds it ready. A job never waits for the
// idle task while another worker is free.
//
//   WorkerPool pool(8, [&] { api.keep_open(); }, 30.0);
//   pool.post([] { place_order(); });
//   pool.join();                          // runs what is queued, then ends the threads
//
// Threads: post and join may be called from any thread; the jobs and the idle task run on
// the workers. A job or idle task that throws is dropped; the worker goes on.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace belnox {

class WorkerPool {
public:
    // idle_sec <= 0, or no idle task: workers only take jobs.
    explicit WorkerPool(int threads, std::function<void()> idle = {}, double idle_sec = 0);
    ~WorkerPool();  // join()
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> job);
    // Runs every job already posted, then ends the threads. Jobs posted afterwards are
    // dropped. Called from a job, it would wait for itself: don't.
    void join();
    int size() const { return static_cast<int>(threads_.size()); }

private:
    void work();

    const std::function<void()> idle_;
    const std::chrono::steady_clock::duration idle_every_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;  // guarded by mu_
    bool closing_ = false;                    // guarded by mu_
    bool idling_ = false;                     // a worker runs the idle task; guarded by mu_
    std::vector<std::thread> threads_;
};

}  // namespace belnox
