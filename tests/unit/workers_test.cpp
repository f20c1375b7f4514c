/*
 * Checks the thread pool BackgroundWork: tasks handed over with run or submit are each done once,
 * and leaving the pool's scope, normally or by an exception, waits for them. Results and errors
 * travel through futures. The pool also holds back an owner that hands over tasks faster than they
 * are done.
 */
#include "util/tocommon/run/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

TEST(BackgroundWork, RunsEveryTaskOnceAndWaitsForThemOnEveryExit) {
    // Zero threads is a valid request too, and must still run all 200 tasks.
    for (size_t threads : {1u, 3u, 0u}) {
        std::vector<std::atomic<int>> runs(200);
        {
            BackgroundWork workers(threads);
            for (auto& count : runs)
                workers.run([&count] {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    ++count;
                });
        }  // the destructor waits
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i << ", " << threads;
    }
}

// A submitted task's result or error comes out of its future, in a low
// priority pool as in a normal one.
TEST(BackgroundWork, ASubmittedTasksResultOrErrorIsItsFutures) {
    for (WorkPriority priority : {WorkPriority::Normal, WorkPriority::Low}) {
        BackgroundWork workers(2, priority);
        std::vector<std::future<int>> results;
        for (int i = 0; i < 20; ++i)
            results.push_back(workers.submit([i] {
                if (i == 7) throw std::runtime_error("task 7 failed");
                return i * i;
            }));
        for (int i = 0; i < 20; ++i) {
            // A future gives its result once, so task 7 is read here alone, apart from the plain
            // results.
            if (i == 7) {
                EXPECT_THROW(
                    {
                        try {
                            results[7].get();
                        } catch (const std::runtime_error& error) {
                            EXPECT_STREQ(error.what(), "task 7 failed");
                            // The inner catch checks the message; throwing again lets EXPECT_THROW
                            // check the type.
                            throw;
                        }
                    },
                    std::runtime_error);
            } else {
                EXPECT_EQ(results[static_cast<size_t>(i)].get(), i * i);
            }
        }
    }
}

TEST(BackgroundWork, AnErrorInTheOwnerStillWaitsForTheQueuedTasks) {
    std::atomic<int> finished{0};
    auto owner = [&] {
        BackgroundWork workers(2);
        for (int i = 0; i < 20; ++i)
            workers.run([&finished] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++finished;
            });
        // Unwinding destroys the pool while tasks still wait, and its destructor has to finish all
        // 20.
        throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(owner(), std::runtime_error);
    EXPECT_EQ(finished.load(), 20);
}

TEST(BackgroundWork, HoldsOnlyAFewWaitingTasksPerThread) {
    BackgroundWork workers(1);
    std::atomic<bool> release{false};
    std::atomic<int> handedOver{0};
    std::thread owner([&] {
        for (int i = 0; i < 10; ++i) {
            workers.run([&release] {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            ++handedOver;
        }
    });
    // One task runs and blocks, two more may wait, the next hand-over waits
    // (two only, if the worker had not yet taken the first).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(handedOver.load(), 2);
    EXPECT_LE(handedOver.load(), 3);
    // Must come before the join: the owner may be blocked in run until the first task ends.
    release = true;
    owner.join();
    // Called before the scope ends because the tasks read `release`, which is declared after the
    // pool and so destroyed before it.
    workers.finish();
    EXPECT_EQ(handedOver.load(), 10);
}

}  // namespace
}  // namespace quorvex
