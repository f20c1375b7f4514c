// Servers on the loopback interface for the HTTP client's tests: a scripted
// raw server in this process, and real servers (python3, node) as child
// processes. Each listens before its constructor returns and is stopped by
// its destructor, whatever way the test ends.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::test {

// Answers every connection with the same hand-written bytes. It reads the
// request up to its empty line, records it, sends `response` and closes;
// with closeAfterResponse false it then waits for the client to close the
// connection instead (see waitForClientClose).
class RawHttpServer {
public:
    // Binds 127.0.0.1:`port`, a free port when 0; an error when it cannot.
    explicit RawHttpServer(std::string response, bool closeAfterResponse = true, uint16_t port = 0);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    // The requests received so far, byte for byte.
    std::vector<std::string> requests();
    // Blocks until `count` requests have arrived.
    void waitForRequests(size_t count);
    // Blocks until a client has closed a connection that the server kept
    // open after its response.
    void waitForClientClose();

private:
    void serve();
    void answer(int connection);

    std::string response_;
    bool closeAfterResponse_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    int clientCloses_ = 0;
    std::thread thread_;
};

// A real server in a child process that prints its port on a line of its
// own once it listens. The child also ends when its standard input closes,
// so it cannot outlive a test process that dies.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& argv);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;

private:
    void stop();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    uint16_t port_ = 0;
};

// python3's http.server answering with HTTP/1.1 status lines, serving the
// files of `directory`.
std::vector<std::string> pythonFileServer(const std::string& directory);
// A node.js server that sends the bytes of the file `bodyFile` as the body
// of every response, in chunked transfer coding, one chunk per `chunkSize`
// bytes (and one chunk for all when 0).
std::vector<std::string> nodeChunkedServer(const std::string& bodyFile, size_t chunkSize = 0);

// A python3 server whose every response body never ends: sent to the close
// (`mode` "close"), announced as 4 GiB ("length"), or as endless 64 KiB
// chunks ("chunked").
std::vector<std::string> pythonEndlessServer(const std::string& mode);

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
uint16_t unusedPort();

}  // namespace quorvex::test
