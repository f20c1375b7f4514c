/*
 * Carries functions from any thread to the thread that called `open`, as messages to a hidden
 * window. Each function is allocated on the heap and its ownership travels in the message: the
 * window procedure runs and frees it, or `close` frees it without running it. One mutex guards the
 * window and its thread id together.
 */
#include "app/gui_win32/ui_thread.h"

#include <windows.h>

#include <memory>
#include <mutex>

namespace quorvex::win32 {

namespace {

constexpr UINT kRunAction = WM_APP + 1;
constexpr const wchar_t* kDispatcherClass = L"QuorvexDispatcher";

// The message-only window of the user-interface thread; null when there is
// none. The lock keeps `close` from destroying it while an action is posted.
std::mutex postLock;
HWND dispatcher = nullptr;
DWORD uiThreadId = 0;

LRESULT CALLBACK dispatcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunAction) {
        // Taking ownership first frees the function even if it throws. The lock is not held here,
        // so an action may itself call `post`.
        std::unique_ptr<std::function<void()>> action(reinterpret_cast<std::function<void()>*>(lParam));
        (*action)();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void UiThread::open() {
    std::lock_guard<std::mutex> lock(postLock);
    if (dispatcher) return;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = dispatcherProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kDispatcherClass;
    RegisterClassW(&windowClass);  // fails harmlessly when already registered
    dispatcher = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    uiThreadId = GetCurrentThreadId();
}

void UiThread::close() {
    std::lock_guard<std::mutex> lock(postLock);
    if (!dispatcher) return;
    // Destroying the window discards its queued messages and would leak the functions they point
    // to, so they are taken out first; the lock keeps `post` from adding another in between.
    MSG queued;
    while (PeekMessageW(&queued, dispatcher, kRunAction, kRunAction, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(queued.lParam);
    DestroyWindow(dispatcher);
    dispatcher = nullptr;
    uiThreadId = 0;
}

bool UiThread::isOpen() {
    std::lock_guard<std::mutex> lock(postLock);
    return dispatcher != nullptr;
}

bool UiThread::post(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(postLock);
    if (!dispatcher) return false;
    auto* queued = new std::function<void()>(std::move(action));
    // When posting fails no message owns the function, so it is freed here.
    if (!PostMessageW(dispatcher, kRunAction, 0, reinterpret_cast<LPARAM>(queued))) {
        delete queued;
        return false;
    }
    return true;
}

bool UiThread::onUserInterfaceThread() {
    std::lock_guard<std::mutex> lock(postLock);
    return dispatcher && GetCurrentThreadId() == uiThreadId;
}

bool UiThread::pumpUntil(const std::function<bool()>& done, int ms) {
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    while (!done()) {
        if (GetTickCount64() > end) return done();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // PeekMessageW has removed the quit message, so it is posted again for the outer
                // loop to end on.
                PostQuitMessage(static_cast<int>(message.wParam));
                return done();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Waits at most 5 ms, because `done` may come true through another thread without any
        // message arriving here.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

}  // namespace quorvex::win32
