// Real HTTP servers on the loopback interface, as child processes: python3's
// http.server and a node.js server, the independent peers the HTTP client
// is checked against on Linux.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::test {

// A server in a child process that prints its port on a line of its own
// once it listens. The child also ends when its standard input closes, so
// it cannot outlive a test process that dies. Stopped by the destructor.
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

}  // namespace quorvex::test
