/*
 * Supplies the windows' layout tables and decisions, and ties each patch run to the window it
 * reports to. The launcher wraps the window in a Run, which is itself a PatchWindow: the patch
 * thread talks to the Run, and the Run passes requests on until windowGone() cuts the link.
 * Whether a run is going is read from the shared patchRunning and runStopped flags, not from the
 * Run object. windowGone() has to come before the window is destroyed.
 */
#include "app/window_model.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/platform/console.h"
#include "util/error.h"
#include "util/platform/files.h"

namespace quorvex {

namespace {

// (name, x, y, width, height, text, font, points)
const ControlSpec kMainControls[] = {
    {"textBox1", 120, 250, 280, 18, nullptr, "Lucida", 10},
    {"button1", 416, 245, 104, 26, "Seleccionar...", "Lucida", 8},
    {"textBox2", 120, 298, 280, 18, nullptr, "Lucida", 10},
    {"button2", 416, 292, 104, 26, "Seleccionar...", "Lucida", 8},
    {"button3", 176, 360, 288, 40, "Parchear", "Georgia", 14},
    {"label1", 224, 432, 192, 40, "", nullptr, 0},
    {"label2", 200, 24, 232, 128, "", nullptr, 0},
    {"label3", 600, 120, 24, 24, "", nullptr, 0},
    {"slowLabel", 120, 16, 24, 24, "", nullptr, 0},
    {"label7", 120, 230, 280, 16, "Selecciona la ISO original en inglés:", nullptr, 0},
    {"label8", 120, 274, 280, 16, "Escoge el nombre de la ISO a crear en castellano:", nullptr, 0},
    {"label10", 120, 244, 280, 26, "", nullptr, 0},
    {"label9", 120, 292, 280, 26, "", nullptr, 0},
};

// "button2" is also a name in the main window's table, so names are unique within one table only
// and a lookup needs the right one.
const ControlSpec kProgressControls[] = {
    {"pictureBox2", 12, 33, 400, 216, nullptr, nullptr, 0},
    {"label6", 20, 264, 304, 16, kProgressStartText, "Lucida", 9},
    {"progressBar1", 16, 284, 304, 16, nullptr, nullptr, 0},
    {"button2", 328, 282, 88, 20, "Cancelar", "Georgia", 9},
};

const ControlSpec kSecretPicture = {"pictureBox1", 0, 0, kSecretClientWidth, kSecretClientHeight, nullptr, nullptr, 0};

}  // namespace

std::span<const ControlSpec> mainWindowControls() { return kMainControls; }
std::span<const ControlSpec> progressWindowControls() { return kProgressControls; }
const ControlSpec& secretPictureControl() { return kSecretPicture; }

// The result refers into the caller's table and lasts as long as that table does.
const ControlSpec& controlNamed(std::span<const ControlSpec> controls, std::string_view name) {
    for (const ControlSpec& control : controls)
        if (name == control.name) return control;
    throw Error("no control named '" + std::string(name) + "'");
}

std::string mainWindowTitle(const std::vector<uint8_t>& version) {
    return "Orrathel (en español) :: Quillmark :: Versión :: " + std::string(version.begin(), version.end()) +
           " :: " + kBuildDate;
}

std::string hostPathForm(const std::string& path) {
    std::string form = path;
    for (char& c : form)
        if (c == '/') c = platform::pathSeparator();
    return form;
}

ProgressBarView progressBarView(const std::vector<ProgressEntry>& stages) {
    ProgressBarView view;
    int64_t maximum = stages.front().total * 100;
    int64_t value = 0, weight = 100;
    for (size_t i = 0; i < stages.size() && i < 3; ++i) {
        // With stages 3/10, 1/2 and 5/10 the maximum is 1000 and the value 300 + 50 + 5 = 355. A
        // stage without a total adds nothing, but the weight still drops, so the stages after it
        // keep their scale.
        if (stages[i].total > 0) value += (stages[i].position * weight * 10) / stages[i].total;
        weight /= 10;
    }
    view.maximum = static_cast<int>(maximum);
    view.value = static_cast<int>(value);
    // The innermost stage gives the text even when it lies deeper than the three that move the
    // bar.
    const ProgressEntry& inner = stages.back();
    view.text = inner.label + " (" + std::to_string(inner.position) + "/" + std::to_string(inner.total) + ")";
    return view;
}

bool patchAllowed(bool enabled, const std::string& inputPath) {
    if (!enabled || inputPath.empty()) return false;
    std::error_code ignored;
    // The error code form keeps a bad or unreachable path from throwing; it just counts as not
    // allowed.
    return std::filesystem::is_regular_file(platform::hostPath(inputPath), ignored);
}

UiMessage cancelQuestion(void* owner) {
    UiMessage question;
    question.text = "¿Cancelar el parcheo a mitad?";
    question.caption = "Advertencia";
    question.buttons = UiButtons::YesNo;
    question.icon = UiIcon::Information;
    // Makes No the default, so the run goes on unless the user picks Yes.
    question.secondButtonDefault = true;
    question.owner = owner;
    return question;
}

void waitForRunStopped() {
    int counter = 5000;
    while (!runStopped) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The old value is tested, so 5000 down to 1 go on and 0 leaves the loop after sleep 5001.
        // The caller isn't told which way the wait ended.
        if (!(counter-- > 0)) break;
    }
}

// One run and the window it reports to, which it forgets when the window
// goes; requests pass under the lock, so that none is halfway to the window
// when it is forgotten.
class PatchLauncher::Run final : public PatchWindow {
public:
    // The thread gets a pointer to a Run still being built; the lock and window are set by then,
    // as they are declared before it.
    explicit Run(PatchWindow& window) : window_(&window), thread_(this) {}
    void setControlsEnabled(bool enabled) override {
        // Held during the forwarded call, which makes forget() wait for a request under way. A
        // window method reached from here must not call windowGone(), which takes the same mutex.
        std::lock_guard<std::mutex> lock(lock_);
        if (window_) window_->setControlsEnabled(enabled);
    }
    void closeProgress() override {
        std::lock_guard<std::mutex> lock(lock_);
        if (window_) window_->closeProgress();
    }
    void* boxOwner() override {
        std::lock_guard<std::mutex> lock(lock_);
        return window_ ? window_->boxOwner() : nullptr;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(lock_);
        window_ = nullptr;
    }
    PatchThread& thread() { return thread_; }

private:
    std::mutex lock_;
    PatchWindow* window_;
    PatchThread thread_;  // last: joined before the rest goes
};

PatchLauncher::PatchLauncher() = default;

// The released Run is never deleted, so a thread still going can keep calling it. Deleting it
// would join the thread and hold up the exit.
PatchLauncher::~PatchLauncher() {
    // A run that has not stopped is left to the end of the process, with
    // what it reports to.
    if (running()) (void)run_.release();
}

RunLauncher PatchLauncher::launcher() {
    // The launcher keeps a bare pointer to this object and must not be called after it is gone.
    return [this](PatchWindow& window) {
        // The previous run has finished (the window was disabled until it
        // ended); its thread is collected before the next one starts.
        if (run_) run_->thread().join();
        run_ = std::make_unique<Run>(window);
        run_->thread().start();
    };
}

void PatchLauncher::windowGone() {
    if (run_) run_->forget();
}

// A finished Run stays in run_ until the next launch, so the pointer alone doesn't show that a run
// is going.
bool PatchLauncher::running() const { return run_ && patchRunning; }

}  // namespace quorvex
