// Host services that differ between Windows and POSIX systems. Every
// platform conditional of the program lives in this folder.
#pragma once

#include <string>

namespace quorvex::platform {

bool stdinIsTerminal();
bool stdoutIsTerminal();
// Opens a web address with the desktop's default program (the shell's
// "open" verb on Windows, xdg-open elsewhere). The address is passed as one
// argument, never through a command interpreter. Returns false when no
// opener could be started.
bool openWithDesktop(const std::string& address);

// Whether a copy of `source` into a new file of `directory` shares the
// source's extents instead of taking room of its own (a copy-on-write file
// system that clones between the two). False where the host can't tell.
bool canShareExtents(const std::string& source, const std::string& directory);

// Whether a window can be shown: always on Windows; elsewhere when Qt is
// told which platform to use, or an X11 or Wayland display is named.
bool haveDisplay();

}  // namespace quorvex::platform
