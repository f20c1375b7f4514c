/*
 * Starts a child process with pipes on its three standard streams, feeds its input and collects
 * both outputs in one poll loop, then turns its wait status into an exit code. The helpers that
 * check a command's success or look for a program go through the same run. Both outputs are read
 * to their end before the child is waited for.
 */
#include "support/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorvex::test {

RunResult run(const std::vector<std::string>& argv, const std::string& input) {
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child needs only the copies on 0 to 2. If it still held the write end of its own input
    // pipe, it would never see end of file there.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends left open here, the output pipes would never reach end of file and the
    // loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("can't start " + argv[0] + ": " + std::strerror(spawned));
    }
    RunResult result;
    size_t fed = 0;
    int inFd = inPipe[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write of a large input could wait on a child that is itself stuck on a full
        // output pipe. A non-blocking write takes what fits, and fed marks where the next one
        // starts.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    char buffer[65536];
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == inFd) {
                ssize_t w = write(inFd, input.data() + fed, input.size() - fed);
                if (w > 0) fed += static_cast<size_t>(w);
                // A failed write, such as EPIPE from a child that has stopped reading, drops the
                // rest of the input, while its output is still collected.
                if (w < 0 || fed == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            ssize_t r = read(fd, buffer, sizeof buffer);
            if (r <= 0) {
                close(fd);
                (fd == outFd ? outFd : errFd) = -1;
            } else {
                (fd == outFd ? result.out : result.err).append(buffer, static_cast<size_t>(r));
            }
        }
    }
    if (inFd >= 0) close(inFd);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string runOk(const std::vector<std::string>& argv, const std::string& input) {
    RunResult r = run(argv, input);
    std::string line;
    for (const auto& a : argv) line += a + " ";
    // A non-fatal check: the caller still gets the output after a failure.
    EXPECT_EQ(r.exitCode, 0) << line << "\n" << r.err;
    return r.out;
}

std::string toolPath() { return QUORVEX_TOOL_PATH; }

std::string thisProgram() { return "/proc/self/exe"; }

bool haveProgram(const std::string& name) {
    return run({"sh", "-c", "command -v " + name + " >/dev/null"}).exitCode == 0;
}

}  // namespace quorvex::test
