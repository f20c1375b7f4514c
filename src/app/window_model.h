// What the patcher's windows show and how they decide, apart from the
// toolkit that draws them: the controls' names, bounds, texts and fonts,
// the titles and client sizes, the progress bar's arithmetic, the rule of
// the "Parchear" button, the closing question with its bounded wait, and
// the launcher of the main window's runs. The Qt windows (Linux) and the
// Win32 windows (Windows) are both built from these, and their tests check
// each toolkit's windows against them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/patch_run.h"
#include "app/ui.h"
#include "util/tocommon/run/progress.h"

namespace quorvex {

// One control of a window: its name in the toolkit, bounds in client
// pixels, fixed text (null for none), font family and size in points (null
// family: the toolkit's default font).
struct ControlSpec {
    const char* name;
    int x, y, width, height;
    const char* text;
    const char* font;
    int points;
};

// The main window's controls, in the order they are laid out.
std::span<const ControlSpec> mainWindowControls();
// The progress window's controls.
std::span<const ControlSpec> progressWindowControls();
// The secret window's one picture.
const ControlSpec& secretPictureControl();
// The control called `name` in `controls`; raises when there is none.
const ControlSpec& controlNamed(std::span<const ControlSpec> controls, std::string_view name);

inline constexpr int kMainClientWidth = 640, kMainClientHeight = 480;
inline constexpr int kProgressClientWidth = 424, kProgressClientHeight = 312;
inline constexpr int kSecretClientWidth = 302, kSecretClientHeight = 452;
// Where the progress window is centred, in the main window's client
// coordinates: the middle of its panel (the path boxes and the buttons), so
// that the title of the main window's picture stays in view and the
// see-through border shows only the night sky around the panel.
inline constexpr int kProgressCentreX = 320, kProgressCentreY = 314;
inline constexpr const char* kProgressTitle = "Form Progress";
inline constexpr const char* kSecretTitle = "Form Secret";
// The title's fixed build-date text.
inline constexpr const char* kBuildDate = "Fri Jul 18 22:04:39 2008";
// The pickers' filter in the forms toolkit's form ("text|pattern|...") and title.
inline constexpr const char* kIsoFilter = "Imagen de CD (*.iso)|*.iso|Todos los Archivos (*.*)|*.*";
inline constexpr const char* kPickerTitle = "Selecciona ISO";
inline constexpr const char* kPickerExtension = "iso";
// The progress window's status texts.
inline constexpr const char* kProgressStartText = "Parcheando...";
inline constexpr const char* kProgressDoneText = "Listo ^_^";
inline constexpr const char* kProgressFailedText = "Error :`(";
inline constexpr int kRollCount = 8;          // pictures "patcher/roll/0.jpg" to "7.jpg"
inline constexpr int kRollInterval = 40'000;  // ms per slideshow picture
// The pure-red colour key of the progress window: those pixels are see-through.
inline constexpr uint8_t kColourKeyRed = 255, kColourKeyGreen = 0, kColourKeyBlue = 0;

// The skin of the windows' push buttons ("Seleccionar...", "Parchear",
// "Cancelar"): night blue with a gilt edge and cream text, the colours of
// the pictures they sit on (the pictures draw a gilt frame around each
// button, one pixel clear of it). Both toolkits draw their buttons from it.
struct SkinColour {
    uint8_t red, green, blue;
    bool operator==(const SkinColour&) const = default;
};
// One state of a button: its text, its one-pixel border, and its fill, a
// gradient from top to bottom through the middle (a flat fill has three
// equal stops).
struct ButtonLook {
    SkinColour text;
    SkinColour border;
    SkinColour fillTop, fillMiddle, fillBottom;
    bool flat() const { return fillTop == fillMiddle && fillMiddle == fillBottom; }
};
struct ButtonSkin {
    ButtonLook normal;
    ButtonLook hot;       // the pointer over it, or the keyboard focus on it
    ButtonLook pressed;   // held down, by the mouse or the space bar
    ButtonLook disabled;  // whatever else holds
    int cornerRadius;     // pixels; the corners show the picture under the button
};
inline constexpr ButtonSkin kButtonSkin{
    {{0xf2, 0xe2, 0xb4}, {0x5a, 0x44, 0x20}, {0x34, 0x30, 0x6a}, {0x22, 0x1f, 0x4c}, {0x15, 0x12, 0x2e}},
    {{0xff, 0xf4, 0xd0}, {0xe2, 0xbc, 0x68}, {0x4a, 0x44, 0x90}, {0x30, 0x2b, 0x68}, {0x1d, 0x19, 0x40}},
    {{0xe2, 0xbc, 0x68}, {0xe2, 0xbc, 0x68}, {0x10, 0x0e, 0x24}, {0x10, 0x0e, 0x24}, {0x10, 0x0e, 0x24}},
    {{0x6c, 0x64, 0x50}, {0x3a, 0x2e, 0x18}, {0x14, 0x12, 0x26}, {0x14, 0x12, 0x26}, {0x14, 0x12, 0x26}},
    2,
};

// The main window's title for the archive's version text, taken byte for byte.
std::string mainWindowTitle(const std::vector<uint8_t>& version);
// `path` with every "/" replaced by the host's separator.
std::string hostPathForm(const std::string& path);

// What the progress bar and the status text show for a copy of the stages.
struct ProgressBarView {
    int maximum = 0;
    int value = 0;
    std::string text;
};
// Maximum = outermost total x 100; each of the first three stages with a
// total adds position x weight x 10 / total (weights 100, 10, 1; 64-bit,
// truncated); the text is "label (position/total)" of the innermost stage.
// `stages` is not empty.
ProgressBarView progressBarView(const std::vector<ProgressEntry>& stages);

// Whether "Parchear" may be pressed: the controls are enabled and the input
// path names an existing regular file (a link to one counts).
bool patchAllowed(bool enabled, const std::string& inputPath);

// The question the main window asks when it is closed during a run.
UiMessage cancelQuestion(void* owner);
// After a Yes: waits for the run to stop at its next cancel check, sleeping
// 1 ms between tests of runStopped and giving up after 5001 sleeps, so that
// a patch thread waiting for the window cannot hold it for long.
void waitForRunStopped();

// Starts a patch run reporting to `window` and returns at once; the run
// lives on its own thread.
using RunLauncher = std::function<void(PatchWindow& window)>;

// Starts the patch runs of the main window, one PatchThread at a time. A
// run reports to its window through the launcher, because the run's thread
// may outlive the window (the program ends without waiting for it): once
// the window is gone, what the run still asks of it is dropped.
class PatchLauncher {
public:
    PatchLauncher();
    ~PatchLauncher();
    PatchLauncher(const PatchLauncher&) = delete;
    PatchLauncher& operator=(const PatchLauncher&) = delete;
    RunLauncher launcher();
    // True when a run is still going (the program ends without waiting).
    bool running() const;
    // Called before the window the runs report to is destroyed: from then on
    // a run's requests are dropped and its boxes have no owner. Returns once
    // no request is reaching the window.
    void windowGone();

private:
    class Run;
    std::unique_ptr<Run> run_;
};

// The windowed program, started by the program entry when no option is
// given: shows the main window and runs the message loop until it closes;
// 0 then. An error that escapes the window (its construction, or a handler)
// is shown in a "Fatal Error" box, and the result is 1. The program ends
// when the window closes even if a run has not stopped yet. Each toolkit's
// windows define it.
int runMainWindow(int argc, char** argv);

}  // namespace quorvex
