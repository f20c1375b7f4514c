// The program's console on either host: the host's path rules used by the
// program entry, the redirection of standard output and standard error into
// the logs while the terminal the program was started from stays reachable,
// and the interrupt keys (Ctrl-C) of a command-line run.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::platform {

// The host's path separator: "\" on Windows, "/" elsewhere.
char pathSeparator();
// A path is absolute when it starts with "/" (POSIX); on Windows when it
// starts with a drive ("C:") or a separator, either "\" or "/".
bool isAbsolutePath(std::string_view path);
// A path in the host's form: on Windows every "/" becomes "\"; elsewhere
// unchanged.
std::string hostForm(std::string_view path);
// `directory` and `name` joined by the host's separator, in the host's
// form; `name` alone when `directory` is empty.
std::string joinPath(std::string_view directory, std::string_view name);
// The directory part of a program path: everything before its last
// separator, which is dropped; on Windows a ":" ends the scan and stays (a
// drive). Empty when the path has no directory part.
std::string directoryPart(std::string_view programPath);
// The program path as UTF-8 (on Windows it arrives in the ANSI code page).
std::string programPathToUtf8(const char* argument);

// Where the two standard streams pointed before the program redirected
// them into its logs.
struct OriginalConsole {
    int output = -1;  // descriptor of the original standard output, or -1
    int error = -1;   // descriptor of the original standard error, or -1
    bool outputIsTerminal = false;
    bool errorIsTerminal = false;
    // Why a log file couldn't be opened ("logs/stdout.txt: Permission
    // denied"); empty when both were.
    std::string failure;
};

// Keeps the original standard output and standard error, then reopens the
// two streams onto the given files (created or truncated). A file that
// can't be opened leaves its stream as it was and is named in `failure`.
OriginalConsole redirectStandardStreams(const char* outputFile, const char* errorFile);
// The host's null device ("/dev/null", "NUL"), for output nobody reads.
const char* nullDevice();
// Standard output sent to the null device (the descriptor it had is
// returned), and given back that descriptor.
int silenceStandardOutput();
void restoreStandardOutput(int kept);
// Writes all of `text` to a kept descriptor; errors are ignored (a closed
// terminal must not stop a run).
void writeTo(int descriptor, std::string_view text);
// One line typed at standard input, without its line end, as UTF-8: on
// Windows a console's line is read as UTF-16 (in the console's code page
// "sí" would arrive as other bytes). False at the end of the input.
bool readInputLine(std::string& line);
// The width of the terminal behind a descriptor, or 0 when unknown.
int terminalColumns(int descriptor);

// Ctrl-C and termination requests (SIGINT and SIGTERM; the console's
// control events on Windows): the first calls `onFirst`, which must be safe
// in a signal handler (an atomic store); a second ends the program at once.
void installInterruptHandler(void (*onFirst)());
// Whether an interrupt was received since the handler was installed.
bool interruptReceived();

}  // namespace quorvex::platform
