/*
 * Runs the borderless window that shows a patch run: a slideshow picture, a self-drawn bar and a
 * line of text. The constructor builds the controls, starts the timer and publishes the object in
 * openWindow as its last step, so updates find it complete. An update enters at onProgress, is
 * posted to the user-interface thread, is checked there against openWindow and openings, and ends
 * in apply. Window messages go through windowProc to handle. However the window ends, forget stops
 * the timer and withdraws the pointer before the handle is cleared.
 */
#include "app/gui_win32/form_progress.h"

#include <commctrl.h>

#include <cstdio>
#include <mutex>

#include "app/gui_win32/ui_thread.h"
#include "app/gui_win32/win32_text.h"
#include "util/error.h"

namespace quorvex {

namespace {

constexpr const wchar_t* kProgressClass = L"QuorvexFormProgress";
constexpr UINT_PTR kRollTimer = 1;
// The ids run on from 201, so the label has 202, the bar 203 and the button 204; WM_COMMAND brings
// the button's id back in the low word of wParam.
enum ControlId : int { kPictureId = 201, kLabelId, kBarId, kCancelId };

// The open window and the count of windows opened so far, so that an
// update for a closed window never reaches a later one at the same address.
// Written on the user-interface thread, read by the patch thread.
std::mutex instanceLock;
FormProgress* openWindow = nullptr;
unsigned long openings = 0;

// The bar in the colours of the window's picture: a dark groove with a gilt
// border, a gilt bar shaded from top to bottom.
LRESULT CALLBACK barProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    // The paint below covers the whole client area, so a separate erase would only flicker.
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(bar, &paint);
        RECT client;
        GetClientRect(bar, &client);
        HBRUSH border = CreateSolidBrush(RGB(0x80, 0x60, 0x28));
        HBRUSH groove = CreateSolidBrush(RGB(0x07, 0x07, 0x0f));
        // The border is what remains of this full fill once the groove is laid over it, one pixel
        // further in on each side.
        FillRect(dc, &client, border);
        RECT inside{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
        FillRect(dc, &inside, groove);
        DeleteObject(border);
        DeleteObject(groove);
        // PBM_GETRANGE answers with the low limit for TRUE and the high limit for FALSE. The
        // control keeps range and position, so no second copy has to be kept in step.
        int low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
        int high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
        int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
        // An empty range would divide by zero, and a position at the low end has nothing to fill;
        // both leave the bare groove.
        if (high > low && position > low) {
            long long width = inside.right - inside.left;
            // The product is taken in 64 bits so that a large position cannot overflow. In a bar
            // 200 pixels wide, 25 of 0 to 100 fills 200 * 25 / 100 = 50 pixels.
            int filled = static_cast<int>(width * (position - low) / (high - low));
            int height = inside.bottom - inside.top;
            // Stops at the top, the middle and the bottom.
            const COLORREF stops[] = {RGB(0xf6, 0xdc, 0x96), RGB(0xe2, 0xbc, 0x68), RGB(0x9c, 0x6c, 0x28)};
            for (int row = 0; row < height; ++row) {
                // t runs from 0 in the top row to 1 in the bottom row; a single row would divide
                // by zero and takes the top colour.
                double t = height > 1 ? static_cast<double>(row) / (height - 1) : 0;
                COLORREF from = t < 0.5 ? stops[0] : stops[1], to = t < 0.5 ? stops[1] : stops[2];
                // Each half has its own blend from 0 to 1: t = 0.25 lies midway between the first
                // two stops, t = 0.75 midway between the last two.
                double f = t < 0.5 ? t * 2 : (t - 0.5) * 2;
                // The added 0.5 rounds to the nearest value: red from 246 to 226 at f = 0.5 gives
                // 236.5, cut to 236.
                auto mix = [f](int a, int b) { return static_cast<BYTE>(a + (b - a) * f + 0.5); };
                HBRUSH shade =
                    CreateSolidBrush(RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
                                         mix(GetBValue(from), GetBValue(to))));
                // FillRect leaves out the right and bottom edges, so this strip is exactly one
                // pixel high.
                RECT line{inside.left, inside.top + row, inside.left + filled, inside.top + row + 1};
                FillRect(dc, &line, shade);
                DeleteObject(shade);
            }
        }
        EndPaint(bar, &paint);
        return 0;
    }
    // A subclass is identified by its procedure and id, so the 1 must match the one given to
    // SetWindowSubclass.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(bar, barProc, 1);
    return DefSubclassProc(bar, message, wParam, lParam);
}

