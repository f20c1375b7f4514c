/*
 * Runs programs on POSIX, either in the background on /dev/null or on a pseudo-terminal that a
 * test reads and types on. Both ways start the child through spawn and collect it with
 * waitForExit. On a terminal, a reader thread gathers the output while the test's callback waits
 * for text and types. After the callback the output is read to its end, and only then is the exit
 * code fetched.
 */
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvex::test {

namespace {

// The file actions run in the child in the order they were added, so the standard streams are in
// place before `closeInChild` is closed.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err, const std::vector<int>& closeInChild,
            bool ownSession) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    for (int fd : closeInChild) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    // posix_spawn wants non-const pointers but doesn't change the strings; they belong to `argv`,
    // which outlives the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Returns the error number instead of setting errno. argv[0] is taken as a path, without a
    // search of PATH.
    int failed = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) throw std::runtime_error("can't start " + argv[0]);
    return pid;
}

}  // namespace

ProgramDir::ProgramDir() { std::filesystem::create_symlink(QUORVEX_PROGRAM_PATH, dir_ / "quorvex"); }

std::string ProgramDir::program() const { return (dir_ / "quorvex").string(); }

std::string ProgramDir::log(const std::string& name) const { return readText(dir_ / "logs" / name); }

pid_t startInBackground(const std::vector<std::string>& argv) {
    // The child's copies at 0, 1 and 2 don't carry the close-on-exec flag, so they stay open while
    // this descriptor closes.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = spawn(argv, null, null, null, {}, false);
    close(null);
    return pid;
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // The shell's convention: a program ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void killNow(pid_t pid) { ::kill(pid, SIGKILL); }

void interrupt(pid_t pid) { ::kill(pid, SIGINT); }

bool haveTerminals() { return true; }

bool canInterruptInBackground() { return true; }

namespace {

// The reader thread fills `screen_` and sets `ended_` while the test waits on them, so both are
// guarded by `mutex_` and each change is announced through `changed_`.
class PtyUser : public TerminalUser {
public:
    // The thread starts in the body, when all members exist; in the initialiser list it could use
    // the mutex before it was constructed.
    PtyUser(pid_t pid, int master) : pid_(pid), master_(master) {
        // Read all along, so that a program writing to a full terminal never
        // waits on the test.
        reader_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                ssize_t got = read(master_, buffer, sizeof buffer);
                if (got > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    screen_.append(buffer, static_cast<size_t>(got));
                    changed_.notify_all();
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                break;  // EIO once the program and its terminal are gone
            }
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    pid_t pid() const override { return pid_; }
    // Searches everything shown so far, so text that appeared before the call counts at once. The
    // wait ends early when the output ends, and the second search tells that case, or a minute's
    // timeout, from success.
    bool waitFor(const std::string& text) override {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
            return screen_.find(text) != std::string::npos || ended_;
        }) && screen_.find(text) != std::string::npos;
    }
    void type(const std::string& keys) override {
        // A partial write counts as a failure too.
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("can't type on the terminal");
    }
    std::string finish() {
        // Returns once reading the terminal has ended; the thread is gone by then, so the screen
        // needs no lock.
        reader_.join();
        return screen_;
    }

private:
    pid_t pid_;
    int master_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string screen_;
    bool ended_ = false;
};

}  // namespace

TerminalRun runOnTerminal(const std::vector<std::string>& argv, const std::function<void(TerminalUser&)>& whileRunning,
                          int columns) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 30;
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    // Keeps the master out of other programs the test may start meanwhile.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // Its own session, so that the terminal is the program's controlling
    // terminal, as on a player's console.
    pid_t pid = spawn(argv, slave, slave, slave, {master}, true);
    // While this copy stayed open, reading the master would never report the end, and finish would
    // wait forever.
    close(slave);
    TerminalRun result;
    {
        PtyUser user(pid, master);
        if (whileRunning) whileRunning(user);
        result.screen = user.finish();
    }
    // Closed only after the reader thread has ended, since it reads from this descriptor.
    close(master);
    result.exitCode = waitForExit(pid);
    return result;
}

}  // namespace quorvex::test
