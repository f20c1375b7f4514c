// The built program `quorvex`, started as a player starts it: from its own
// folder (a fresh directory with a link to the binary, so that its logs,
// work area and "isopath.txt" sit there), without a terminal, in the
// background, or on a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvex::test {

class ProgramDir {
public:
    ProgramDir();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    // The program's path in this directory.
    std::string program() const;
    // A log of the last start ("stdout.txt", "stderr.txt").
    std::string log(const std::string& name) const;
    // Whether the work area holds the record of an unfinished copy of the
    // output image.
    bool copyRecorded() const;
    // Waits until the output's copy has begun; false after a minute.
    bool waitForCopy() const;

private:
    TempDir dir_;
};

// Starts the program with standard input, output and error on the null
// device; returns its process id.
pid_t startInBackground(const std::vector<std::string>& argv);
// Waits for a started program: its exit code, or 128 + the signal that
// ended it.
int waitForExit(pid_t pid);
// Ends a started program at once, as a power cut would (SIGKILL, or
// TerminateProcess on Windows).
void killNow(pid_t pid);
// Ctrl-C for a started program: SIGINT, or the console's Ctrl-Break event
// on Windows.
void interrupt(pid_t pid);
// Whether interrupt reaches a program started by startInBackground: not on
// Windows, where a program without a console gets no console events (a
// Ctrl-C typed on a console is tested under Wine by
// tests/cross_build/terminal_run.sh).
bool canInterruptInBackground();

// Whether runOnTerminal can run here (a pseudo-terminal: not on Windows).
bool haveTerminals();

struct TerminalRun {
    int exitCode = -1;   // as waitForExit
    std::string screen;  // every byte the program wrote to the terminal
};

// The person at the terminal, while the program runs.
class TerminalUser {
public:
    virtual ~TerminalUser() = default;
    virtual pid_t pid() const = 0;
    // Waits until the program has written `text` (false after a minute).
    virtual bool waitFor(const std::string& text) = 0;
    // Types on the keyboard.
    virtual void type(const std::string& keys) = 0;
};

// Runs the program on a pseudo-terminal (standard input, output and error),
// `columns` wide; `whileRunning` acts as the person at it.
TerminalRun runOnTerminal(const std::vector<std::string>& argv,
                          const std::function<void(TerminalUser&)>& whileRunning = {}, int columns = 100);

}  // namespace quorvex::test
