#include "util/tocommon/workers.h"

#include <algorithm>

namespace quorvex {

BackgroundWork::BackgroundWork(size_t threads) {
    if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    limit_ = threads * 2;
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BackgroundWork::~BackgroundWork() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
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
        ++busy_;
        lock.unlock();
        changed_.notify_all();  // room in the queue
        task();
        lock.lock();
        --busy_;
        changed_.notify_all();  // maybe the last one
    }
}

}  // namespace quorvex