// Registers the class once per process, since a second registration of the same name fails. The
// class starts with default handling only; the constructor swaps in windowProc after it has stored
// the object pointer.
void registerProgressClass() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            return DefWindowProcW(window, message, wParam, lParam);
        };
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kProgressClass;
        RegisterClassW(&windowClass);
    });
}

}  // namespace

FormProgress::FormProgress(HWND owner) : owner_(owner) {
    // 1. Settings and layout: no border, not in the task bar, the colour key.
    win32::registerClasses();
    registerProgressClass();
    black_ = CreateSolidBrush(RGB(0, 0, 0));
    POINT at = owner ? win32::centredOn(owner, {kProgressCentreX, kProgressCentreY}, kProgressClientWidth,
                                        kProgressClientHeight)
                     : POINT{0, 0};
    window_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT, kProgressClass,
                              win32::wide(kProgressTitle).c_str(), WS_POPUP | WS_CLIPCHILDREN, at.x, at.y,
                              kProgressClientWidth, kProgressClientHeight, owner, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
    if (!window_) throw Error("the progress window could not be created");
    // windowProc finds its object through this value, so it is stored before the procedure is
    // swapped in.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FormProgress::windowProc));
    // The alpha of 0 has no effect, because only LWA_COLORKEY is given.
    SetLayeredWindowAttributes(window_, RGB(kColourKeyRed, kColourKeyGreen, kColourKeyBlue), 0, LWA_COLORKEY);

    auto spec = [](const char* name) -> const ControlSpec& { return controlNamed(progressWindowControls(), name); };
    pictureBox2 = win32::createPictureBox(window_, spec("pictureBox2"), kPictureId, picture_);
    label6 = win32::createControl(window_, spec("label6"), kLabelId, WC_STATICW, SS_CENTER | SS_CENTERIMAGE, fonts_);
    progressBar1 = win32::createControl(window_, spec("progressBar1"), kBarId, PROGRESS_CLASSW, 0, fonts_);
    // The control goes on keeping range and position; barProc takes over the drawing.
    SetWindowSubclass(progressBar1, barProc, 1, 0);
    SendMessageW(progressBar1, PBM_SETRANGE32, 0, 100);
    SendMessageW(progressBar1, PBM_SETPOS, 0, 0);
    // background_ is passed by address and decoded only after this call, so it holds no picture
    // yet.
    button2 = win32::createSkinnedButton(window_, spec("button2"), kCancelId, &background_, nullptr, fonts_);

    // 3-5. Background, first picture, slideshow.
    background_ = decodePicture("patcher/pbg.jpg");
    setRoll();
    SetTimer(window_, kRollTimer, kRollInterval, nullptr);
    timerActive_ = true;

    // 6. Updates reach the window from now on.
    registerListener();
    // Publishing comes last, so an exception in a step above leaves openWindow as it was. Pointer
    // and count change under one lock and always match for onProgress.
    std::lock_guard<std::mutex> lock(instanceLock);
    openWindow = this;
    ++openings;
}

FormProgress::~FormProgress() {
    // The window goes first, because its controls still use the fonts and the brush deleted below.
    close();
    for (HFONT font : fonts_) DeleteObject(font);
    if (black_) DeleteObject(black_);
}

void FormProgress::registerListener() { Progress::listener = &FormProgress::onProgress; }

FormProgress* FormProgress::instance() {
    // The lock covers the read alone. The pointer stays meaningful after the return only on the
    // user-interface thread, where windows open and close.
    std::lock_guard<std::mutex> lock(instanceLock);
    return openWindow;
}

// A normal close runs this twice, from close and from WM_DESTROY; the second run changes nothing.
// The comparison keeps an older window from withdrawing a newer one.
void FormProgress::forget() {
    stopTimer();
    std::lock_guard<std::mutex> lock(instanceLock);
    if (openWindow == this) openWindow = nullptr;
}

void FormProgress::stopTimer() {
    if (timerActive_ && window_) KillTimer(window_, kRollTimer);
    timerActive_ = false;
}

void FormProgress::showModal() { win32::runModal(window_, owner_); }

void FormProgress::show() { ShowWindow(window_, SW_SHOW); }

void FormProgress::close() {
    // Updates already posted are dropped from here on. DestroyWindow sends WM_DESTROY and
    // WM_NCDESTROY before it returns, so handle has normally cleared window_ by the last line.
    forget();
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    window_ = nullptr;
}

