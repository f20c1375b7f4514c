#include "app/gui_win32/win32_ui.h"

#include <shellapi.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/gui_win32/ui_thread.h"
#include "app/gui_win32/win32_text.h"

namespace quorvex {

UINT Win32Ui::boxStyle(const UiMessage& message) {
    UINT style = MB_SETFOREGROUND;
    switch (message.buttons) {
        case UiButtons::Ok:
            style |= MB_OK;
            break;
        case UiButtons::OkCancel:
            style |= MB_OKCANCEL;
            break;
        case UiButtons::YesNo:
            style |= MB_YESNO;
            break;
    }
    switch (message.icon) {
        case UiIcon::None:
            break;
        case UiIcon::Information:
            style |= MB_ICONINFORMATION;
            break;
        case UiIcon::Warning:
            style |= MB_ICONWARNING;
            break;
        case UiIcon::Error:
            style |= MB_ICONERROR;
            break;
        case UiIcon::Question:
            style |= MB_ICONQUESTION;
            break;
    }
    if (message.secondButtonDefault && message.buttons != UiButtons::Ok) style |= MB_DEFBUTTON2;
    // Without an owner the box belongs to the task, so that it still
    // stops the windows of this thread.
    if (!message.owner) style |= MB_TASKMODAL;
    return style;
}

UiAnswer Win32Ui::answerOf(int result, const UiMessage& message) {
    switch (result) {
        case IDOK:
            return UiAnswer::Ok;
        case IDCANCEL:
            // A Yes/No box closed otherwise has no Cancel: its default.
            return message.buttons == UiButtons::OkCancel ? UiAnswer::Cancel : defaultAnswer(message);
        case IDYES:
            return UiAnswer::Yes;
        case IDNO:
            return UiAnswer::No;
    }
    return defaultAnswer(message);
}

namespace {

BOOL CALLBACK noteEnabledWindow(HWND window, LPARAM found) {
    if (IsWindowVisible(window) && IsWindowEnabled(window))
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

}  // namespace

UiAnswer Win32Ui::showBox(const UiMessage& message) {
    HWND owner = static_cast<HWND>(message.owner);
    if (owner && !IsWindow(owner)) owner = nullptr;
    // Shown over the window the owner has open (the progress window): an X
    // window manager keeps a box above its own owner only, and a click on
    // that other window would otherwise raise it over the box, which keeps
    // the keyboard unseen.
    if (owner) owner = GetLastActivePopup(owner);
    // The box stops every window of the program, not only its owner: while
    // it is up, the progress window's "Cancelar" cannot ask a second time.
    std::vector<HWND> stopped;
    EnumThreadWindows(GetCurrentThreadId(), noteEnabledWindow, reinterpret_cast<LPARAM>(&stopped));
    for (HWND window : stopped)
        if (window != owner) EnableWindow(window, FALSE);
    int result =
        MessageBoxW(owner, win32::wide(message.text).c_str(), win32::wide(message.caption).c_str(), boxStyle(message));
    for (HWND window : stopped)
        if (window != owner && IsWindow(window)) EnableWindow(window, TRUE);
    return answerOf(result, message);
}

Win32Ui::~Win32Ui() { *self_ = nullptr; }

bool Win32Ui::postToSelf(std::function<void(Win32Ui&)> action) {
    return win32::UiThread::post([self = self_, action = std::move(action)] {
        if (Win32Ui* ui = *self) action(*ui);
    });
}

bool Win32Ui::loopEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

void Win32Ui::messageLoopEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    answered_.notify_all();
}

UiAnswer Win32Ui::ask(const UiMessage& message) {
    if (loopEnded() || !win32::UiThread::isOpen()) return defaultAnswer(message);
    if (win32::UiThread::onUserInterfaceThread()) {
        // Boxes of other threads wait until this one is answered.
        bool wasShowing = showing_;
        showing_ = true;
        UiAnswer answer = showBox(message);
        showing_ = wasShowing;
        if (!showing_) postToSelf([](Win32Ui& ui) { ui.serveQueue(); });
        return answer;
    }

    // The answer travels back through a shared slot: the posted call may
    // run after this thread has given up waiting (the loop ended).
    struct Pending {
        std::optional<UiAnswer> answer;
    };
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back([this, pending, message] {
            UiAnswer answer = loopEnded() ? defaultAnswer(message) : showBox(message);
            std::lock_guard<std::mutex> answering(mutex_);
            pending->answer = answer;
            answered_.notify_all();
        });
    }
    bool posted = postToSelf([](Win32Ui& ui) { ui.serveQueue(); });
    if (!posted) return defaultAnswer(message);
    std::unique_lock<std::mutex> lock(mutex_);
    answered_.wait(lock, [&] { return pending->answer.has_value() || ended_; });
    return pending->answer ? *pending->answer : defaultAnswer(message);
}

void Win32Ui::serveQueue() {
    // A box's own message loop may run this again: the box that is up is
    // answered first.
    if (showing_) return;
    showing_ = true;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queued_.empty()) break;
            next = std::move(queued_.front());
            queued_.pop_front();
        }
        next();
    }
    showing_ = false;
}

void Win32Ui::openWebPage(const std::string& address) {
    if (win32::UiThread::onUserInterfaceThread()) {
        openOnDesktop(address);
    } else if (!loopEnded()) {
        postToSelf([address](Win32Ui& ui) { ui.openOnDesktop(address); });
    }
}

void Win32Ui::openOnDesktop(const std::string& address) {
    ShellExecuteW(nullptr, L"open", win32::wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace quorvex
