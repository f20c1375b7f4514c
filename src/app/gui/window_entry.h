// The windowed program: the application object, the main window and the
// message loop, started by the program entry when no option is given.
#pragma once

#include <memory>

#include "app/gui/main_basic.h"

namespace quorvex {

// Starts the patch runs of the main window, one PatchThread at a time.
class PatchLauncher {
public:
    ~PatchLauncher();
    RunLauncher launcher();
    // True when a run is still going (the program ends without waiting).
    bool running() const;

private:
    std::unique_ptr<PatchThread> thread_;
};

// Shows the main window and runs the message loop until it closes; 0 then.
// An error that escapes the window (its construction, or a handler) is
// shown in a "Fatal Error" box, and the result is 1. The program ends when
// the window closes even if a run has not stopped yet. Without a display to
// show the window on, raises an error that says so.
int runMainWindow(int argc, char** argv);

// The part of runMainWindow that needs the application object to exist:
// the main window with `launcher`, the message loop, and the "Fatal Error"
// box. Returns the exit code.
int showMainWindow(const RunLauncher& launcher);

}  // namespace quorvex
