// HTTP servers on the loopback interface for the HTTP client's tests, in
// this process, on both hosts: a scripted raw server, a file server and a
// server whose bodies never end. Each listens before its constructor
// returns; it answers one connection at a time on a thread of its own and
// is stopped by its destructor, wherever it waits, whatever way the test
// ends. (Real servers, python3's and node's, are in http_peers.h.)
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace quorvex::test {

class LoopbackHttpServer {
public:
    // One accepted connection, as the responder sees it.
    class Connection {
    public:
        // Sends all of `bytes`; false when the client has gone or the server
        // is stopping.
        bool send(const std::string& bytes);
        // Waits until the client closes the connection (counted for
        // waitForClientClose), or the server stops.
        void waitForClose();

    private:
        friend class LoopbackHttpServer;
        Connection(LoopbackHttpServer& server, loopback::Socket socket) : server_(server), socket_(socket) {}
        LoopbackHttpServer& server_;
        loopback::Socket socket_;
    };
    // Answers a request (its bytes up to the empty line); the connection
    // closes when it returns.
    using Responder = std::function<void(const std::string& request, Connection& connection)>;

    // Binds 127.0.0.1:`port`, a free port when 0; an error when it cannot.
    explicit LoopbackHttpServer(Responder respond, uint16_t port = 0);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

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
    void answer(loopback::Socket connection);

    Responder respond_;
    loopback::Socket listener_ = loopback::kNoSocket;
    loopback::Socket wakeup_ = loopback::kNoSocket;
    uint16_t wakeupPort_ = 0;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    int clientCloses_ = 0;
    std::thread thread_;
};

// Answers every connection with the same hand-written bytes, then closes;
// with closeAfterResponse false it then waits for the client to close the
// connection instead (see waitForClientClose).
class RawHttpServer : public LoopbackHttpServer {
public:
    explicit RawHttpServer(std::string response, bool closeAfterResponse = true, uint16_t port = 0);
};

// Serves the files of `directory` as an HTTP/1.1 server does: a GET of an
// existing file gets "HTTP/1.1 200 OK" with its Content-Length and bytes,
// anything else "HTTP/1.1 404 Not Found". The files are read at each
// request.
class FileHttpServer : public LoopbackHttpServer {
public:
    explicit FileHttpServer(std::filesystem::path directory);
};

// A server whose every response body never ends: sent until the client
// closes, announced as 4 GiB, or as endless 64 KiB chunks.
enum class EndlessBody { ToTheClose, HugeLength, EndlessChunks };
class EndlessHttpServer : public LoopbackHttpServer {
public:
    explicit EndlessHttpServer(EndlessBody kind);
};

// `size` bytes of every value, some line ends among them: a body longer
// than any buffer.
std::string binaryBody(size_t size);

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
uint16_t unusedPort();

}  // namespace quorvex::test
