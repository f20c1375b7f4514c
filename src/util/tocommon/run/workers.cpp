#include "util/tocommon/run/workers.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "util/platform/process.h"

namespace quorvex {

namespace {

std::atomic<size_t> chosenThreads{0};

}  // namespace

size_t BackgroundWork::defaultThreads() {
    const size_t chosen = chosenThreads.load();
    // The compression the tasks do is all computation: every hardware
    // thread can take one.
    return chosen != 0 ? chosen : std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

void BackgroundWork::setDefaultThreads(size_t threads) { chosenThreads.store(threads); }

BackgroundWork::BackgroundWork(size_t threads, WorkPriority priority) {
    if (threads == 0) threads = defaultThreads();
    limit_ = threads * 2;
    for (size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this, priority] {
            if (priority == WorkPriority::Low) platform::lowerThisThreadsPriority();
            work();
        });
}

BackgroundWork::~BackgroundWork() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

// Each wait has its own condition, and a change wakes only the threads that
// wait for it: with a thread per processor, waking them all at every
// hand-over would cost the owner, the one thread that feeds them, its time.
void BackgroundWork::run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < limit_; });
    queue_.push_back(std::move(task));
    lock.unlock();
    work_.notify_one();
}

void BackgroundWork::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void BackgroundWork::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        room_.notify_one();  // only the owner waits for room
        task();
        lock.lock();
        --busy_;
        if (queue_.empty() && busy_ == 0) idle_.notify_all();
    }
}

}  // namespace quorvex
