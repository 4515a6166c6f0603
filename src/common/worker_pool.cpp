#include "common/worker_pool.hpp"

#include <algorithm>
#include <chrono>

namespace belnox {

namespace {

using Steady = std::chrono::steady_clock;

void run_guarded(const std::function<void()>& task) {
    try {
        task();
    } catch (...) {
    }
}

}  // namespace

WorkerPool::WorkerPool(int threads, std::function<void()> idle, double idle_sec)
    : idle_(idle_sec > 0 ? std::move(idle) : std::function<void()>()),
      idle_every_(std::chrono::duration_cast<Steady::duration>(
          std::chrono::duration<double>(idle_sec > 0 ? idle_sec : 0))) {
    threads_.reserve(static_cast<std::size_t>(std::max(threads, 1)));
    for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard g(mu_);
        if (closing_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::join() {
    {
        std::lock_guard g(mu_);
        closing_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void WorkerPool::work() {
    // When this worker last did something; the idle task is due first thing.
    Steady::time_point last{};
    std::unique_lock lock(mu_);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            run_guarded(job);
            last = Steady::now();
            lock.lock();
            continue;
        }
        if (closing_) return;
        if (!idle_) {
            wake_.wait(lock);
            continue;
        }
        const auto due = last + idle_every_;
        if (Steady::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // One worker at a time: the others stay free for jobs. Workers that started
        // together would otherwise all be busy with it at the same moment, every time.
        if (idling_) {
            wake_.wait(lock);
            continue;
        }
        idling_ = true;
        lock.unlock();
        run_guarded(idle_);
        last = Steady::now();
        lock.lock();
        idling_ = false;
        wake_.notify_all();
    }
}

}  // namespace belnox