void FormProgress::setRoll() {
    // rollIndex only counts up and the remainder picks the picture: with a rollCount of 4, index 6
    // would show picture 2.
    int i = rollIndex % rollCount;
    std::printf("setRoll(%d);\n", i);
    showPicture(strprintf("patcher/roll/%d.jpg", i).c_str());
}

void FormProgress::nextRoll() {
    rollIndex += 1;
    setRoll();
}

void FormProgress::showPicture(const char* path) {
    const ControlSpec& box = controlNamed(progressWindowControls(), "pictureBox2");
    win32::setPicture(pictureBox2, picture_, fitPicture(decodePicture(path), box.width, box.height));
}

int FormProgress::barMaximum() const { return static_cast<int>(SendMessageW(progressBar1, PBM_GETRANGE, FALSE, 0)); }

int FormProgress::barValue() const { return static_cast<int>(SendMessageW(progressBar1, PBM_GETPOS, 0, 0)); }

void FormProgress::onProgress(std::vector<ProgressEntry> stages, int state) {
    std::lock_guard<std::mutex> lock(instanceLock);
    FormProgress* window = openWindow;
    if (!window) return;
    // The closure owns the stages and remembers the count at posting time, so nothing in it refers
    // to the caller's data.
    win32::UiThread::post([window, opening = openings, stages = std::move(stages), state] {
        {
            // The lock ends with this block and apply runs without it; openWindow cannot change in
            // between, because this same thread writes it.
            std::lock_guard<std::mutex> check(instanceLock);
            if (openWindow != window || openings != opening) return;  // closed meanwhile
        }
        win32::runGuarded([&] { window->apply(stages, state); });
    });
}

void FormProgress::apply(const std::vector<ProgressEntry>& stages, int state) {
    // Any state but kProgressChanged ends the run: above zero is success, the rest failure. Both
    // fill the bar, as position 1 of 0 to 1 is the full width.
    if (state != kProgressChanged) {
        SendMessageW(progressBar1, PBM_SETRANGE32, 0, 1);
        SendMessageW(progressBar1, PBM_SETPOS, 1, 0);
        if (state > 0) {
            win32::setWindowText(label6, kProgressDoneText);
            showPicture("patcher/roll/success.jpg");
        } else {
            win32::setWindowText(label6, kProgressFailedText);
            showPicture("patcher/roll/fail.jpg");
        }
        // Without this the next tick would replace the closing picture.
        stopTimer();
        InvalidateRect(progressBar1, nullptr, FALSE);
        return;
    }
    // An update without stages keeps the last bar and text.
    if (stages.empty()) return;
    ProgressBarView view = progressBarView(stages);
    // The range goes first because the control cuts a position to its current range: with 0 to 100
    // still set, a value of 300 out of 500 would become 100.
    SendMessageW(progressBar1, PBM_SETRANGE32, 0, view.maximum);
    SendMessageW(progressBar1, PBM_SETPOS, static_cast<WPARAM>(view.value), 0);
    InvalidateRect(progressBar1, nullptr, FALSE);
    win32::setWindowText(label6, view.text);
}

LRESULT CALLBACK FormProgress::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<FormProgress*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form && form->window_ == window) return form->handle(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT FormProgress::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            win32::paintWithPicture(window_, background_);
            return 0;
        case WM_DRAWITEM:
            if (win32::drawSkinnedButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
            break;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkColor(dc, RGB(0, 0, 0));
            // The system fills the label's background with this brush after the return, so it is a
            // member and not a local.
            return reinterpret_cast<LRESULT>(black_);
        }
        case WM_SETFOCUS:
            // The window's one control takes the focus, as the forms give it
            // to their first control.
            if (button2) SetFocus(button2);
            return 0;
        case WM_TIMER:
            if (wParam == kRollTimer) win32::runGuarded([this] { nextRoll(); });
            return 0;
        case WM_COMMAND:
            // "Cancelar" asks the owner to close; its closing handler asks
            // whether to cancel the run. The window has no cancel key:
            // Escape (IDCANCEL) does nothing.
            if (LOWORD(wParam) == kCancelId && HIWORD(wParam) == BN_CLICKED && owner_)
                SendMessageW(owner_, WM_CLOSE, 0, 0);
            return 0;
        case WM_CLOSE:
            close();
            return 0;
        case WM_DESTROY:
            // Also reached without close when the owner is destroyed, which takes its owned
            // windows with it.
            forget();
            return 0;
        case WM_NCDESTROY:
            window_ = nullptr;
            return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace quorvex
