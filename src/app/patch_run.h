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
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/patch_jobs.h"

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

// One item of the pipeline: what it does and the position the top-level
// stage takes after it (0: none; the next item follows directly).
struct PipelineItem {
    const char* name;
    std::function<void()> action;
    int step;
};
// The pipeline in its fixed order, for the images in `isoPaths`: from
// clearing the cancel flags to the root container's regeneration.
std::vector<PipelineItem> patchPipeline();
// The top-level stage of a run and its number of steps: one for the checks
// and one for each job on the output image.
inline constexpr const char* kPatchStage = "Parcheando juego";
inline constexpr int kPatchSteps = 1 + kRunJobCount;

// Changes the working directory to `programDir` when it is not empty.
void enterProgramDir();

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
    // How the last run ended: `succeeded`, or the message of the error that
    // stopped it (empty for a silent end: a cancel, or a check's own box).
    bool succeeded = false;
    std::string errorText;

private:
    std::thread thread_;
};

// "Iso del Orrathel generada satisfactoriamente en\n\n%d hora(s) %d
// minuto(s) %d segundo(s)" for a run of `seconds` (truncated to whole
// seconds).
std::string successMessage(double seconds);

}  // namespace quorvex
