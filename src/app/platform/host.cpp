#include "app/platform/host.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// <shellapi.h> needs the types of <windows.h>.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
extern char** environ;
#endif

#include <cstdio>
#include <cstdlib>

namespace quorvex::platform {

#ifdef _WIN32

bool stdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool haveDisplay() { return true; }
bool canShareExtents(const std::string&, const std::string&) { return false; }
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

bool canShareExtents(const std::string& source, const std::string& directory) {
#ifdef __linux__
    // Clones the source's first block into a nameless file of the folder:
    // the file system either shares it (and shares the whole copy) or
    // refuses.
    int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return false;
    struct stat info {};
    bool shared = false;
    int to = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (to >= 0 && fstat(from, &info) == 0 && info.st_size >= 65536) {
        file_clone_range range{};
        range.src_fd = from;
        range.src_offset = 0;
        range.src_length = 65536;  // a multiple of every block size in use
        range.dest_offset = 0;
        shared = ioctl(to, FICLONERANGE, &range) == 0;
    }
    if (to >= 0) close(to);
    close(from);
    return shared;
#else
    (void)source;
    (void)directory;
    return false;
#endif
}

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
