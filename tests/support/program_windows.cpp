#include <map>
#include <mutex>
#include <stdexcept>

#include "support/process_windows.h"
#include "support/program.h"

namespace quorvex::test {

namespace {

// The handles of the programs started in the background, by process id.
std::mutex startedLock;
std::map<pid_t, HANDLE> started;

HANDLE take(pid_t pid) {
    std::lock_guard<std::mutex> hold(startedLock);
    auto found = started.find(pid);
    if (found == started.end()) return nullptr;
    HANDLE process = found->second;
    started.erase(found);
    return process;
}

}  // namespace

// A copy of the program (Windows finds a program's folder from the path it
// was started by, and a link would not be followed there).
ProgramDir::ProgramDir() {
    std::error_code linked;
    std::filesystem::create_hard_link(QUORVEX_PROGRAM_PATH, dir_ / "quorvex.exe", linked);
    if (linked) std::filesystem::copy_file(QUORVEX_PROGRAM_PATH, dir_ / "quorvex.exe");
}

std::string ProgramDir::program() const { return (dir_ / "quorvex.exe").string(); }

std::string ProgramDir::log(const std::string& name) const { return readText(dir_ / "logs" / name); }

pid_t startInBackground(const std::vector<std::string>& argv) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    // A process group of its own, so that Ctrl-Break reaches it alone.
    PROCESS_INFORMATION process = windows::start(argv, null, null, null, CREATE_NEW_PROCESS_GROUP);
    CloseHandle(null);
    std::lock_guard<std::mutex> hold(startedLock);
    started[static_cast<pid_t>(process.dwProcessId)] = process.hProcess;
    return static_cast<pid_t>(process.dwProcessId);
}

int waitForExit(pid_t pid) {
    HANDLE process = take(pid);
    if (!process) return -1;
    return windows::waitAndClose(process);
}

void killNow(pid_t pid) {
    std::lock_guard<std::mutex> hold(startedLock);
    auto found = started.find(pid);
    if (found != started.end()) TerminateProcess(found->second, 137);
}

void interrupt(pid_t pid) { GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid)); }

bool haveTerminals() { return false; }

bool canInterruptInBackground() { return false; }

TerminalRun runOnTerminal(const std::vector<std::string>&, const std::function<void(TerminalUser&)>&, int) {
    throw std::logic_error("no pseudo-terminal on Windows: check haveTerminals() first");
}

}  // namespace quorvex::test
