/*
 * Runs queued tasks on a fixed set of threads. run, finish, the destructor and the worker loop
 * share one mutex and one condition, and each waiter tests its own predicate again after every
 * wake-up.
 */
#include "util/tocommon/workers.h"

#include <algorithm>
#include <atomic>

namespace quorvex {

namespace {

// 0 means that no count was chosen; a new value affects only pools built later with a count of 0.
std::atomic<size_t> chosenThreads{0};

}  // namespace

size_t BackgroundWork::defaultThreads() {
    const size_t chosen = chosenThreads.load();
    // The compression the tasks do is all computation: every hardware
    // thread can take one.
    return chosen != 0 ? chosen : std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

void BackgroundWork::setDefaultThreads(size_t threads) { chosenThreads.store(threads); }

BackgroundWork::BackgroundWork(size_t threads) {
    if (threads == 0) threads = defaultThreads();
    // Counts waiting tasks only: four threads allow eight queued besides the four running.
    limit_ = threads * 2;
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BackgroundWork::~BackgroundWork() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
        // Set only once the work has drained, so the workers wake to an empty queue and return,
        // which lets the joins finish.
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void BackgroundWork::run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < limit_; });
    queue_.push_back(std::move(task));
    lock.unlock();
    changed_.notify_all();
}

void BackgroundWork::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void BackgroundWork::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        // Raised before the mutex is released; otherwise finish could see an empty queue and no
        // busy thread while this task is still to run.
        ++busy_;
        lock.unlock();
        // Idle workers and the owner wait on the same condition, so waking just one could miss the
        // owner.
        changed_.notify_all();  // room in the queue
        task();
        lock.lock();
        --busy_;
        changed_.notify_all();  // maybe the last one
    }
}

}  // namespace quorvex
