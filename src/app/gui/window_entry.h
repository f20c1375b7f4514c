// The windowed program: the application object, the main window and the
// message loop, started by the program entry when no option is given.
#pragma once

#include <memory>

#include "app/gui/main_basic.h"

namespace quorvex {

// runMainWindow (app/window_model.h): without a display to show the window
// on, it raises an error that says so.

// The part of runMainWindow that needs the application object to exist:
// the main window with the runs of `runs`, the message loop, and the "Fatal Error"
// box. Returns the exit code.
int showMainWindow(PatchLauncher& runs);

}  // namespace quorvex
