// The Win32 windows' implementation of `ui`: message boxes of user32 and
// the shell's "open" verb for web pages.
//
// Threads: `ask` may be called on any thread. The box is always shown on
// the user-interface thread (UiThread); a caller on another thread posts it
// there, in order, and waits until it is answered; boxes asked while one is
// up wait for it to be answered, so they come one after another, in the
// order asked, never piled over each other. Once the message loop
// has ended, every pending and later question is answered at once with its
// default button, so that a thread that asks while the program ends is
// never stuck. What a ui posts to the user-interface thread is dropped when
// the ui has been replaced and destroyed by the time it would run.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/ui.h"

namespace quorvex {

class Win32Ui : public Ui {
public:
    ~Win32Ui() override;
    UiAnswer ask(const UiMessage& message) override;
    void openWebPage(const std::string& address) override;

    // Called when the message loop has ended: from now on questions take
    // their default button.
    void messageLoopEnded();
    bool loopEnded();

    // The MessageBoxW style for `message`: buttons, icon, default button.
    static UINT boxStyle(const UiMessage& message);
    // The answer for MessageBoxW's result.
    static UiAnswer answerOf(int result, const UiMessage& message);
    // Shows the box for `message` on the calling thread and returns its answer.
    static UiAnswer showBox(const UiMessage& message);

protected:
    // Opens the address; runs on the user-interface thread.
    virtual void openOnDesktop(const std::string& address);

private:
    // Shows the queued boxes one after another (user-interface thread).
    void serveQueue();
    // Runs `action` with this ui on the user-interface thread, if the ui
    // still exists then; false when there is no such thread.
    bool postToSelf(std::function<void(Win32Ui&)> action);

    // This ui while it exists, null after; shared with what it posted.
    std::shared_ptr<std::atomic<Win32Ui*>> self_ = std::make_shared<std::atomic<Win32Ui*>>(this);

    std::mutex mutex_;
    std::condition_variable answered_;
    bool ended_ = false;
    // Boxes asked from other threads and not yet shown; whether one is up.
    std::deque<std::function<void()>> queued_;
    bool showing_ = false;
};

}  // namespace quorvex
