/*
 * Shows one picture in a small popup that a click on the picture closes. The constructor creates
 * the popup hidden; showModal hands it to the modal loop and returns once the window is gone.
 */
#include "app/gui_win32/form_secret.h"

#include <mutex>

#include "app/gui_win32/win32_text.h"
#include "app/window_model.h"
#include "util/error.h"

namespace quorvex {

namespace {

constexpr const wchar_t* kSecretClass = L"QuorvexFormSecret";

void registerSecretClass() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kSecretClass;
        RegisterClassW(&windowClass);
    });
}

}  // namespace

FormSecret::FormSecret(HWND owner) : owner_(owner) {
    win32::registerClasses();
    registerSecretClass();
    POINT at = owner ? win32::centredOver(owner, kSecretClientWidth, kSecretClientHeight) : POINT{0, 0};
    window_ =
        CreateWindowExW(WS_EX_TOOLWINDOW, kSecretClass, win32::wide(kSecretTitle).c_str(), WS_POPUP, at.x, at.y,
                        kSecretClientWidth, kSecretClientHeight, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_) throw Error("the secret window could not be created");
    const ControlSpec& spec = secretPictureControl();
    pictureBox1 = win32::createPictureBox(window_, spec, 301, picture_);
    win32::setPicture(pictureBox1, picture_, fitPicture(decodePicture("patcher/secret.jpg"), spec.width, spec.height));
    // The callback captures this, so the object must outlive the window. DestroyWindow also
    // destroys the picture box whose click is being handled, so nothing after it may use that
    // control.
    picture_.onClick = [this] {
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
    };
}

FormSecret::~FormSecret() {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

void FormSecret::showModal() {
    if (window_) win32::runModal(window_, owner_);
    // The class has the default window procedure, so closing by message does not clear window_;
    // this does, and a second call then shows nothing.
    window_ = nullptr;
}

}  // namespace quorvex
