/*
 * Answers HTTP requests from a thread inside the test process, with the reply left to a responder
 * function. serve accepts a connection, answer reads the request, records it and calls the
 * responder, and serve then closes the connection. The test's thread and the server's share the
 * request list and the count of client closes, both guarded by mutex_ and announced through
 * changed_. The waits on sockets also watch a wakeup socket, through which the destructor stops
 * the thread. The three derived servers differ only in the responder they pass to the base class.
 */
#include "support/http_servers.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvex::test {

LoopbackHttpServer::LoopbackHttpServer(Responder respond, uint16_t port) : respond_(std::move(respond)) {
    listener_ = loopback::listenTcp(port, port_);
    try {
        wakeup_ = loopback::bindWakeup(wakeupPort_);
    } catch (...) {
        // The destructor won't run if this constructor throws, so the listener is closed here.
        loopback::closeSocket(listener_);
        throw;
    }
    // Started last, because the thread uses both sockets from its first step.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    try {
        loopback::wake(wakeupPort_);
    } catch (...) {
        std::terminate();  // the thread would never end
    }
    // The sockets may be closed only after the join, since the thread still waits on them until
    // then.
    thread_.join();
    loopback::closeSocket(listener_);
    loopback::closeSocket(wakeup_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy, because the server's thread may append to the list as soon as the lock is
// released.
std::vector<std::string> LoopbackHttpServer::requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

// Counts from the server's start, not from this call, and has no time limit.
void LoopbackHttpServer::waitForRequests(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::waitForClientClose() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return clientCloses_ > 0; });
}

void LoopbackHttpServer::serve() {
    while (loopback::waitFor(listener_, false, wakeup_)) {
        loopback::Socket connection = loopback::acceptConnection(listener_);
        // A failed accept costs only that connection; the server goes on listening.
        if (connection == loopback::kNoSocket) continue;
        answer(connection);
        loopback::closeSocket(connection);
    }
}

void LoopbackHttpServer::answer(loopback::Socket connection) {
    std::string request;
    char buffer[4096];
    // Searches all the bytes so far each time, since the empty line may be split between two
    // receives.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!loopback::waitFor(connection, false, wakeup_)) return;
        long n = loopback::receiveSome(connection, buffer, sizeof buffer);
        // A client that closes early still has its partial request recorded and passed to the
        // responder. A stopping server, by contrast, returns above without either.
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    {
        // The lock ends with this block, before the responder runs. A responder may take long, and
        // waitForClose locks the same mutex, which would deadlock if it were still held.
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
    }
    Connection reply(*this, connection);
    respond_(request, reply);
}

bool LoopbackHttpServer::Connection::send(const std::string& bytes) {
    size_t sent = 0;
    // One call may take only part of the bytes, so the loop goes on from `sent`.
    while (sent < bytes.size()) {
        if (!loopback::waitFor(socket_, true, server_.wakeup_)) return false;
        long n = loopback::sendSome(socket_, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void LoopbackHttpServer::Connection::waitForClose() {
    char buffer[4096];
    while (loopback::waitFor(socket_, false, server_.wakeup_)) {
        // Anything the client still sends is thrown away. Zero or less counts as its close, while
        // a stopping server leaves the loop without counting.
        if (loopback::receiveSome(socket_, buffer, sizeof buffer) > 0) continue;
        std::lock_guard<std::mutex> hold(server_.mutex_);
        ++server_.clientCloses_;
        server_.changed_.notify_all();
        return;
    }
}

RawHttpServer::RawHttpServer(std::string response, bool closeAfterResponse, uint16_t port)
    : LoopbackHttpServer(
          [response = std::move(response), closeAfterResponse](const std::string&, Connection& connection) {
              // A client that has gone sees what it got; a client waiting
              // for more is the test's business.
              connection.send(response);
              // Returning makes serve close the connection, so the server closes first; waiting
              // leaves that to the client.
              if (!closeAfterResponse) connection.waitForClose();
          },
          port) {}

namespace {

// The file a request line "GET /a/b?query HTTP/1.1" names in `directory`;
// empty for any other request or a path that leaves the directory.
std::filesystem::path requestedFile(const std::string& request, const std::filesystem::path& directory) {
    if (request.rfind("GET /", 0) != 0) return {};
    // The search starts at the slash, position 4. In "GET /a/b?query" the end is 8, and the 3
    // characters from position 5 are "a/b".
    size_t end = request.find_first_of(" ?#\r\n", 4);
    if (end == std::string::npos) return {};
    std::filesystem::path relative = std::filesystem::path(request.substr(5, end - 5)).lexically_normal();
    if (relative.empty() || *relative.begin() == "..") return {};
    return directory / relative;
}

}  // namespace

FileHttpServer::FileHttpServer(std::filesystem::path directory)
    : LoopbackHttpServer([directory = std::move(directory)](const std::string& request, Connection& connection) {
          std::filesystem::path file = requestedFile(request, directory);
          std::error_code error;
          // The error_code overload reports a missing file as false instead of throwing on the
          // server's thread.
          if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
              connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
              return;
          }
          std::ifstream in(file, std::ios::binary);
          std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      }) {}

EndlessHttpServer::EndlessHttpServer(EndlessBody kind)
    : LoopbackHttpServer([kind](const std::string&, Connection& connection) {
          const std::string block(65536, 'x');
          std::string head = "HTTP/1.1 200 OK\r\n";
          if (kind == EndlessBody::EndlessChunks) head += "Transfer-Encoding: chunked\r\n";
          if (kind == EndlessBody::HugeLength) head += "Content-Length: " + std::to_string(4ull << 30) + "\r\n";
          // Chunk sizes are written in hex: 10000 is the block's 65536 bytes, so the two must
          // change together.
          const std::string piece = kind == EndlessBody::EndlessChunks ? "10000\r\n" + block + "\r\n" : block;
          if (!connection.send(head + "\r\n")) return;
          // Goes on past the announced 4 GiB as well; it ends when the client has gone or the
          // server is stopping.
          while (connection.send(piece)) {
          }
      }) {}

std::string binaryBody(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 23 to 30, because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<char>(state >> 23);
    }
    return bytes;
}

uint16_t unusedPort() {
    uint16_t port = 0;
    // Port 0 lets the system choose, and listenTcp reports its choice through `port`.
    loopback::closeSocket(loopback::listenTcp(0, port));
    return port;
}

}  // namespace quorvex::test
