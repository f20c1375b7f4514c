/*
 * Runs a real HTTP server as a child process and learns its port from the first line it prints.
 * The constructor connects two pipes to the child's standard input and output, starts it and
 * blocks until that line or the end of the output arrives. The input pipe is never written to;
 * holding it open is what tells the child that the test process is alive. The two functions at the
 * end give command lines for the constructor, with the server's script passed as an argument.
 */
#include "support/http_peers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorvex::test {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv) {
    // Applies to the whole process: writing to a peer that has gone then gives an error instead of
    // ending the tests.
    signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0) fail("pipe");
    if (pipe(outPipe) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    // The child must drop the original descriptors after the copies are made. If it kept
    // inPipe[1], it would hold its own input open and never see it end.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    // If this end stayed open here, the read loop below would never see the end of output of a
    // child that dies early.
    close(outPipe[1]);
    input_ = inPipe[1];
    output_ = outPipe[0];
    // Without this, a server started later would inherit the descriptor and keep this child's
    // input open after the test process has died.
    fcntl(input_, F_SETFD, FD_CLOEXEC);
    fcntl(output_, F_SETFD, FD_CLOEXEC);
    if (spawned != 0) {
        // The destructor doesn't run when a constructor throws, so the pipes are closed here by
        // hand.
        pid_ = -1;
        close(input_);
        close(output_);
        throw std::runtime_error("can't start " + argv[0] + ": " + std::strerror(spawned));
    }
    // The port line comes once the server listens; the end of its output
    // before that means it failed to start.
    std::string line;
    char c;
    for (;;) {
        ssize_t n = read(output_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    try {
        size_t used = 0;
        int port = std::stoi(line, &used);
        // stoi stops at the first character that isn't a digit: "8080x" gives 8080 with used = 4,
        // but the line has 5 characters and is refused. An empty line makes stoi itself throw.
        if (used != line.size() || port <= 0 || port > 65535) throw std::invalid_argument(line);
        port_ = static_cast<uint16_t>(port);
    } catch (const std::exception&) {
        stop();
        throw std::runtime_error(argv[0] + " did not start a server (it said '" + line + "')");
    }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
    // A negative pid_ means there is nothing to stop, so a second call does nothing and can't
    // signal a process that has since been given the same number.
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    close(input_);
    close(output_);
    int status;
    // Collects the child's exit status so that no zombie is left, and tries again when a signal
    // interrupts the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string ServerProcess::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> pythonFileServer(const std::string& directory) {
    // Port 0 lets the system choose. The flush is needed because output to a pipe is buffered, and
    // the constructor would otherwise wait for the port line forever.
    static const char* script = R"(
import http.server, os, sys, threading

class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass

def watch_input():
    sys.stdin.read()
    os._exit(0)

os.chdir(sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=watch_input, daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)";
    return {"python3", "-c", script, directory};
}

std::vector<std::string> nodeChunkedServer(const std::string& bodyFile, size_t chunkSize) {
    // Without a Content-Length, node sends the body chunked, one chunk per write: 10 bytes with a
    // step of 4 go out as 4, 4 and 2. Number('0') counts as false, so 0 selects the whole body.
    static const char* script = R"(
const fs = require('fs');
const http = require('http');
const body = fs.readFileSync(process.argv[1]);
const step = Number(process.argv[2]) || body.length;
const server = http.createServer((request, response) => {
  response.writeHead(200, {'Content-Type': 'application/octet-stream'});
  for (let at = 0; at < body.length; at += step) response.write(body.subarray(at, at + step));
  response.end();
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";
    return {"node", "-e", script, bodyFile, std::to_string(chunkSize)};
}

}  // namespace quorvex::test
