/*
 * Wraps path rules, stream redirection, terminal input and output, and interrupt handling in one
 * set of calls, with Windows and POSIX bodies chosen at compile time. redirectStandardStreams
 * duplicates the two stream descriptors before log files take their place, and those duplicates
 * can then be passed to writeTo and terminalColumns to reach the original terminal.
 * installInterruptHandler sets a callback and a counter that the handler shares with
 * interruptReceived, which merely polls the count. silenceStandardOutput and restoreStandardOutput
 * work as a pair: the descriptor returned by the first must go to the second, which closes it.
 */
#include "app/platform/console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

namespace quorvex::platform {

namespace {

// Requests since the last install. The handler acts on the value before its own increment, so
// exactly one request sees 0 and counts as the first; it is atomic because handlers run
// asynchronously to the code that polls it.
std::atomic<int> interrupts{0};
void (*firstInterrupt)() = nullptr;

}  // namespace

bool interruptReceived() { return interrupts.load() > 0; }

// The conversion runs over the joined text, so separators inside `name` change too: on Windows
// "logs" and "a/b.txt" give "logs\a\b.txt".
std::string joinPath(std::string_view directory, std::string_view name) {
    if (directory.empty()) return hostForm(name);
    std::string joined(directory);
    joined += pathSeparator();
    joined += name;
    return hostForm(joined);
}

#ifdef _WIN32

char pathSeparator() { return '\\'; }

bool isAbsolutePath(std::string_view path) {
    if (!path.empty() && (path.front() == '\\' || path.front() == '/')) return true;
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string hostForm(std::string_view path) {
    std::string form(path);
    for (char& c : form)
        if (c == '/') c = '\\';
    return form;
}

// `i` stays one past the character being looked at, which lets the unsigned count stop at 0
// without wrapping. "C:\app\q.exe" gives "C:\app", while "C:q.exe" gives "C:" because the colon is
// kept.
std::string directoryPart(std::string_view programPath) {
    for (size_t i = programPath.size(); i > 0; --i) {
        char c = programPath[i - 1];
        if (c == ':') return std::string(programPath.substr(0, i));
        if (c == '\\' || c == '/') return std::string(programPath.substr(0, i - 1));
    }
    return {};
}

// Converts by way of UTF-16, asking for each size first and filling the buffer with a second call.
// If a size can't be had, the argument comes back unconverted.
std::string programPathToUtf8(const char* argument) {
    int wide = MultiByteToWideChar(CP_ACP, 0, argument, -1, nullptr, 0);
    if (wide <= 0) return argument;
    std::wstring buffer(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, argument, -1, buffer.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return argument;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    // The length of -1 made both conversions include the terminating zero, so one byte is cut to
    // keep it out of the string.
    utf8.resize(static_cast<size_t>(bytes - 1));
    return utf8;
}

OriginalConsole redirectStandardStreams(const char* outputFile, const char* errorFile) {
    // Text still buffered belongs to the original destination; without the flush it would come out
    // in the log after the switch.
    std::fflush(stdout);
    std::fflush(stderr);
    OriginalConsole console;
    console.output = _dup(_fileno(stdout));
    console.error = _dup(_fileno(stderr));
    console.outputIsTerminal = console.output >= 0 && _isatty(console.output);
    console.errorIsTerminal = console.error >= 0 && _isatty(console.error);
    for (auto [file, stream] : {std::pair{outputFile, stdout}, std::pair{errorFile, stderr}}) {
        std::FILE* opened = nullptr;
        // Binary, as the streams are: a log holds the bytes written.
        if (errno_t error = fopen_s(&opened, file, "wb"); error != 0) {
            // Just the first failure is kept, so when both files fail the message names the output
            // file. The loop still goes on to the other stream.
            if (console.failure.empty()) console.failure = std::string(file) + ": " + std::strerror(error);
            continue;
        }
        // Replaces the descriptor underneath the stream, so existing uses of stdout and stderr go
        // to the file. The temporary FILE can then be closed, as the stream holds its own
        // duplicate.
        _dup2(_fileno(opened), _fileno(stream));
        std::fclose(opened);
    }
    return console;
}

namespace {

// The console's own line erase, for consoles without escape sequences
// (before Windows 10): blanks from the cursor to the end of its line.
void eraseToLineEnd(HANDLE console) {
    // The width runs from the cursor to the edge of the buffer: 80 columns with the cursor at
    // column 30 leaves 50 cells to blank. Filling cells does not move the cursor, so later text
    // continues from the same place.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return;
    DWORD width = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X), done = 0;
    FillConsoleOutputCharacterW(console, L' ', width, info.dwCursorPosition, &done);
    FillConsoleOutputAttribute(console, info.wAttributes, width, info.dwCursorPosition, &done);
}

// Text for a console goes in as UTF-16: the console would read UTF-8 bytes
// in its own code page ("español" shown as "espa├▒ol"). The one escape
// sequence the program writes, erase to the end of the line, is the
// console's to interpret when it can (Windows 10 and later) and done by
// hand otherwise. False when `descriptor` is no console.
bool writeToConsole(int descriptor, std::string_view text) {
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return false;
    const bool escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    static constexpr std::string_view kErase = "\x1b[K";
    while (!text.empty()) {
        // With escapes the whole text goes out in one part. Otherwise it is cut at each erase
        // sequence: "50%\x1b[K\r" writes "50%", blanks the rest of the line, drops 3 + 3 bytes and
        // goes round again with "\r".
        size_t cut = escapes ? std::string_view::npos : text.find(kErase);
        std::string_view part = text.substr(0, cut);
        int length = MultiByteToWideChar(CP_UTF8, 0, part.data(), static_cast<int>(part.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, part.data(), static_cast<int>(part.size()), wide.data(), length);
        // WriteConsoleW may take fewer units than offered, so the loop continues from what was
        // written. An empty part, as when the text starts with the erase sequence, skips it.
        for (size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
                written == 0)
                return true;  // a console that has gone must not stop a run
            at += written;
        }
        if (cut == std::string_view::npos) break;
        eraseToLineEnd(console);
        text.remove_prefix(cut + kErase.size());
    }
    return true;
}

}  // namespace

void writeTo(int descriptor, std::string_view text) {
    if (descriptor < 0) return;
    // A file or pipe is no console and falls through to the byte loop below, which passes the
    // UTF-8 on as it is.
    if (writeToConsole(descriptor, text)) return;
    while (!text.empty()) {
        int written = _write(descriptor, text.data(), static_cast<unsigned>(text.size()));
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

bool readInputLine(std::string& line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        if (!std::getline(std::cin, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    std::wstring wide;
    // A line longer than the buffer arrives over several reads, so pieces are gathered until one
    // ends in a newline.
    for (;;) {
        wchar_t buffer[256];
        DWORD read = 0;
        // Text gathered before the input ended or failed is still returned as a line; false is
        // kept for when there is nothing at all.
        if (!ReadConsoleW(input, buffer, 256, &read, nullptr) || read == 0) {
            if (wide.empty()) return false;
            break;
        }
        wide.append(buffer, read);
        if (wide.back() == L'\n') break;
    }
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
    // Converted once the line is complete, so a surrogate pair split between two reads is whole
    // again by now.
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    line.assign(static_cast<size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(), length, nullptr, nullptr);
    return true;
}

int terminalColumns(int descriptor) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
    // The window's edges are both inclusive, hence the 1: columns 0 to 79 make 80. This is the
    // visible window, which can be narrower than the screen buffer.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // TRUE tells Windows the event was handled and keeps the process running; FALSE passes it on
    // to the next handler.
    if (interrupts.fetch_add(1) == 0) {
        if (firstInterrupt) firstInterrupt();
        return TRUE;
    }
    return FALSE;  // the default handler ends the process
}

}  // namespace

void installInterruptHandler(void (*onFirst)()) {
    // The callback and the count are set before the handler is registered, so an event arriving
    // right after registration finds both ready.
    firstInterrupt = onFirst;
    interrupts = 0;
    SetConsoleCtrlHandler(onControl, TRUE);
}

#else

char pathSeparator() { return '/'; }

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string hostForm(std::string_view path) { return std::string(path); }

// "/usr/bin/q" gives "/usr/bin", and a bare "q" gives an empty string.
std::string directoryPart(std::string_view programPath) {
    size_t slash = programPath.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";  // a program in the root directory
    return std::string(programPath.substr(0, slash));
}

std::string programPathToUtf8(const char* argument) { return argument; }

OriginalConsole redirectStandardStreams(const char* outputFile, const char* errorFile) {
    std::fflush(stdout);
    std::fflush(stderr);
    OriginalConsole console;
    console.output = dup(STDOUT_FILENO);
    console.error = dup(STDERR_FILENO);
    console.outputIsTerminal = console.output >= 0 && isatty(console.output);
    console.errorIsTerminal = console.error >= 0 && isatty(console.error);
    // Kept descriptors must not leak into programs the run starts.
    for (int descriptor : {console.output, console.error})
        if (descriptor >= 0) fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    // Each file is opened before it takes the stream's place: one that
    // can't be opened leaves the stream usable (freopen would close it).
    for (auto [file, target] : {std::pair{outputFile, STDOUT_FILENO}, std::pair{errorFile, STDERR_FILENO}}) {
        int descriptor = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            if (console.failure.empty()) console.failure = std::string(file) + ": " + std::strerror(errno);
            continue;
        }
        // dup2 does not carry the close-on-exec flag over, so programs started later still inherit
        // the log as their standard stream although the temporary descriptor had the flag.
        dup2(descriptor, target);
        close(descriptor);
    }
    return console;
}

void writeTo(int descriptor, std::string_view text) {
    if (descriptor < 0) return;
    while (!text.empty()) {
        ssize_t written = write(descriptor, text.data(), text.size());
        // A signal that arrives before anything was written is no failure, so the same bytes are
        // tried again; a partial write just advances the text.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

bool readInputLine(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

int terminalColumns(int descriptor) {
    winsize size{};
    if (descriptor < 0 || ioctl(descriptor, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

namespace {

void onSignal(int signal) {
    // SIGINT and SIGTERM share the count, so one of each is already a first and a second request.
    if (interrupts.fetch_add(1) == 0) {
        if (firstInterrupt) firstInterrupt();
        return;
    }
    // The second request: end at once, as the signal's default would.
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its own handler runs, so the raised one stays pending and ends
    // the process, by the default action just restored, when this handler returns.
    std::raise(signal);
}

}  // namespace

void installInterruptHandler(void (*onFirst)()) {
    firstInterrupt = onFirst;
    interrupts = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted, such as a read waiting for a typed line, resume after
    // the first signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

#endif

// Standard output onto the null device, and back.
int silenceStandardOutput() {
    // Sends out what was printed before the silence began, which would otherwise be lost to the
    // null device.
    std::fflush(stdout);
#ifdef _WIN32
    int kept = _dup(_fileno(stdout));
    int nowhere = _open("NUL", 0x0001 /* _O_WRONLY */);
    if (nowhere >= 0) {
        _dup2(nowhere, _fileno(stdout));
        _close(nowhere);
    }
#else
    int kept = dup(STDOUT_FILENO);
    int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If the null device can't be opened, output stays where it was, and the kept descriptor is
    // still returned for the restoring call to close.
    if (nowhere >= 0) {
        dup2(nowhere, STDOUT_FILENO);
        close(nowhere);
    }
#endif
    return kept;
}

void restoreStandardOutput(int kept) {
    if (kept < 0) return;
    // Must come before the descriptor is switched back: text buffered during the silence goes to
    // the null device here, and would otherwise appear on the restored output.
    std::fflush(stdout);
#ifdef _WIN32
    _dup2(kept, _fileno(stdout));
    _close(kept);
#else
    dup2(kept, STDOUT_FILENO);
    close(kept);
#endif
}

const char* nullDevice() {
#ifdef _WIN32
    return "NUL";
#else
    return "/dev/null";
#endif
}

}  // namespace quorvex::platform
