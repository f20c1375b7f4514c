#include "app/gui_win32/window_entry.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/gui_win32/controls.h"
#include "app/gui_win32/form_progress.h"
#include "app/gui_win32/main_basic.h"
#include "app/gui_win32/media.h"
#include "app/gui_win32/ui_thread.h"
#include "app/gui_win32/win32_ui.h"

namespace quorvex {

namespace {

void showFatalError(const std::string& text) {
    UiMessage message;
    message.text = text;
    message.caption = "Fatal Error";
    message.buttons = UiButtons::Ok;
    message.icon = UiIcon::Error;
    Win32Ui::showBox(message);
}

bool leadsNowhere(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

// Before the program entry, so that the entry keeps the console as the
// terminal it writes to besides the logs.
const bool consoleAttached = [] {
    attachParentConsole();
    return true;
}();

// Tells the runs, as the window goes, that it is gone.
struct WindowGone {
    PatchLauncher& runs;
    ~WindowGone() { runs.windowGone(); }
};

}  // namespace

void attachParentConsole() {
    bool output = leadsNowhere(STD_OUTPUT_HANDLE), error = leadsNowhere(STD_ERROR_HANDLE);
    if (!output && !error) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* ignored = nullptr;
    if (output) freopen_s(&ignored, "CONOUT$", "w", stdout);
    if (error) freopen_s(&ignored, "CONOUT$", "w", stderr);
    if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_UNKNOWN) freopen_s(&ignored, "CONIN$", "r", stdin);
}

int showMainWindow(PatchLauncher& runs) {
    try {
        MyForm form(runs.launcher());
        // Declared after the window, so that it goes first.
        WindowGone gone{runs};
        form.show();
        MSG message;
        while (IsWindow(form.handle())) {
            BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got <= 0) break;  // a handler's error asked the loop to end
            if (IsDialogMessageW(form.handle(), &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (std::exception_ptr error = win32::takeHandlerError()) std::rethrow_exception(error);
        return 0;
    } catch (const std::exception& error) {
        showFatalError(error.what());
        return 1;
    }
}

int runMainWindow(int, char**) {
    (void)consoleAttached;
    win32::UiThread::open();
    win32::registerClasses();
    startPictures();
    auto windowsUi = std::make_shared<Win32Ui>();
    setUi(windowsUi);
    FormProgress::registerListener();

    PatchLauncher runs;
    int exitCode = showMainWindow(runs);
    windowsUi->messageLoopEnded();
    win32::UiThread::close();
    setSoundOutput(nullptr);
    if (runs.running()) {
        // Closing the window ends the program even while the patch thread
        // has not stopped; it is not waited for.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exitCode);
    }
    setUi(nullptr);
    return exitCode;
}

}  // namespace quorvex
