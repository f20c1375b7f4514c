// The windows' implementation of `ui`: message boxes of Qt Widgets and the
// desktop's web browser.
//
// Threads: `ask` may be called on any thread. The box is always shown on the
// user-interface thread (the one that owns the application object); a
// caller on another thread posts it there and waits until it is answered.
// Once the message loop has ended, every pending and later question is
// answered at once with its default button, so that a thread that asks
// while the program ends is never stuck.
#pragma once

#include <QString>
#include <condition_variable>
#include <mutex>

#include "app/ui.h"

class QMessageBox;

namespace quorvex {

class QtUi : public Ui {
public:
    UiAnswer ask(const UiMessage& message) override;
    void openWebPage(const std::string& address) override;

    // Called when the message loop has ended (and by the application's
    // aboutToQuit): from now on questions take their default button.
    void messageLoopEnded();
    bool loopEnded();

    // The box `ask` shows for `message`, not yet shown (for the windows'
    // own tests of captions, buttons and icons).
    static QMessageBox* makeBox(const UiMessage& message);

protected:
    // Opens the address on the user-interface thread.
    virtual void openOnDesktop(const QString& address);

private:
    UiAnswer showBox(const UiMessage& message);

    std::mutex mutex_;
    std::condition_variable answered_;
    bool ended_ = false;
};

// Qt's own texts (the standard buttons of the boxes, the file dialogs) in
// Spanish, whatever the system's language: the host's Qt translations
// ("qtbase_es", Debian's qt6-translations-l10n) installed into the
// application. False, leaving Qt's English, when the host has none.
bool installSpanishQtTranslations();

}  // namespace quorvex
