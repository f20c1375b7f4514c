/*
 * Runs the main window: two path boxes with their pickers, a patch button and hotspots over one
 * background picture. After construction windowProc passes messages to handle, which sends
 * commands to onCommand and closing to onClosing. A patch click copies the paths to isoPaths,
 * calls the launcher and stays in the modal loop of a FormProgress. Other threads come in through
 * onWindowThread, which posts their work and drops it once the object is gone. Closing during a
 * run asks first, then waits for the run to stop.
 */
#include "app/gui_win32/main_basic.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>

#include "app/gui_win32/form_progress.h"
#include "app/gui_win32/form_secret.h"
#include "app/gui_win32/ui_thread.h"
#include "app/gui_win32/win32_text.h"
#include "app/http.h"
#include "app/ui.h"
#include "app/web_settings.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

MyForm* mainForm = nullptr;
// Shared by the whole program: the buttons and hotspots get its address, and the constructor
// decodes it after the buttons exist.
Picture backgroundImage;
std::vector<uint8_t> soundHover;
std::vector<uint8_t> soundSelect;
std::vector<uint8_t> soundCancel;

namespace {

constexpr const wchar_t* kMainClass = L"QuorvexMyForm";
constexpr int kFirstControlId = 101;  // the table's controls take 101, 102, ... in order
// A resource id, which has nothing to do with the control id of the same number.
constexpr int kProgramIcon = 101;
constexpr DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kMainExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// The place in the table decides the id: the third entry, index 2, gets 103. An unknown name
// throws, so a returned id less kFirstControlId is a valid index into controls_.
int idOf(std::string_view name) {
    std::span<const ControlSpec> table = mainWindowControls();
    for (size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name) return kFirstControlId + static_cast<int>(i);
    throw Error("no control named '" + std::string(name) + "'");
}

// The forms filter "text|pattern|text|pattern" as comdlg32 wants it: pairs
// of strings, each ended by a zero, the whole ended by another.
std::wstring dialogFilter(const char* formsFilter) {
    std::wstring filter = win32::wide(formsFilter);
    for (wchar_t& c : filter)
        if (c == L'|') c = L'\0';
    // The text "a|b" holds one bar and becomes a, zero, b; the two zeros added here end b and then
    // the list.
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    return filter;
}

}  // namespace

