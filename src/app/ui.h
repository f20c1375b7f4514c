// Message boxes and other questions to the user, behind one small interface
// so that the patch run, the checks and the version check work the same
// with the windows, on the console, and in tests.
//
// Implementations: the Qt windows (src/app/gui), the console (command-line
// mode) and a scripted one for tests. Any thread may call `ui().ask`; the
// Qt implementation carries the box over to the user-interface thread and
// blocks the caller until it is answered.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvex {

enum class UiButtons { Ok, OkCancel, YesNo };
enum class UiIcon { None, Information, Warning, Error, Question };
enum class UiAnswer { Ok, Cancel, Yes, No };

struct UiMessage {
    std::string text;
    std::string caption;
    UiButtons buttons = UiButtons::Ok;
    UiIcon icon = UiIcon::None;
    bool secondButtonDefault = false;  // the second button (Cancel, No) is the default
    // The window that owns the box, or null for whatever window is active.
    void* owner = nullptr;
};

class Ui {
public:
    virtual ~Ui() = default;
    virtual UiAnswer ask(const UiMessage& message) = 0;
    // Opens a web address in the desktop's default browser.
    virtual void openWebPage(const std::string& address) = 0;
};

// The process's current implementation (the console one until replaced).
Ui& ui();
void setUi(std::shared_ptr<Ui> implementation);

// Prints caption and text on standard output; a question is answered at the
// terminal when standard input is one, else takes the default button. Web
// pages are handed to the platform's opener.
class ConsoleUi : public Ui {
public:
    UiAnswer ask(const UiMessage& message) override;
    void openWebPage(const std::string& address) override;
};

// For tests: records every box and web page, answers from a queue (and the
// default button when the queue is empty).
class ScriptedUi : public Ui {
public:
    explicit ScriptedUi(std::vector<UiAnswer> answers = {}) : answers_(std::move(answers)) {}
    UiAnswer ask(const UiMessage& message) override;
    void openWebPage(const std::string& address) override;

    std::vector<UiMessage> asked;
    std::vector<std::string> openedPages;

private:
    std::vector<UiAnswer> answers_;
};

// The answer a box gives when nobody chooses.
UiAnswer defaultAnswer(const UiMessage& message);

}  // namespace quorvex
