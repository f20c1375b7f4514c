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

namespace quorvex::platform {

namespace {

std::atomic<int> interrupts{0};
void (*firstInterrupt)() = nullptr;

}  // namespace

bool interruptReceived() { return interrupts.load() > 0; }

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

std::string directoryPart(std::string_view programPath) {
    for (size_t i = programPath.size(); i > 0; --i) {
        char c = programPath[i - 1];
        if (c == ':') return std::string(programPath.substr(0, i));
        if (c == '\\' || c == '/') return std::string(programPath.substr(0, i - 1));
    }
    return {};
}

std::string programPathToUtf8(const char* argument) {
    int wide = MultiByteToWideChar(CP_ACP, 0, argument, -1, nullptr, 0);
    if (wide <= 0) return argument;
    std::wstring buffer(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, argument, -1, buffer.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return argument;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(bytes - 1));
    return utf8;
}

OriginalConsole redirectStandardStreams(const char* outputFile, const char* errorFile) {
    std::fflush(stdout);
    std::fflush(stderr);
    OriginalConsole console;
    console.output = _dup(_fileno(stdout));
    console.error = _dup(_fileno(stderr));
    console.outputIsTerminal = console.output >= 0 && _isatty(console.output);
    console.errorIsTerminal = console.error >= 0 && _isatty(console.error);
    if (std::FILE* out = nullptr; fopen_s(&out, outputFile, "w") == 0) {
        _dup2(_fileno(out), _fileno(stdout));
        std::fclose(out);
    }
    if (std::FILE* err = nullptr; fopen_s(&err, errorFile, "w") == 0) {
        _dup2(_fileno(err), _fileno(stderr));
        std::fclose(err);
    }
    return console;
}

void writeTo(int descriptor, std::string_view text) {
    if (descriptor < 0) return;
    while (!text.empty()) {
        int written = _write(descriptor, text.data(), static_cast<unsigned>(text.size()));
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

int terminalColumns(int descriptor) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (interrupts.fetch_add(1) == 0) {
        if (firstInterrupt) firstInterrupt();
        return TRUE;
    }
    return FALSE;  // the default handler ends the process
}

}  // namespace

void installInterruptHandler(void (*onFirst)()) {
    firstInterrupt = onFirst;
    interrupts = 0;
    SetConsoleCtrlHandler(onControl, TRUE);
}

#else

char pathSeparator() { return '/'; }

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string hostForm(std::string_view path) { return std::string(path); }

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
    if (!std::freopen(outputFile, "w", stdout)) dup2(console.output, STDOUT_FILENO);
    if (!std::freopen(errorFile, "w", stderr)) dup2(console.error, STDERR_FILENO);
    return console;
}

void writeTo(int descriptor, std::string_view text) {
    if (descriptor < 0) return;
    while (!text.empty()) {
        ssize_t written = write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

int terminalColumns(int descriptor) {
    winsize size{};
    if (descriptor < 0 || ioctl(descriptor, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

namespace {

void onSignal(int signal) {
    if (interrupts.fetch_add(1) == 0) {
        if (firstInterrupt) firstInterrupt();
        return;
    }
    // The second request: end at once, as the signal's default would.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void installInterruptHandler(void (*onFirst)()) {
    firstInterrupt = onFirst;
    interrupts = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

#endif

}  // namespace quorvex::platform
