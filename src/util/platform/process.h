// The process's own inputs on either host: its arguments as UTF-8 (on
// Windows taken from the wide command line, not the ANSI code page), and
// standard streams that pass bytes unchanged (Windows' text mode would turn
// LF into CR LF); and the priority of its threads.
#pragma once

#include <string>
#include <vector>

namespace quorvex::platform {

// The program's arguments, argv[0] first, each as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Puts standard input, output and error in binary mode.
void useBinaryStandardStreams();

// Lowers the calling thread's scheduling priority, so that it takes what
// the processors have left over (work done ahead of its need).
void lowerThisThreadsPriority();

}  // namespace quorvex::platform
