/*
 * Draws a run's live progress line and puts messages and questions to the person at the terminal,
 * while standard output gets a copy of them. Stages arrive through Progress::listener and are only
 * stored; a drawing thread wakes at intervals, samples the share done for TimeLeft, has describe
 * build a line that fits, and writes it if needed. say and ask suspend that line around their own
 * text. activeMutex guards which line is current, mutex_ the stages and the stop request, and
 * output_ the drawing and clearing.
 */
#include "app/terminal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/platform/console.h"
#include "app/platform/host.h"
#include "util/error.h"

namespace quorvex {

namespace {

Terminal processTerminal;
std::mutex activeMutex;
TerminalProgress* activeProgress = nullptr;

// Cuts UTF-8 text to at most `limit` characters.
std::string cutToColumns(const std::string& text, int limit) {
    if (limit <= 0) return text;
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes start with the bits 10 and aren't counted, so the cut never
        // splits a character: "sí/no" with limit 2 gives "sí", three bytes.
        bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && characters++ == limit) return text.substr(0, i);
    }
    return text;
}

// The answer a typed word stands for, or the default for anything else.
UiAnswer answerOf(const std::string& typed, const UiMessage& message) {
    std::string word;
    // White space is dropped wherever it stands, so " S i " is read as "si".
    for (char c : typed)
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (message.buttons == UiButtons::OkCancel) {
        if (word == "a" || word == "aceptar" || word == "ok" || word == "o") return UiAnswer::Ok;
        if (word == "c" || word == "cancelar" || word == "cancel") return UiAnswer::Cancel;
    } else if (message.buttons == UiButtons::YesNo) {
        if (word == "s" || word == "si" || word == "sí" || word == "y" || word == "yes") return UiAnswer::Yes;
        if (word == "n" || word == "no") return UiAnswer::No;
    }
    return defaultAnswer(message);
}

const char* answerName(UiAnswer answer) {
    switch (answer) {
        case UiAnswer::Ok:
            return "aceptar";
        case UiAnswer::Cancel:
            return "cancelar";
        case UiAnswer::Yes:
            return "sí";
        case UiAnswer::No:
            return "no";
    }
    return "";
}

std::string prompt(const UiMessage& message) {
    const char* choices = message.buttons == UiButtons::OkCancel ? "aceptar/cancelar" : "sí/no";
    return strprintf("[%s; Intro: %s] ", choices, answerName(defaultAnswer(message)));
}

}  // namespace

void Terminal::show(std::string_view text) const {
    if (present()) platform::writeTo(console_.output, text);
}

void Terminal::say(std::string_view text) const {
    if (!present()) return;
    // Held until the line is back: the destructor of TerminalProgress takes this mutex first, so
    // the object can't go away between suspend and resume. Calling say or active from in here
    // would deadlock.
    std::lock_guard<std::mutex> lock(activeMutex);
    if (activeProgress) activeProgress->suspend();
    show(text);
    if (activeProgress) activeProgress->resume();
}

TerminalProgress* TerminalProgress::active() {
    std::lock_guard<std::mutex> lock(activeMutex);
    return activeProgress;
}

void Terminal::write(std::string_view text) const { platform::writeTo(console_.output, text); }

void Terminal::writeError(std::string_view text) const { platform::writeTo(console_.error, text); }

void Terminal::reportError(std::string_view text) const {
    if (!(console_.outputIsTerminal && console_.errorIsTerminal)) writeError(text);
}

int Terminal::columns() const { return present() ? platform::terminalColumns(console_.output) : 0; }

Terminal& terminal() { return processTerminal; }

// Assigns in place, so references already obtained from terminal() see the new value.
void setTerminal(const Terminal& value) { processTerminal = value; }

