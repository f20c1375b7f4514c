// Errors raised inside the windows' event handlers. Qt does not carry
// exceptions through its message loop, so a handler's error is kept here,
// the loop is asked to end, and the program entry raises it again once the
// loop has returned (and shows it in its "Fatal Error" box).
//
// Threads: the user-interface thread only.
#pragma once

#include <exception>
#include <functional>

namespace quorvex {

// Runs `handler`; an error it raises is kept and ends the message loop.
void runGuarded(const std::function<void()>& handler);
// The kept error, if any, which is forgotten.
std::exception_ptr takeHandlerError();

}  // namespace quorvex
