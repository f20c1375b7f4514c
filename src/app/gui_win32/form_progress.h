// The progress window, `FormProgress`, in the Win32 API: a borderless
// layered window shown modally over the main window while a patch run
// works. It shows a slideshow (a picture every 40 seconds), a bar made of
// the first three levels of the run's progress stages, the innermost stage
// as text, and a "Cancelar" button that asks the main window to close; at
// the end, a success or failure picture. The pure-red pixels of the window
// are see-through (the layered window's colour key).
//
// Threads: the window lives on the user-interface thread. `onProgress` is
// the progress listener and runs on the patch thread: it only posts the
// update to the user-interface thread and returns; updates run in call
// order, and those that arrive once the window has closed (or before it has
// finished its construction) are ignored.
#pragma once

#include <windows.h>

#include <vector>

#include "app/gui_win32/controls.h"
#include "app/window_model.h"
#include "util/tocommon/run/progress.h"

namespace quorvex {

class FormProgress {
public:
    // Builds the window over `owner` (the main window, not yet shown), shows
    // slideshow picture 0, starts the slideshow timer and becomes the instance.
    explicit FormProgress(HWND owner);
    ~FormProgress();
    FormProgress(const FormProgress&) = delete;
    FormProgress& operator=(const FormProgress&) = delete;

    HWND handle() const { return window_; }
    HWND owner() const { return owner_; }
    // Shows the window modally over its owner; returns when it is closed.
    void showModal();
    // Shows the window without a modal loop (for tests).
    void show();
    // Closes the window: the timer stops and the window stops being the instance.
    void close();

    // Shows slideshow picture rollIndex mod rollCount.
    void setRoll();
    // One tick of the slideshow timer.
    void nextRoll();
    bool timerActive() const { return timerActive_; }
    // The picture the slideshow box shows.
    const Picture& shownPicture() const { return picture_.picture; }
    // The bar's range and position.
    int barMaximum() const;
    int barValue() const;

    // The progress listener (registered with Progress by registerListener).
    static void onProgress(std::vector<ProgressEntry> stages, int state);
    static void registerListener();
    // The progress window that is currently open, or null.
    static FormProgress* instance();

    HWND button2 = nullptr;
    HWND pictureBox2 = nullptr;
    HWND progressBar1 = nullptr;
    HWND label6 = nullptr;
    int rollIndex = 0;
    static constexpr int rollCount = kRollCount;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void apply(const std::vector<ProgressEntry>& stages, int state);
    void showPicture(const char* path);
    void stopTimer();
    void forget();

    HWND owner_;
    HWND window_ = nullptr;
    Picture background_;
    win32::PictureBox picture_;
    std::vector<HFONT> fonts_;
    HBRUSH black_ = nullptr;
    bool timerActive_ = false;
};

}  // namespace quorvex