std::string clockText(double seconds) {
    long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
    return strprintf("%lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
}

// Each level divides one unit of the level above. Stages at 2 of 4 and 1 of 2 give 2/4 + 1/4 * 1/2
// = 0.625. A level without a total ends the sum, as nothing below it has a known share.
double TerminalProgress::doneFraction(const std::vector<ProgressEntry>& stages) {
    double done = 0;
    double share = 1;  // the part of the whole that one unit of this level stands for
    for (size_t level = 0; level < stages.size() && level < 3; ++level) {
        const ProgressEntry& stage = stages[level];
        if (stage.total <= 0) break;
        double position = static_cast<double>(std::clamp<int64_t>(stage.position, 0, stage.total));
        done += share * position / static_cast<double>(stage.total);
        share /= static_cast<double>(stage.total);
    }
    return std::clamp(done, 0.0, 1.0);
}

void TimeLeft::sample(double seconds, double done) {
    // The first sample only sets the starting point, since lastSeconds_ begins at -1.
    if (lastSeconds_ >= 0) {
        double dt = seconds - lastSeconds_;
        double dd = done - lastDone_;
        // With samples 0.2 s apart, the pace limit is 0.02: a gain of 0.03 is a leap, one of 0.015
        // is not. Progress that goes backwards is left out as well.
        bool leap = dd < 0 || (dd > kLeapShare && dd > dt * kLeapPace);
        if (!leap && dt > 0) {
            pacedSeconds_ += dt;
            window_.push_back({dt, dd});
            windowSeconds_ += dt;
            windowDone_ += dd;
            // The oldest go as long as the rest still fill the window.
            while (window_.size() > 1 && windowSeconds_ - window_.front().seconds >= kWindowSeconds) {
                // The two sums must always match the deque, because estimate reads only them.
                windowSeconds_ -= window_.front().seconds;
                windowDone_ -= window_.front().done;
                window_.pop_front();
            }
        }
    }
    // Moved on after a leap too, so the next difference starts behind it.
    lastSeconds_ = seconds;
    lastDone_ = done;
}

double TimeLeft::estimate() const {
    // A window without progress has no pace to project, and would mean dividing by zero.
    if (pacedSeconds_ < kSettleSeconds || windowDone_ <= 0) return -1;
    if (lastDone_ >= 1) return 0;
    // Half done, with 0.05 gained in a 30 s window, gives 0.5 * 30 / 0.05 = 300 s.
    return (1 - lastDone_) * windowSeconds_ / windowDone_;
}

namespace {

size_t characterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

}  // namespace

std::string TerminalProgress::describe(const std::vector<ProgressEntry>& stages, double elapsed, double secondsLeft,
                                       bool cancelling, int columns) {
    std::string step;
    if (stages.size() >= 2)
        step = strprintf("[%lld/%lld] ", static_cast<long long>(stages.front().position),
                         static_cast<long long>(stages.front().total));
    const ProgressEntry* inner = nullptr;
    // Searches from the innermost stage outwards, passing over stages without a label. If none has
    // one, name and position stay empty.
    for (auto stage = stages.rbegin(); stage != stages.rend(); ++stage)
        if (!stage->label.empty()) {
            inner = &*stage;
            break;
        }
    std::string name, position;
    if (inner) {
        name = inner->label;
        if (inner->total > 1 || inner->position > 0)
            position = strprintf(" (%lld/%lld)", static_cast<long long>(inner->position),
                                 static_cast<long long>(inner->total));
    }
    double done = doneFraction(stages);
    // Rounded down, so that 100% doesn't appear while work remains.
    std::string percent = strprintf("  %d%%", static_cast<int>(std::floor(done * 100)));
    std::string clock = "  " + clockText(elapsed);
    std::string tail;
    if (secondsLeft >= 0 && done < 1) tail += "  quedan ~" + clockText(std::round(secondsLeft));
    if (cancelling) tail += "  cancelando...";

    auto line = [&] { return step + name + position + percent + clock + tail; };
    // One column stays free: a character in the last one can make the terminal wrap, and "\r"
    // would then return to the wrong row.
    const size_t limit = columns > 0 ? static_cast<size_t>(columns - 1) : 0;
    if (limit == 0 || characterCount(line()) <= limit) return line();
    // Too wide: what matters least goes first.
    for (std::string* part : {&clock, &step, &position}) {
        part->clear();
        if (characterCount(line()) <= limit) return line();
    }
    size_t rest = characterCount(percent + tail);
    // For 40 columns, limit is 39. "  50%" and "  quedan ~0:05:00" take 5 + 17, leaving room for
    // 17: 16 characters of the name and the ellipsis.
    size_t room = limit > rest ? limit - rest : 0;
    // With room 1 the name would be cut to 0, which cutToColumns takes as no limit.
    if (room >= 2) {
        name = cutToColumns(name, static_cast<int>(room - 1)) + "…";
        return line();
    }
    // Drops the two separating spaces, as nothing stands before the percentage now.
    return cutToColumns(percent.substr(2) + tail, static_cast<int>(limit));
}

TerminalProgress::TerminalProgress(const Terminal& terminal)
    : terminal_(terminal), previous_(Progress::listener), started_(std::chrono::steady_clock::now()) {
    Progress::listener = [this](std::vector<ProgressEntry> stages, int state) { onProgress(std::move(stages), state); };
    // Without a terminal no thread is started, and the listener merely stores the stages.
    if (terminal_.present()) drawer_ = std::thread([this] { draw(); });
    std::lock_guard<std::mutex> lock(activeMutex);
    activeProgress = this;
}

TerminalProgress::~TerminalProgress() {
    {
        // The order matters: first say can no longer reach this object, then the listener goes
        // back, then the thread is stopped and joined, and only then is the line cleared, when
        // nothing can draw it again.
        std::lock_guard<std::mutex> lock(activeMutex);
        if (activeProgress == this) activeProgress = nullptr;
    }
    Progress::listener = previous_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_, which draw holds from testing stop_ until it waits, so the wake-up
        // can't fall between the two.
        stop_ = true;
    }
    wake_.notify_all();
    if (drawer_.joinable()) drawer_.join();
    std::lock_guard<std::mutex> out(output_);
    clearLine();
}