// Returns the chosen path as UTF-8, or nothing when the dialog is cancelled or fails, as both give
// FALSE. The structure holds only pointers, so the strings must stay alive until the dialog
// returns.
std::optional<std::string> commonFileDialog(const PickerRequest& request) {
    std::wstring filter = dialogFilter(kIsoFilter);
    std::wstring title = win32::wide(kPickerTitle);
    std::wstring extension = win32::wide(kPickerExtension);
    std::wstring file = win32::wide(request.initialFile);
    // The dialog reads the initial name from this buffer and writes the choice back into it, so it
    // needs room for more than the present name.
    file.resize(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = request.owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    // OFN_NOCHANGEDIR asks the dialog to put the working directory back, as relative paths would
    // otherwise follow the user's browsing.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    BOOL chosen;
    if (request.saving) {
        dialog.Flags |= OFN_OVERWRITEPROMPT;
        // Added only when the user types a name without an extension.
        dialog.lpstrDefExt = extension.c_str();
        chosen = GetSaveFileNameW(&dialog);
    } else {
        dialog.Flags |= OFN_FILEMUSTEXIST;
        chosen = GetOpenFileNameW(&dialog);
    }
    if (!chosen) return std::nullopt;
    return win32::utf8(file.c_str());
}

// Posted actions keep their own shares of postLock_ and alive_, so both can still be read after
// the form is gone. The buttons and boxes are built before the paths are shown, and the hotspots
// after the background is decoded.
MyForm::MyForm(RunLauncher launcher)
    : launcher_(std::move(launcher)), postLock_(std::make_shared<std::mutex>()), alive_(std::make_shared<bool>(true)) {
    win32::registerClasses();
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &MyForm::windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kMainClass;
        RegisterClassExW(&windowClass);
    });
    black_ = CreateSolidBrush(RGB(0, 0, 0));

    // 1. The window with the placeholder title and its client size, and
    // the controls: the black frames first, so the path boxes lie above them.
    RECT frame{0, 0, kMainClientWidth, kMainClientHeight};
    // Grows the client size to the outer size. If the frame takes 3 pixels at each side, left
    // becomes -3 and right the width plus 3, so right minus left gives the width plus 6.
    AdjustWindowRectEx(&frame, kMainStyle, FALSE, kMainExStyle);
    // Passing this lets windowProc store the object at WM_NCCREATE and set window_ before the call
    // returns, so handle already serves the messages sent during creation.
    window_ = CreateWindowExW(kMainExStyle, kMainClass, L"title", kMainStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!window_) throw Error("the main window could not be created");

    std::span<const ControlSpec> table = mainWindowControls();
    // Slots are found by place in the table; one whose control is not created stays null.
    controls_.assign(table.size(), nullptr);
    auto spec = [&](const char* name) -> const ControlSpec& { return controlNamed(table, name); };
    auto keep = [&](const char* name, HWND control) {
        controls_[static_cast<size_t>(idOf(name) - kFirstControlId)] = control;
        return control;
    };
    auto frameLabel = [&](const char* name) {
        return keep(name, win32::createControl(window_, spec(name), idOf(name), WC_STATICW, WS_CLIPSIBLINGS, fonts_));
    };
    auto pathBox = [&](const char* name) {
        HWND box = win32::createControl(window_, spec(name), idOf(name), WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, fonts_);
        // The frame labels have WS_CLIPSIBLINGS, so they leave out the boxes lying above them when
        // they paint.
        SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return keep(name, box);
    };
    auto button = [&](const char* name) {
        return keep(name,
                    win32::createSkinnedButton(window_, spec(name), idOf(name), &backgroundImage, &soundHover, fonts_));
    };
    int nextHotspot = 0;
    auto label = [&](const char* name, std::function<void()> onClick, bool hand = false) {
        // Each call takes the next slot, so hotspots_ needs room for the six labels made below.
        win32::TransparentLabel& state = hotspots_[nextHotspot++];
        state.background = &backgroundImage;
        state.onClick = std::move(onClick);
        state.hand = hand;
        return keep(name, win32::createTransparentLabel(window_, spec(name), idOf(name), state, fonts_));
    };
    label10 = frameLabel("label10");
    label9 = frameLabel("label9");
    textBox1 = pathBox("textBox1");
    button1 = button("button1");
    textBox2 = pathBox("textBox2");
    button2 = button("button2");
    button3 = button("button3");  // the accept button by DM_GETDEFID (below)

    // 2-4. The picture, the program-wide window, the version check.
    backgroundImage = decodePicture("patcher/bg.jpg");
    mainForm = this;
    CheckVersion(boxOwner()).start();

    // 5-6. The paths in the host's form; the events are the window's
    // messages (handle below).
    showPath(textBox1, hostPathForm(isoPaths[0]));
    showPath(textBox2, hostPathForm(isoPaths[1]));

    // 7-9. Icon, title, size.
    icon_ = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, 0, 0,
                                          LR_DEFAULTSIZE | LR_SHARED));
    // Loaded with LR_SHARED, the icon belongs to the system, so the destructor leaves it alone.
    if (icon_) {
        SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
    win32::setWindowText(window_, mainWindowTitle(FS::readPatch("version.patch")));

    // 10-15. Sounds, the button's state, the hotspots with their pointers;
    // the focus goes to the input picker when the window is shown.
    soundHover = FS::readPatch("patcher/cursor1.wav");
    soundSelect = FS::readPatch("patcher/cursor2.wav");
    soundCancel = FS::readPatch("patcher/cursor3.wav");
    label1 = label(
        "label1",
        [] {
            playSound(soundSelect);
            ui().openWebPage(webSettings().groupSite);
        },
        true);
    label2 = label(
        "label2",
        [] {
            playSound(soundSelect);
            ui().openWebPage(webSettings().projectPage);
        },
        true);
    label3 = label("label3", [this] {
        FormSecret secret(window_);
        secret.showModal();
    });
    slowLabel = label("slowLabel", [] {
        // The window is never shown modally.
        std::printf("sloooooooow (%d)\n", 0);
        std::fflush(stdout);
    });
    label7 = label("label7", {});
    label8 = label("label8", {});
    updatePatchButton();
    ShowWindow(label3, SW_HIDE);

    // Centred on the screen's work area.
    RECT area;
    // Half of what the window leaves free goes on each side: an area from 60 to 1920 and a width
    // of 800 give (60 + 1920 - 800) / 2 = 590. If the call fails, the system's default position
    // stays.
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
        int width = frame.right - frame.left, height = frame.bottom - frame.top;
        SetWindowPos(window_, nullptr, (area.left + area.right - width) / 2, (area.top + area.bottom - height) / 2, 0,
                     0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

MyForm::~MyForm() {
    {
        // Clearing the flag comes first: no other thread can post after it, and actions already
        // posted stop at their check.
        std::lock_guard<std::mutex> lock(*postLock_);
        *alive_ = false;
    }
    if (mainForm == this) mainForm = nullptr;
    applyCloseProgress();
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    for (HFONT font : fonts_) DeleteObject(font);
    if (black_) DeleteObject(black_);
}

void MyForm::show() {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    SetForegroundWindow(window_);
    SetFocus(button1);
}

bool MyForm::close() {
    // SendMessageW returns after onClosing has run, so window_ tells the outcome: null when
    // closed, still set when the user chose to let the run go on.
    if (window_) SendMessageW(window_, WM_CLOSE, 0, 0);
    return !window_;
}

HWND MyForm::control(std::string_view name) const {
    return controls_[static_cast<size_t>(idOf(name) - kFirstControlId)];
}

// Runs the action at once on the user-interface thread; from any other it posts it and returns
// without waiting for the result.
void MyForm::onWindowThread(std::function<void()> action) {
    if (win32::UiThread::onUserInterfaceThread()) {
        action();
        return;
    }
    std::lock_guard<std::mutex> lock(*postLock_);
    // Tested under the same lock the destructor takes, so the form cannot be marked gone between
    // this test and the post.
    if (!*alive_) return;
    win32::UiThread::post([alive = alive_, postLock = postLock_, action = std::move(action)] {
        {
            // Only the captured shares are used here, because the form itself may no longer exist.
            std::lock_guard<std::mutex> check(*postLock);
            if (!*alive) return;
        }
        action();
    });
}

void MyForm::setControlsEnabled(bool enabled) {
    onWindowThread([this, enabled] { applyControlsEnabled(enabled); });
}

void MyForm::applyControlsEnabled(bool enabled) {
    // A posted action can arrive after the window is destroyed but before the object is.
    if (!window_) return;
    for (HWND control : {textBox1, textBox2, button1, button2}) EnableWindow(control, enabled);
    EnableWindow(button3, patchAllowed(enabled, win32::windowText(textBox1)));
}

// The state of textBox1 serves as the record of whether the controls are on, so editing the path
// cannot by itself override an earlier setControlsEnabled(false).
void MyForm::updatePatchButton() { applyControlsEnabled(IsWindowEnabled(textBox1) != FALSE); }

void MyForm::closeProgress() {
    onWindowThread([this] { applyCloseProgress(); });
}

void MyForm::applyCloseProgress() {
    FormProgress* progress = progress_;
    // Cleared before close, so a nested call finds null and does nothing. The pointer does not own
    // the window; the unique_ptr in onPatchClick does.
    progress_ = nullptr;
    if (progress) progress->close();
}

// A long path shows its end, the file's name, with the caret after it (as
// a text box given its text by the toolkit does).
void MyForm::showPath(HWND box, const std::string& path) {
    win32::setWindowText(box, path);
    const LRESULT length = SendMessageW(box, WM_GETTEXTLENGTH, 0, 0);
    // Equal start and end select nothing and only place the caret: 8 and 8 for a path of 8
    // characters.
    SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

bool MyForm::showPicker(bool saving, HWND box) {
    // The box's present text is the dialog's starting name, and a cancelled dialog leaves the box
    // unchanged.
    std::optional<std::string> chosen = pickerDialog({window_, saving, win32::windowText(box)});
    if (chosen) {
        showPath(box, *chosen);
        playSound(soundSelect);
    } else {
        playSound(soundCancel);
    }
    return chosen.has_value();
}

void MyForm::onSelectInput() {
    showPicker(false, textBox1);
    updatePatchButton();
}

void MyForm::onSelectOutput() { showPicker(true, textBox2); }

void MyForm::onPatchClick() {
    isoPaths[0] = win32::windowText(textBox1);
    isoPaths[1] = win32::windowText(textBox2);
    // The launcher is called before the progress window exists; updates that arrive until its
    // constructor ends are dropped in FormProgress::onProgress.
    if (launcher_) launcher_(*this);
    enterProgramDir();
    auto progress = std::make_unique<FormProgress>(window_);
    progress_ = progress.get();
    progress->showModal();
    // applyCloseProgress may have cleared progress_ during the modal loop; if not, it must not
    // outlive the object that goes at the end of this method.
    if (progress_ == progress.get()) progress_ = nullptr;
}

void MyForm::onClosing() {
    if (patchRunning) {
        // Any answer but Yes leaves window and run as they are. After a Yes, the window is taken
        // down only once the wait for the run has ended.
        if (ui().ask(cancelQuestion(boxOwner())) != UiAnswer::Yes) return;
        requestCancel();
        waitForRunStopped();
    }
    playSound(soundCancel);
    Sleep(300);
    applyCloseProgress();
    if (window_) DestroyWindow(window_);
}

void MyForm::onCommand(int id, int code) {
    // Enter outside a button is the accept button's, when it is enabled.
    if (id == IDOK && code == BN_CLICKED) {
        // Enters again with the button's own id, so Enter gives the same sound and handler as a
        // click; a disabled button ignores the key.
        if (IsWindowEnabled(button3)) onCommand(idOf("button3"), BN_CLICKED);
        return;
    }
    HWND from = GetDlgItem(window_, id);
    // Only the input path decides whether patching is allowed, so changes in textBox2 need no
    // update.
    if (from == textBox1 && code == EN_CHANGE) {
        updatePatchButton();
        return;
    }
    if (code != BN_CLICKED) return;
    // The handler is chosen before the sound plays, so a command from another control stays
    // silent.
    void (MyForm::*handler)() = nullptr;
    if (from == button1) handler = &MyForm::onSelectInput;
    if (from == button2) handler = &MyForm::onSelectOutput;
    if (from == button3) handler = &MyForm::onPatchClick;
    if (!handler) return;
    // The sound starts before the click's handler runs.
    playSound(soundSelect);
    win32::runGuarded([this, handler] { (this->*handler)(); });
}

LRESULT CALLBACK MyForm::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that come before this one find no stored pointer and get default handling.
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* form = reinterpret_cast<MyForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form) {
        // CreateWindowExW has not returned yet at this point, so the handle is taken from the
        // message.
        if (!form->window_) form->window_ = window;
        if (form->window_ == window) return form->handle(message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT MyForm::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            // The picture covers the whole client area.
            return 1;
        case WM_PAINT: {
            win32::paintWithPicture(window_, backgroundImage);
            // The secret hotspot becomes clickable with the first paint; it
            // paints the picture under itself, so it stays invisible.
            if (label3 && !IsWindowVisible(label3)) ShowWindow(label3, SW_SHOWNA);
            return 0;
        }
        case WM_DRAWITEM:
            if (win32::drawSkinnedButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
            break;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkColor(dc, RGB(0, 0, 0));
            return reinterpret_cast<LRESULT>(black_);
        }
        case DM_GETDEFID:
            // The dialog key handling asks this to learn which button Enter stands for;
            // DC_HASDEFID in the high word marks the id as valid.
            return MAKELRESULT(idOf("button3"), DC_HASDEFID);
        case WM_COMMAND:
            onCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_CLOSE:
            win32::runGuarded([this] { onClosing(); });
            return 0;
        case WM_DESTROY:
            // Wakes the message loop, which ends with the window.
            PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
            return 0;
        case WM_NCDESTROY:
            // The stored pointer must go together with window_: if it stayed, windowProc would see
            // a null window_ at a later message and take the dying handle again.
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            window_ = nullptr;
            return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace quorvex
