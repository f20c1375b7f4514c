// Progress reporting, cancellation and the run clock shared by every piece
// of a patch run. Progress is a stack of nested stages; each change is
// written as a console line to standard output and handed to at most one
// listener (the progress window).
//
// Threads: Progress is used by one thread at a time (the patch thread
// during a run, the user-interface thread in command-line mode). The
// listener runs on that thread with its own copy of the stages. The cancel
// flags are atomic and may be touched from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct ProgressEntry {
    std::string label;
    int64_t position = 0;
    int64_t total = 1;
    long double updates = 0;
    long double secondsPerStep = 0;
    long double sampleWeight = 0;
    long double lastTime = 0;
    size_t lineLength = 0;  // of the stage's last console line, without its "\r"
};

// Listener states.
enum ProgressState : int { kProgressChanged = 0, kProgressSucceeded = 1, kProgressFailed = -1 };

class Progress {
public:
    using Listener = std::function<void(std::vector<ProgressEntry> stages, int state)>;

    // Opens a nested stage with a console line and a notification.
    static void begin(std::string_view label, int total);
    // Opens a stage without a label, silently (total 1).
    static void begin();
    static void end();
    // A negative position advances by its magnitude; total 0 keeps the total.
    static void update(int64_t position, int64_t total = 0, std::string_view info = {});
    static std::optional<ProgressEntry> current();
    static void notify(int state);

    static std::vector<ProgressEntry> stages;
    static Listener listener;
    // Pads a console line shorter than its stage's previous one, so that
    // nothing of the longer line stays on a terminal. Off for the patcher,
    // whose console lines are its log's.
    static bool padLines;
};

// Opens a stage for the life of a scope, so the stage is closed on every
// exit, errors included.
class ProgressScope {
public:
    ProgressScope(std::string_view label, int total) { Progress::begin(label, total); }
    ProgressScope() { Progress::begin(); }
    ~ProgressScope() { Progress::end(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
};

extern std::atomic<bool> cancelRequested;
extern std::atomic<bool> runStopped;

void requestCancel();
void startRun();
// Throws the silent error (empty message) when a cancel was requested.
void checkCancel();
long double elapsedSeconds();
void logLine(std::string_view text);

// The run clock, in seconds. Replaceable so that printed estimates can be
// made deterministic; an empty function restores the performance counter.
using RunClock = std::function<long double()>;
void setRunClock(RunClock clock);
long double runClock();

}  // namespace quorvex
