/*
 * Keeps a stack of running stages, prints the innermost as a console line that overwrites itself,
 * and estimates the time left from the intervals between updates. A labelled begin pushes an
 * entry, update changes the top one and end pops it, after which the listener gets the whole
 * stack. Times count from startRun, which also clears the flags that checkCancel acts on.
 */
#include "util/tocommon/run/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "util/error.h"

namespace quorvex {

std::vector<ProgressEntry> Progress::stages;
Progress::Listener Progress::listener;
bool Progress::padLines = false;
std::atomic<bool> cancelRequested{false};
std::atomic<bool> runStopped{false};

namespace {

// After a stage ends, the parent's next line must start on a fresh line.
bool lineOpen = false;
long double runStart = 0;
RunClock clockOverride;

void out(std::string_view text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw Error("Can't write to standard output");
}

// Finishes a line left open by an ended stage, then writes two spaces for each level below the
// outermost: depth 1 gives none, depth 3 gives four.
void indent(size_t depth) {
    if (lineOpen) {
        out("\n");
        lineOpen = false;
    }
    for (size_t i = 1; i < depth; ++i) out("  ");
}

long double counterSeconds() {
    using namespace std::chrono;
    auto ticks = steady_clock::now().time_since_epoch();
    return static_cast<long double>(ticks.count()) * steady_clock::period::num / steady_clock::period::den;
}

}  // namespace

void setRunClock(RunClock clock) { clockOverride = std::move(clock); }

long double runClock() { return clockOverride ? clockOverride() : counterSeconds(); }

long double elapsedSeconds() { return runClock() - runStart; }

void Progress::begin() {
    lineOpen = false;
    out("\n");
    ProgressEntry entry;
    entry.lastTime = elapsedSeconds();
    stages.push_back(entry);
}

void Progress::begin(std::string_view label, int total) {
    begin();
    ProgressEntry& entry = stages.back();
    entry.label = label;
    entry.total = total;
    entry.position = 0;
    indent(stages.size());
    out(strprintf("%s\r", entry.label.c_str()));
    entry.lineLength = entry.label.size();
    notify(kProgressChanged);
}

void Progress::end() {
    if (stages.empty()) return;  // no caller does this; ignoring keeps the stack sane
    stages.pop_back();
    // The line break is left to the next indent, so ending a stage writes nothing to the console.
    lineOpen = true;
    notify(kProgressChanged);
}

void Progress::update(int64_t position, int64_t total, std::string_view info) {
    if (stages.empty()) return;
    ProgressEntry& entry = stages.back();
    // From position 5, an argument of -3 gives 5 - (-3) = 8.
    if (position < 0) position = entry.position - position;
    entry.position = position;
    if (total != 0) entry.total = total;

    indent(stages.size());
    // Adding zero turns the -0 of "no interval measured yet" past the total
    // (0 x a negative count of steps left) into 0, so it prints "0.00".
    long double remaining = entry.secondsPerStep * static_cast<long double>(entry.total - entry.position) + 0.0L;
    std::string line = strprintf("%s: (%lld/%lld)", entry.label.c_str(), static_cast<long long>(entry.position),
                                 static_cast<long long>(entry.total));
    line += strprintf(" : %.2f", static_cast<double>(remaining));
    if (!info.empty()) line += strprintf(" : '%.*s'", static_cast<int>(info.size()), info.data());
    // Pads before the length is stored, so with padding on the stored length never shrinks within
    // a stage.
    if (padLines && line.size() < entry.lineLength) line.append(entry.lineLength - line.size(), ' ');
    entry.lineLength = line.size();
    line += " \r";
    out(line);

    long double now = elapsedSeconds();
    long double dt = now - entry.lastTime;
    // A running mean in which the newest interval weighs the square root of the update count, at
    // least 1, so recent speed counts for more. The first interval becomes the mean itself; after
    // four updates the next one weighs 2 against 4, a third of the result.
    entry.sampleWeight = std::max<long double>(1, std::sqrt(entry.updates));
    entry.secondsPerStep =
        (entry.secondsPerStep * entry.updates + entry.sampleWeight * dt) / (entry.updates + entry.sampleWeight);
    entry.updates += 1;
    entry.lastTime = now;

    notify(kProgressChanged);
}

std::optional<ProgressEntry> Progress::current() {
    if (stages.empty()) return std::nullopt;
    return stages.back();
}

void Progress::notify(int state) {
    if (listener) listener(std::vector<ProgressEntry>(stages), state);
}

void requestCancel() { cancelRequested = true; }

void startRun() {
    cancelRequested = false;
    runStopped = false;
    // Read through runClock, so a replacement clock must be set before this call.
    runStart = runClock();
}

void checkCancel() {
    if (cancelRequested) {
        // Marks that the cancel took effect, not just that it was requested. The request stays
        // set, so later checks throw too until startRun.
        runStopped = true;
        throw Error("");
    }
}

void logLine(std::string_view text) {
    out(text);
    out("\n");
}

}  // namespace quorvex
