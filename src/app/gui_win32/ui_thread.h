// The user-interface thread of the Win32 windows and the one way other
// threads reach it: actions posted to a hidden message-only window, run by
// the thread's message loop in the order they were posted. Once the
// thread's loop is over (`close`), posting drops the action.
//
// Threads: `open` and `close` on the user-interface thread; `post` and
// `onUserInterfaceThread` from any thread.
#pragma once

#include <functional>

namespace quorvex::win32 {

class UiThread {
public:
    // Makes the calling thread the user-interface thread.
    static void open();
    // Ends posting; actions still queued are dropped without running.
    static void close();
    static bool isOpen();
    // Runs `action` on the user-interface thread; false (and dropped) when
    // there is none.
    static bool post(std::function<void()> action);
    static bool onUserInterfaceThread();
    // Runs the queued actions and other messages of the calling thread until
    // `done` holds or `ms` pass (a modal loop for tests); returns `done`.
    static bool pumpUntil(const std::function<bool()>& done, int ms);
};

}  // namespace quorvex::win32
