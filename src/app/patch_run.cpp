#include "app/patch_run.h"

#include <filesystem>

#include "app/disk_room.h"
#include "app/output_check.h"
#include "app/ui.h"
#include "app/work_area_lock.h"
#include "app/work_area_origin.h"
#include "jobs/field.h"
#include "jobs/misc.h"
#include "jobs/movie.h"
#include "jobs/script.h"
#include "util/error.h"
#include "util/platform/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

std::array<std::string, 2> isoPaths;
std::string programDir;
std::atomic<bool> patchRunning{false};

void enterProgramDir() {
    if (programDir.empty()) return;
    std::error_code error;
    std::filesystem::current_path(platform::hostPath(programDir), error);
    if (error)
        throw Error(
            strprintf("Can't change the working directory to '%s': %s", programDir.c_str(), error.message().c_str()));
}

namespace {

// The run's claim on the work area, from before the first image is opened
// until the run has ended (released by PatchThread::finish).
std::shared_ptr<void> runClaim;
// The output image the run opened, checked again before success.
MadeImage runOutput;

}  // namespace

std::vector<PipelineItem> patchPipeline() {
    std::vector<PipelineItem> items;
    auto add = [&items](std::initializer_list<PipelineItem> more) { items.insert(items.end(), more); };
    // The table's jobs of `run`, in table order, from `step` on: the checks
    // share theirs, each job on the output image has one of its own.
    auto addJobs = [&items](JobRun run, int step) {
        for (const JobRow& job : jobTable()) {
            if (job.run != run) continue;
            items.push_back({job.entry, [&job] { job.call(patchJobs(), false); }, step});
            if (run == JobRun::Job) ++step;
        }
    };
    add({
        {"startRun", [] { startRun(); }, 0},
        {"enterProgramDir", [] { enterProgramDir(); }, 0},
        {"makeWorkFolders", [] { FS::makeWorkFolders(); }, 0},
        {"claimWorkArea", [] { runClaim = claimWorkArea(); }, 0},
        {"checkDistinct", [] { FS::checkDistinct(isoPaths[0], isoPaths[1]); }, 0},
        {"openInput", [] { FS::openInput(isoPaths[0]); }, 0},
    });
    addJobs(JobRun::Checks, 1);
    // openOutput and checkLengths run back to back and set step 1 again, so
    // the stage stays at its first step while the image is duplicated. The
    // room for the copy is checked before the copy starts.
    add({
        {"adoptWorkArea", [] { adoptWorkArea(currentOrigin(isoPaths[0])); }, 0},
        // The map scripts, the run's longest job, begin in the background
        // on the checked input.
        {"startMapsAhead", [] { startMapsAhead(isoPaths[0]); }, 0},
        // So does the packing of the world map's compass, one long piece of
        // work that would otherwise come at the end of the run.
        {"startCompassAhead", [] { startCompassAhead(isoPaths[0]); }, 0},
        // And the copying of the root container's unchanged files, which
        // the last job would otherwise do on its own at the end.
        {"startRootFilesAhead", [] { startRootFilesAhead(isoPaths[0]); }, 0},
        {"checkRoomForOutput", [] { checkRoomForOutput(isoPaths[0], isoPaths[1]); }, 0},
        {"openOutput", [] { FS::openOutput(isoPaths[0], isoPaths[1]); }, 0},
        {"noteOutputImage", [] { runOutput = noteOutputImage(isoPaths[1]); }, 0},
        {"checkLengths", [] { patchJobs().checkLengths(); }, 1},
    });
    addJobs(JobRun::Job, 2);
    // The output was copied behind the jobs and is whole only once the
    // copy has ended, so the last job's step waits for the copy: the stage
    // does not read as complete while the copy still runs.
    const int lastStep = items.back().step;
    items.back().step = 0;
    add({
        {"finishOutput", [] { FS::finishOutput(); }, lastStep},
        // Last, once nothing writes the output any more.
        {"verifyOutputImage", [] { verifyOutputImage(runOutput); }, 0},
    });
    return items;
}

std::string successMessage(double seconds) {
    long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
    int hours = static_cast<int>(total / 3600);
    int minutes = static_cast<int>((total / 60) % 60);
    int secs = static_cast<int>(total % 60);
    return strprintf("Iso del Orrathel generada satisfactoriamente en\n\n%d hora(s) %d minuto(s) %d segundo(s)", hours,
                     minutes, secs);
}

PatchThread::PatchThread(PatchWindow* window) : form(window) {}

PatchThread::~PatchThread() { join(); }

void PatchThread::start() {
    join();
    thread_ = std::thread([this] { run(); });
}

void PatchThread::join() {
    if (thread_.joinable()) thread_.join();
}

void PatchThread::patch() {
    // Opened before startRun restarts the clock, so the first estimate of
    // this stage means nothing; the inner stages are unaffected.
    ProgressScope stage(kPatchStage, kPatchSteps);
    for (const PipelineItem& item : patchPipeline()) {
        item.action();
        if (item.step == 0) continue;
        checkCancel();
        Progress::update(item.step, 0, {});
    }
}

void PatchThread::finish(bool ok) {
    stopMapsAhead();
    stopCompassAhead();
    stopRootFilesAhead();
    runStopped = true;
    for (ContainerPtr* imageSet : {&FS::output, &FS::input}) {
        try {
            FS::closeImage(*imageSet);
        } catch (...) {
            // Closing never stops the end of a run.
        }
    }
    runClaim.reset();
    Progress::notify(ok ? kProgressSucceeded : kProgressFailed);
}

namespace {

void showBox(PatchWindow* form, const std::string& text, const char* caption, UiIcon icon) {
    UiMessage message;
    message.text = text;
    message.caption = caption;
    message.buttons = UiButtons::Ok;
    message.icon = icon;
    message.owner = form ? form->boxOwner() : nullptr;
    ui().ask(message);
}

}  // namespace

int PatchThread::run() {
    patchRunning = true;
    succeeded = false;
    errorText.clear();
    if (form) form->setControlsEnabled(false);
    lastMovieReport() = {};
    bool failed = false;
    try {
        patch();
        double seconds = static_cast<double>(elapsedSeconds());
        finish(true);
        succeeded = true;
        // Movies the run had to leave in English are named in the same box.
        showBox(form, successMessage(seconds) + untranslatedMoviesNote(lastMovieReport()), "Ok", UiIcon::Warning);
    } catch (const std::exception& error) {
        failed = true;
        errorText = error.what();
    } catch (...) {
        failed = true;
        errorText = "Unknown error";
    }
    if (failed) {
        // A failure after the run succeeded (the success box itself) leaves
        // the run's verdict as it was.
        if (!succeeded) finish(false);
        if (!errorText.empty()) {
            try {
                showBox(form, errorText, "Error", UiIcon::None);
            } catch (...) {
                // Nobody is left to tell; the run still ends in its idle state.
            }
        }
    }
    if (form) form->setControlsEnabled(true);
    patchRunning = false;
    if (form) form->closeProgress();
    return 0;
}

}  // namespace quorvex
