/*
 * Lets a test thread steer a copier thread through state guarded by one mutex and one condition
 * variable. The copier sleeps in admit and copying, and the test's calls change the state and wake
 * it.
 */
#include "support/copy_pace.h"

namespace quorvex::test {

void HeldCopyPace::allow(uint64_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    allowed_ = count;
    changed_.notify_all();
}

void HeldCopyPace::holdInside(uint64_t index) {
    std::lock_guard<std::mutex> hold(mutex_);
    holdInside_ = index;
}

void HeldCopyPace::waitUntilInside() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return inside_; });
}

void HeldCopyPace::releaseInside() {
    std::lock_guard<std::mutex> hold(mutex_);
    holdInside_.reset();
    changed_.notify_all();
}

bool HeldCopyPace::interrupted() {
    std::lock_guard<std::mutex> hold(mutex_);
    return interrupted_;
}

bool HeldCopyPace::admit(uint64_t index) {
    std::unique_lock<std::mutex> hold(mutex_);
    // allow(3) lets pieces 0, 1 and 2 through; an interruption ends the wait too and then refuses
    // even an allowed piece.
    changed_.wait(hold, [&] { return interrupted_ || index < allowed_; });
    return !interrupted_;
}

void HeldCopyPace::copying(uint64_t index) {
    std::unique_lock<std::mutex> hold(mutex_);
    // An empty holdInside_ equals no index, so without a hold the copier passes straight on.
    if (holdInside_ != index) return;
    inside_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return interrupted_ || holdInside_ != index; });
    inside_ = false;
}

void HeldCopyPace::interrupt() {
    std::lock_guard<std::mutex> hold(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

}  // namespace quorvex::test
