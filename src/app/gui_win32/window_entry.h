// The windowed program of the Windows build: the user-interface thread, the
// main window and the message loop, started by the program entry when no
// option is given (runMainWindow, app/window_model.h).
#pragma once

#include "app/window_model.h"

namespace quorvex {

// The part of runMainWindow after the user-interface thread is set up: the
// main window with the runs of `runs`, the message loop, and the "Fatal Error" box.
// Returns the exit code.
int showMainWindow(PatchLauncher& runs);

// A program of the window subsystem has no console of its own. Started from
// a console, it writes into that one: standard output and standard error
// that lead nowhere are attached to the parent's console. Streams the
// starter redirected (files, pipes) are kept.
void attachParentConsole();

}  // namespace quorvex
