// The patcher's main window, `MyForm`, in the Win32 API: a fixed 640 x 480
// skinned window with the background picture of the patch archive, the two
// path boxes with their pickers, the "Parchear" button that starts a patch
// run and shows the progress window, and invisible hotspots over the
// picture (two web pages, the secret window, a trace line). Buttons and web
// hotspots make the game's menu sounds.
//
// Threads: the window lives on the user-interface thread (UiThread). The
// patch thread reaches it only through `PatchWindow` (setControlsEnabled,
// closeProgress), whose requests are posted to the user-interface thread in
// call order; a request that arrives after the window is gone is dropped.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui_win32/controls.h"
#include "app/gui_win32/media.h"
#include "app/patch_run.h"
#include "app/window_model.h"

namespace quorvex {

class FormProgress;
class MyForm;

// The main window instance: the owner of the run's message boxes.
extern MyForm* mainForm;
// "patcher/bg.jpg", decoded by the main window's construction.
extern Picture backgroundImage;
// "patcher/cursor1.wav", "patcher/cursor2.wav", "patcher/cursor3.wav".
extern std::vector<uint8_t> soundHover;
extern std::vector<uint8_t> soundSelect;
extern std::vector<uint8_t> soundCancel;

// The file a picker chose, or nothing when it was cancelled. Tests replace
// the common dialogs with their own.
struct PickerRequest {
    HWND owner;
    bool saving;
    std::string initialFile;  // UTF-8, the path box's text
};
using PickerDialog = std::function<std::optional<std::string>(const PickerRequest& request)>;
// The common dialog of comdlg32 with the pickers' filter, title and (when
// saving) default extension.
std::optional<std::string> commonFileDialog(const PickerRequest& request);

class MyForm : public PatchWindow {
public:
    // Builds the window (reading its picture, sounds and version text from
    // the patch archive, which raises when one is missing), sets mainForm and
    // starts the version check. The window is not shown yet.
    explicit MyForm(RunLauncher launcher);
    ~MyForm() override;
    MyForm(const MyForm&) = delete;
    MyForm& operator=(const MyForm&) = delete;

    HWND handle() const { return window_; }
    void show();
    // Asks the window to close, as the close box does; true when it closed.
    bool close();

    // PatchWindow: callable from any thread.
    void setControlsEnabled(bool enabled) override;
    void closeProgress() override;
    void* boxOwner() override { return window_; }

    void updatePatchButton();
    // The open progress window, or null.
    FormProgress* progressWindow() const { return progress_; }
    // The control of the window's table called `name`.
    HWND control(std::string_view name) const;
    // The pickers' dialog (the common dialog unless a test replaced it).
    PickerDialog pickerDialog = commonFileDialog;

    HWND textBox1 = nullptr;
    HWND button1 = nullptr;
    HWND textBox2 = nullptr;
    HWND button2 = nullptr;
    HWND button3 = nullptr;
    HWND label1 = nullptr;
    HWND label2 = nullptr;
    HWND label3 = nullptr;
    HWND slowLabel = nullptr;
    HWND label7 = nullptr;
    HWND label8 = nullptr;
    HWND label10 = nullptr;
    HWND label9 = nullptr;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void onCommand(int id, int code);
    void onSelectInput();
    void onSelectOutput();
    void onPatchClick();
    void onClosing();
    void applyControlsEnabled(bool enabled);
    void applyCloseProgress();
    // Runs `action` on the user-interface thread: at once when called there,
    // else posted; dropped once the window is being destroyed.
    void onWindowThread(std::function<void()> action);
    bool showPicker(bool saving, HWND box);
    void showPath(HWND box, const std::string& path);

    RunLauncher launcher_;
    HWND window_ = nullptr;
    FormProgress* progress_ = nullptr;
    std::vector<HWND> controls_;  // in the table's order
    std::vector<HFONT> fonts_;
    HBRUSH black_ = nullptr;
    HICON icon_ = nullptr;
    win32::TransparentLabel hotspots_[6];
    // Guards posting to the window against its destruction.
    std::shared_ptr<std::mutex> postLock_;
    std::shared_ptr<bool> alive_;
};

}  // namespace quorvex
