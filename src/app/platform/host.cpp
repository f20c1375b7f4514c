#include "app/platform/host.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// <shellapi.h> needs the types of <windows.h>.
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <cstdio>
#include <cstdlib>

namespace quorvex::platform {

#ifdef _WIN32

bool stdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool haveDisplay() { return true; }
bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool openWithDesktop(const std::string& address) {
    auto result =
        reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

#else

bool stdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool haveDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}
bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool openWithDesktop(const std::string& address) {
    char opener[] = "xdg-open";
    std::string argument = address;
    char* argv[] = {opener, argument.data(), nullptr};
    pid_t child;
    if (posix_spawnp(&child, opener, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);  // xdg-open hands over to the browser and returns
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif

}  // namespace quorvex::platform
