// A patch run stood in for, for the windows' tests of either toolkit: it
// reports to its window as the patch thread does, then waits at cancel
// checks until it is cancelled, and reports again once it has stopped.
// Header only: it needs the program's layer, which the support library
// does not link.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "app/window_model.h"
#include "util/tocommon/run/progress.h"

namespace quorvex::test {

class WaitingRun {
public:
    RunLauncher launcher() {
        return [this](PatchWindow& window) {
            started = true;
            patchRunning = true;
            window.setControlsEnabled(false);
            // The flags are cleared before the thread exists: cleared on it,
            // a thread scheduled late would clear a cancel already asked for.
            startRun();
            thread_ = std::thread([this, &window] {
                try {
                    for (;;) {
                        checkCancel();
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                } catch (const std::exception&) {
                    stopped = true;
                }
                window.setControlsEnabled(true);
                patchRunning = false;
                window.closeProgress();
            });
        };
    }
    ~WaitingRun() {
        requestCancel();
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};

private:
    std::thread thread_;
};

}  // namespace quorvex::test
