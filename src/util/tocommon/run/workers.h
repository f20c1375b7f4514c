// Background work for a job's independent, self-contained steps (such as
// compressing one staged file and writing it out), so that the calling
// thread can read and prepare the next items meanwhile.
//
// Threads: `run` and the destructor belong to the one thread that owns the
// pool (the thread that runs the jobs). A task must touch nothing shared
// with that thread (no containers, no progress, no log): it gets its own
// data and its own stream, and reports errors through its own slot. Tasks
// must not throw.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvex {

// How the pool's threads are scheduled: as the owner, or below it (work
// done ahead of its need, which must not slow the work needed now).
enum class WorkPriority { Normal, Low };

class BackgroundWork {
public:
    // `threads` 0: defaultThreads().
    explicit BackgroundWork(size_t threads = 0, WorkPriority priority = WorkPriority::Normal);
    // Waits for every task handed over, also when the owner leaves by an
    // error (a cancel), so that no task outlives the data it refers to.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Queues a task; waits while a few tasks per thread are already queued,
    // which bounds the memory held by waiting tasks.
    void run(std::function<void()> task);
    // Queues `task` (as `run` does) and returns the future of what it
    // returns; what it throws is the future's, to come out where the
    // owner takes the result.
    template <typename Task>
    auto submit(Task task) -> std::future<std::invoke_result_t<Task&>> {
        auto promise = std::make_shared<std::promise<std::invoke_result_t<Task&>>>();
        auto result = promise->get_future();
        run([promise, task = std::move(task)]() mutable {
            try {
                promise->set_value(task());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return result;
    }
    // Waits until every task handed over has finished.
    void finish();
    size_t threads() const { return threads_.size(); }

    // The pool size a job gets: one thread per hardware thread, or what
    // setDefaultThreads last set (0: back to that).
    static size_t defaultThreads();
    // Owner thread only, between jobs: a pool of one runs every job's
    // background steps one after another (the reference for comparisons).
    static void setDefaultThreads(size_t threads);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable work_;  // a task queued, or stopping
    std::condition_variable room_;  // a task taken from the queue
    std::condition_variable idle_;  // the queue empty and no task running
    std::deque<std::function<void()>> queue_;
    size_t busy_ = 0;
    size_t limit_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quorvex