void TerminalProgress::onProgress(std::vector<ProgressEntry> stages, int state) {
    // On the patch thread: hand the copy over and return.
    if (state != kProgressChanged) return;
    std::lock_guard<std::mutex> lock(mutex_);
    stages_ = std::move(stages);
}

void TerminalProgress::suspend() {
    // The flag comes before the lock: draw tests it again under output_, so once this returns no
    // line appears until resume. It is a flag and not a count, so one resume ends several
    // suspends.
    suspended_ = true;
    std::lock_guard<std::mutex> out(output_);
    clearLine();
}

void TerminalProgress::resume() {
    suspended_ = false;
    wake_.notify_all();
}

// Called with output_ held.
void TerminalProgress::clearLine() {
    if (!shown_) return;
    // Returns to the start of the row and erases to its end.
    terminal_.show("\r\x1b[K");
    shown_ = false;
}

void TerminalProgress::draw() {
    std::string drawn;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (!suspended_ && !stages_.empty()) {
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            timeLeft_.sample(elapsed, doneFraction(stages_));
            std::string line =
                describe(stages_, elapsed, timeLeft_.estimate(), cancelRequested.load(), terminal_.columns());
            // The line is built from stages_ under the lock but written without it, so onProgress
            // never waits for the terminal.
            lock.unlock();
            {
                std::lock_guard<std::mutex> out(output_);
                // suspend may have run since the first test. A line that was cleared is drawn
                // again even if its text is unchanged.
                if (!suspended_ && (line != drawn || !shown_)) {
                    terminal_.show("\r" + line + "\x1b[K");
                    drawn = line;
                    shown_ = true;
                }
            }
            lock.lock();
            // A stop requested while the lock was released has already sent its notification;
            // without this test the wait below would run its full time.
            if (stop_) break;
        }
        // New stages don't notify, so this time-out sets how often they are looked at; resume and
        // the destructor cut it short.
        wake_.wait_for(lock, std::chrono::milliseconds(200));
    }
}

UiAnswer TerminalUi::ask(const UiMessage& message) {
    if (progress_) progress_->suspend();
    std::printf("%s\n%s\n", message.caption.c_str(), message.text.c_str());
    // Gets the question into the log before the wait for an answer, which may be long.
    std::fflush(stdout);
    terminal_.show(message.caption + "\n" + message.text + "\n");
    UiAnswer answer = defaultAnswer(message);
    const bool question = message.buttons != UiButtons::Ok;
    const bool answerable = question && terminal_.present() && platform::stdinIsTerminal();
    if (answerable) {
        terminal_.show(prompt(message));
        std::string typed;
        // If no line can be read, the default answer stands.
        if (platform::readInputLine(typed)) answer = answerOf(typed, message);
    }
    if (question) std::printf("-> %s\n", answerName(answer));
    // An error box takes this branch alone, so one that also asks a question isn't reported twice.
    if (message.caption == "Error") {
        errorShown_ = true;
        terminal_.reportError("Error: " + message.text + "\n");
    } else if (question && !answerable) {
        terminal_.reportError(message.caption + ": " + message.text + "\n-> " + answerName(answer) + "\n");
    }
    if (progress_) progress_->resume();
    return answer;
}

void TerminalUi::openWebPage(const std::string& address) {
    // The address is written out first, so it can be read and opened by hand whatever the desktop
    // does with it.
    std::printf("%s\n", address.c_str());
    terminal_.show(address + "\n");
    platform::openWithDesktop(address);
}

}  // namespace quorvex
