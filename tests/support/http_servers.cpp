#include "support/http_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorvex::test {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

int listenOn(uint16_t port, uint16_t& bound) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("socket");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        fail("can't listen on 127.0.0.1:" + std::to_string(port));
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    return fd;
}

// Waits until `fd` is readable or `stop` is; false when stopped.
bool waitReadable(int fd, int stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents) return false;
        if (fds[0].revents) return true;
    }
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client has gone; the test sees what it got
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

RawHttpServer::RawHttpServer(std::string response, bool closeAfterResponse, uint16_t port)
    : response_(std::move(response)), closeAfterResponse_(closeAfterResponse) {
    listener_ = listenOn(port, port_);
    if (pipe(stopPipe_) != 0) {
        close(listener_);
        fail("pipe");
    }
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    char stop = 's';
    if (write(stopPipe_[1], &stop, 1) != 1) std::terminate();  // the thread would never end
    thread_.join();
    close(listener_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHttpServer::requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

void RawHttpServer::waitForRequests(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return requests_.size() >= count; });
}

void RawHttpServer::waitForClientClose() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return clientCloses_ > 0; });
}

void RawHttpServer::serve() {
    while (waitReadable(listener_, stopPipe_[0])) {
        int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        answer(connection);
        close(connection);
    }
}

void RawHttpServer::answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!waitReadable(connection, stopPipe_[0])) return;
        ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
    }
    sendAll(connection, response_);
    if (closeAfterResponse_) return;
    while (waitReadable(connection, stopPipe_[0])) {
        ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        std::lock_guard<std::mutex> hold(mutex_);
        ++clientCloses_;
        changed_.notify_all();
        return;
    }
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv) {
    signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0) fail("pipe");
    if (pipe(outPipe) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    input_ = inPipe[1];
    output_ = outPipe[0];
    fcntl(input_, F_SETFD, FD_CLOEXEC);
    fcntl(output_, F_SETFD, FD_CLOEXEC);
    if (spawned != 0) {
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
        if (used != line.size() || port <= 0 || port > 65535) throw std::invalid_argument(line);
        port_ = static_cast<uint16_t>(port);
    } catch (const std::exception&) {
        stop();
        throw std::runtime_error(argv[0] + " did not start a server (it said '" + line + "')");
    }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    close(input_);
    close(output_);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string ServerProcess::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> pythonFileServer(const std::string& directory) {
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

std::vector<std::string> pythonEndlessServer(const std::string& mode) {
    static const char* script = R"(
import http.server, os, sys, threading

mode = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        block = b"x" * 65536
        self.send_response(200)
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif mode == "length":
            self.send_header("Content-Length", str(4 << 30))
        self.end_headers()
        try:
            while True:
                if mode == "chunked":
                    self.wfile.write(b"10000\r\n" + block + b"\r\n")
                else:
                    self.wfile.write(block)
        except (BrokenPipeError, ConnectionResetError):
            pass

def watch_input():
    sys.stdin.read()
    os._exit(0)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=watch_input, daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)";
    return {"python3", "-c", script, mode};
}

uint16_t unusedPort() {
    uint16_t port = 0;
    int fd = listenOn(0, port);
    close(fd);
    return port;
}

}  // namespace quorvex::test
