// The patch run: the pipeline that turns the input image into the Spanish
// output image by calling the translation jobs in their fixed order, and
// the program-wide state around it (the two image paths, the program
// directory, the running flag).
//
// A run is started by a window (the main window, or the terminal's
// `quorvex patch`) and reports back to it through `PatchWindow`; every
// request reaches the window on the patch thread, and the window carries it
// over to its own thread (the Qt windows post it to the user-interface
// thread; the terminal does it in place).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace quorvex {

// Index 0: input image path; index 1: output image path.
extern std::array<std::string, 2> isoPaths;
// The directory part of the program's own path; empty when it has none.
extern std::string programDir;
// True from the first instruction of a run until its last.
extern std::atomic<bool> patchRunning;

// What a run asks of the window that started it.
class PatchWindow {
public:
    virtual ~PatchWindow() = default;
    virtual void setControlsEnabled(bool enabled) = 0;
    // Called last, after the final message box has been answered.
    virtual void closeProgress() = 0;
    // The owner of the run's message boxes (`UiMessage::owner`), or null.
    virtual void* boxOwner() { return nullptr; }
};

class PatchThread {
public:
    explicit PatchThread(PatchWindow* form);
    virtual ~PatchThread();

    // Starts `run` on a new thread.
    void start();
    // Waits for the thread started by `start`.
    void join();

    // The run with its completion handling; always returns 0.
    virtual int run();
    // The pipeline; the top-level stage is closed on every exit.
    virtual void patch();
    // Sets runStopped, closes both images (never raises) and notifies the
    // progress listener of success (1) or failure (-1).
    static void finish(bool ok);

    PatchWindow* form;

private:
    std::thread thread_;
};

// "Iso del Orrathel generada satisfactoriamente en\n\n%d hora(s) %d
// minuto(s) %d segundo(s)" for a run of `seconds` (truncated to whole
// seconds).
std::string successMessage(double seconds);

}  // namespace quorvex
