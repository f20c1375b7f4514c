// The terminal the program was started from, while its standard output and
// standard error go to the logs: the one live progress line of a run, and
// the message boxes of the command-line modes shown and answered there.
//
// Without a terminal nothing is written here; the logs get everything
// either way. The progress line is drawn by its own thread, so the patch
// thread only hands over a copy of the stages and goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/platform/console.h"
#include "app/ui.h"
#include "util/tocommon/run/progress.h"

namespace quorvex {

class Terminal {
public:
    Terminal() = default;
    explicit Terminal(const platform::OriginalConsole& console) : console_(console) {}

    // Standard output was a terminal when the program started.
    bool present() const { return console_.outputIsTerminal; }
    // Text for the person at the terminal; nothing without one.
    void show(std::string_view text) const;
    // The same as lines of their own: a live progress line makes way and
    // comes back below them.
    void say(std::string_view text) const;
    // Text asked for explicitly (usage, version): to the original standard
    // output, or standard error, whatever they are.
    void write(std::string_view text) const;
    void writeError(std::string_view text) const;
    // An error that ends the program, for the standard error it was started
    // with: written there unless that is the terminal that shows it already
    // (standard output and standard error both on a terminal).
    void reportError(std::string_view text) const;
    int columns() const;

private:
    platform::OriginalConsole console_;
};

// The process's terminal; none (nothing shown) until the program entry
// sets it after redirecting the standard streams.
Terminal& terminal();
void setTerminal(const Terminal& value);

// The time left of a run, projected from its pace over the last half
// minute: the shares of the run's steps are not shares of its time (the
// jobs can take a tenth of what the wait for the copy behind them takes),
// so the recent pace says more of what is left than the whole run's.
// Progress that comes in a leap (work an earlier run finished, passed over
// in an instant; a resumed run starts with such leaps) says nothing about
// the pace and is left out, time and share alike; and there is no estimate
// until the run has shown its pace for a few seconds.
class TimeLeft {
public:
    // The share of the run done (0 to 1) at `seconds` on the run's clock.
    void sample(double seconds, double done);
    // Seconds left, or a negative value while there is no estimate.
    double estimate() const;

    // A share of more than this within one sample, at a pace that would do
    // the whole run in under ten seconds, is a leap.
    static constexpr double kLeapShare = 0.01;
    static constexpr double kLeapPace = 0.1;  // of the run per second
    // Paced time needed before the first estimate.
    static constexpr double kSettleSeconds = 5;
    // The paced time the pace is taken over, the latest samples.
    static constexpr double kWindowSeconds = 30;

private:
    struct Paced {
        double seconds;
        double done;
    };
    double lastSeconds_ = -1;
    double lastDone_ = 0;
    double pacedSeconds_ = 0;  // all of the run's
    std::deque<Paced> window_;
    double windowSeconds_ = 0;
    double windowDone_ = 0;
};

// The live progress line: registered as the progress listener for its
// lifetime (the previous listener is restored afterwards).
class TerminalProgress {
public:
    explicit TerminalProgress(const Terminal& terminal);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Clears the line and stops drawing it (while a box is shown), and
    // draws it again.
    void suspend();
    void resume();

    // The line for a copy of the stages: the innermost stage with its
    // position, the whole run's percentage (from the first three levels),
    // the elapsed time and the time left (`secondsLeft`; none when
    // negative), within `columns` characters (0: no limit). Where the line
    // is too wide, the elapsed time, the run's step and the stage's
    // position go first, then the stage's name is shortened: the
    // percentage and the time left stay.
    static std::string describe(const std::vector<ProgressEntry>& stages, double elapsedSeconds, double secondsLeft,
                                bool cancelling, int columns);
    // The share of the whole run done, 0 to 1, from the first three levels.
    static double doneFraction(const std::vector<ProgressEntry>& stages);

    // The line drawn now, if any.
    static TerminalProgress* active();

private:
    void onProgress(std::vector<ProgressEntry> stages, int state);
    void draw();
    void clearLine();

    const Terminal& terminal_;
    Progress::Listener previous_;
    std::chrono::steady_clock::time_point started_;
    TimeLeft timeLeft_;  // the drawing thread's
    // The latest stages and the stop request. The listener takes only this
    // one, never the terminal's, so a terminal that blocks (paused output)
    // holds up the drawing, never the run.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<ProgressEntry> stages_;
    bool stop_ = false;
    std::atomic<bool> suspended_{false};
    // Writing to the terminal, and whether a line is on it.
    std::mutex output_;
    bool shown_ = false;
    std::thread drawer_;
};

// Message boxes of the command-line modes: written to the standard-output
// log as the console does, shown at the terminal too, and a question
// answered there when the program has a terminal for both input and
// output (else its default button is taken). An error box (caption
// "Error") and a question nobody could answer also reach the original
// standard error, so that a run whose output goes into a pipe still says
// why it stopped.
class TerminalUi : public Ui {
public:
    TerminalUi(const Terminal& terminal, TerminalProgress* progress) : terminal_(terminal), progress_(progress) {}
    UiAnswer ask(const UiMessage& message) override;
    void openWebPage(const std::string& address) override;
    // An error box has been shown.
    bool errorShown() const { return errorShown_; }

private:
    const Terminal& terminal_;
    TerminalProgress* progress_;
    std::atomic<bool> errorShown_{false};
};

// "1:02:05" for 3,725 seconds.
std::string clockText(double seconds);

}  // namespace quorvex
