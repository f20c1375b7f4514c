/*
 * Routes the program's questions through one process-wide Ui, made as the console version on first
 * use and replaceable at run time. The console version prints the box, then reads and parses a
 * typed word, while the scripted one replays a queue. Both fall back on defaultAnswer when no
 * answer comes. A mutex guards the shared pointer only, so a reference taken from ui() must not be
 * used after setUi drops that object.
 */
#include "app/ui.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/platform/console.h"
#include "app/platform/host.h"

namespace quorvex {

namespace {

std::mutex uiMutex;
std::shared_ptr<Ui> current;

const char* buttonChoices(UiButtons buttons) {
    switch (buttons) {
        case UiButtons::Ok:
            return "[OK]";
        case UiButtons::OkCancel:
            return "[OK/Cancel]";
        case UiButtons::YesNo:
            return "[Yes/No]";
    }
    return "";
}

// The answer a typed word stands for, or the default for anything else.
UiAnswer parseAnswer(const std::string& typed, const UiMessage& message) {
    std::string word;
    // Blanks go wherever they stand, not just at the ends, so " Y es" is read as "yes".
    for (char c : typed)
        if (c != ' ' && c != '\t' && c != '\r') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    switch (message.buttons) {
        case UiButtons::Ok:
            return UiAnswer::Ok;
        case UiButtons::OkCancel:
            if (word == "ok" || word == "o" || word == "aceptar") return UiAnswer::Ok;
            if (word == "cancel" || word == "c" || word == "cancelar") return UiAnswer::Cancel;
            break;
        case UiButtons::YesNo:
            if (word == "yes" || word == "y" || word == "si" || word == "s" || word == "sí") return UiAnswer::Yes;
            if (word == "no" || word == "n") return UiAnswer::No;
            break;
    }
    return defaultAnswer(message);
}

}  // namespace

Ui& ui() {
    std::lock_guard<std::mutex> lock(uiMutex);
    if (!current) current = std::make_shared<ConsoleUi>();
    return *current;
}

void setUi(std::shared_ptr<Ui> implementation) {
    std::lock_guard<std::mutex> lock(uiMutex);
    // A null pointer brings the console version back at the next ui() call.
    current = std::move(implementation);
}

UiAnswer defaultAnswer(const UiMessage& message) {
    switch (message.buttons) {
        case UiButtons::Ok:
            return UiAnswer::Ok;
        case UiButtons::OkCancel:
            return message.secondButtonDefault ? UiAnswer::Cancel : UiAnswer::Ok;
        case UiButtons::YesNo:
            return message.secondButtonDefault ? UiAnswer::No : UiAnswer::Yes;
    }
    return UiAnswer::Ok;
}

UiAnswer ConsoleUi::ask(const UiMessage& message) {
    std::printf("%s\n%s\n", message.caption.c_str(), message.text.c_str());
    // An Ok box has one possible answer, so it never waits for input, even at a terminal.
    if (message.buttons == UiButtons::Ok || !platform::stdinIsTerminal()) {
        std::fflush(stdout);
        return defaultAnswer(message);
    }
    std::printf("%s ", buttonChoices(message.buttons));
    // The prompt has no newline, so it is flushed before the read blocks.
    std::fflush(stdout);
    std::string typed;
    if (!platform::readInputLine(typed)) return defaultAnswer(message);
    return parseAnswer(typed, message);
}

void ConsoleUi::openWebPage(const std::string& address) {
    if (!platform::openWithDesktop(address)) std::printf("%s\n", address.c_str());
}

UiAnswer ScriptedUi::ask(const UiMessage& message) {
    // Recorded before the queue is looked at, so boxes answered by default are listed too.
    asked.push_back(message);
    if (answers_.empty()) return defaultAnswer(message);
    UiAnswer answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
}

void ScriptedUi::openWebPage(const std::string& address) { openedPages.push_back(address); }

}  // namespace quorvex
