// The Win32 windows' test programs: GoogleTest on the thread that is the
// user-interface thread of the windows. A test that waits in a window's
// modal loop for something that never comes (a box nobody answers) would
// wait for ever; a watchdog names it and ends the program instead.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "app/gui_win32/controls.h"
#include "app/gui_win32/media.h"
#include "app/gui_win32/ui_thread.h"
#include "app/web_settings.h"

namespace {

// Ends the process when one test runs longer than its bound.
class Watchdog : public testing::EmptyTestEventListener {
public:
    explicit Watchdog(std::chrono::seconds bound) : bound_(bound), thread_([this] { watch(); }) {}
    ~Watchdog() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void OnTestStart(const testing::TestInfo& test) override {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = std::string(test.test_suite_name()) + "." + test.name();
        ++started_;
        changed_.notify_all();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.clear();
        changed_.notify_all();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!over_) {
            if (running_.empty()) {
                changed_.wait(lock);
                continue;
            }
            unsigned long test = started_;
            if (changed_.wait_for(lock, bound_, [&] { return over_ || started_ != test || running_.empty(); }))
                continue;
            std::fprintf(stderr, "%s did not end within %lld s; the test program stops\n", running_.c_str(),
                         static_cast<long long>(bound_.count()));
            std::fflush(stdout);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }

    std::chrono::seconds bound_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string running_;
    unsigned long started_ = 0;
    bool over_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    auto* watchdog = new Watchdog(std::chrono::seconds(120));
    listeners.Append(watchdog);
    quorvex::win32::UiThread::open();
    quorvex::win32::registerClasses();
    quorvex::startPictures();
    // The main window starts a version check; it asks a port on which
    // nothing listens (discard), so it fails at once and quietly.
    quorvex::webSettings().versionUrl = "http://127.0.0.1:9/version.patch";
    int result = RUN_ALL_TESTS();
    quorvex::win32::UiThread::close();
    delete listeners.Release(watchdog);
    return result;
}
