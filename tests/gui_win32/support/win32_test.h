// Helpers for the Win32 windows' tests (under Wine, on a virtual X screen):
// running the user-interface thread's messages while waiting, answering
// message boxes as a user would from another thread, and recording sounds
// and web pages.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_win32/media.h"
#include "app/gui_win32/win32_ui.h"
#include "app/window_model.h"

namespace quorvex::test {

// Runs the thread's messages until `done` holds or `ms` pass; returns `done`.
bool waitUntil(const std::function<bool()>& done, int ms = 10000);
// Runs the thread's messages for `ms`.
void pump(int ms);
// Runs `steps` from the message loop as soon as one runs (for tests whose
// action blocks in a modal window).
void whenLoopRuns(std::function<void()> steps);

// What a message box showed.
struct SeenBox {
    std::string caption;
    std::string text;
    std::vector<int> buttons;  // IDOK, IDCANCEL, IDYES, IDNO, in that order of testing
    int defaultButton = 0;
    UiIcon icon = UiIcon::None;
    HWND owner = nullptr;
    DWORD thread = 0;  // the thread that shows it
};

// Answers the message boxes of this process that appear, one answer per
// box in order (IDOK, IDYES, ...), by clicking the button as a user would,
// from a thread of its own; records what each box showed.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<int> answers);
    ~BoxAnswerer();
    std::vector<SeenBox> seen() const;
    // Called on the answerer's thread with each box just before it is answered.
    std::function<void(const SeenBox&)> beforeAnswer;
    bool done() const;

private:
    void poll();
    mutable std::mutex mutex_;
    std::vector<int> answers_;
    std::vector<SeenBox> seen_;
    std::vector<HWND> answered_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sounds by name: "hover", "select", "cancel" (the window's three sounds),
// or "other".
class RecordingSounds : public SoundOutput {
public:
    void play(const std::vector<uint8_t>& wav) override;
    std::vector<std::string> played;
};

// The windows' ui, with web pages recorded instead of opened.
class RecordingUi : public Win32Ui {
public:
    std::vector<std::string> openedPages;

protected:
    void openOnDesktop(const std::string& address) override;
};

// A click of the left button in the middle of `control`, as the mouse makes it.
void click(HWND control);
// The text of a control, as UTF-8.
std::string textOf(HWND control);

// What the screen shows of a window's client area, once it has been painted.
Picture clientPixels(HWND window);
// Checks that the skinned button `button` shows `look` in `shot` (the
// pixels of its parent's client area, over the parent's picture
// `background`): the border's colour along its edges, the fill's gradient
// down its left side, a text pixel near the text's
// colour, and its rounded corners showing more of the picture than of the
// border.
void expectSkin(const Picture& shot, HWND button, const ButtonLook& look, const Picture& background);

}  // namespace quorvex::test
