// The secret window, `FormSecret`, in the Win32 API: a small borderless
// window holding one picture of the patch archive, opened from a hidden
// hotspot of the main window and closed by a click on the picture.
//
// Threads: the user-interface thread only.
#pragma once

#include <windows.h>

#include "app/gui_win32/controls.h"

namespace quorvex {

class FormSecret {
public:
    // Builds the window over `owner`, centred over it; not yet shown.
    explicit FormSecret(HWND owner);
    ~FormSecret();
    FormSecret(const FormSecret&) = delete;
    FormSecret& operator=(const FormSecret&) = delete;

    HWND handle() const { return window_; }
    // Shows the window modally over its owner; returns when it is closed.
    void showModal();
    const Picture& shownPicture() const { return picture_.picture; }

    HWND pictureBox1 = nullptr;

private:
    HWND owner_;
    HWND window_ = nullptr;
    win32::PictureBox picture_;
};

}  // namespace quorvex
