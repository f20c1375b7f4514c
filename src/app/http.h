// The program's own minimal HTTP/1.1 client, and the version check that uses
// it. One GET request per call, "Connection: close"; the body may come with a
// Content-Length, chunked, or simply up to the end of the connection.
// Redirections are not followed.
#pragma once

#include <cstdint>
#include <string>

#include "app/platform/socket.h"
#include "util/vfs/stream.h"

namespace quorvex {

// A TCP stream socket connected to one resolved address by its constructor.
// No send or receive time-outs are set: every operation blocks as the
// platform's sockets do by default.
class TcpSocketTimeout : public platform::Socket {
public:
    explicit TcpSocketTimeout(const platform::SocketAddress& address);
};

// What a URL asks for: the server and the request path.
struct HttpTarget {
    std::string host;
    uint16_t port = 80;
    std::string path = "/";  // starts with "/"; never holds a fragment
};

class HTTP {
public:
    // Writes "Downloading... 'url'" to standard output, then fetches the URL
    // and returns the response body.
    static std::string download(const std::string& url);
    // The download without the line on standard output (for callers whose
    // standard output carries the body itself).
    static std::string fetch(const std::string& url);
    // The same with a body limit of its own instead of the web settings'.
    static std::string fetch(const std::string& url, uint64_t bodyLimit);
    // The value of a chunk-size line: hexadecimal digits only, kept in 28
    // bits; an empty line gives 0.
    static uint32_t parseHex(const std::string& text);

    // The steps of a download, one by one.
    static HttpTarget parseUrl(const std::string& url);
    // The exact bytes of the GET request sent for `target`.
    static std::string requestFor(const HttpTarget& target);
    // Reads a response from `stream` (positioned at its first byte) up to
    // the end of its body and returns the body. `stream` is only read
    // forwards, so it may be a socket. A body of more than `bodyLimit` bytes
    // (by default the web settings' limit) is refused as soon as that is
    // known, and nothing beyond the limit is read.
    static std::string readResponse(Stream& stream);
    static std::string readResponse(Stream& stream, uint64_t bodyLimit);
    // The line that `download` writes.
    static std::string downloadLine(const std::string& url);
};

// Compares the version text of the patch archive ("version.patch" in
// FS.patch, taken whole, byte for byte) with the one on the project's web
// server (webSettings().versionUrl), and when they differ asks whether to
// open the project's web page. Runs once per program start; every failure
// ends up as one "Error: " line on standard error, never in front of the user.
class CheckVersion {
public:
    // `owner` is the window that owns the question box (the main window),
    // or null.
    explicit CheckVersion(void* owner = nullptr) : owner_(owner) {}

    // Runs the check on a new thread that the program never waits for: the
    // program may end while the check still waits on the network. The web
    // settings are read here, on the calling thread.
    void start();
    // The check on the calling thread; returns 0.
    int run();

private:
    void* owner_;
};

}  // namespace quorvex
