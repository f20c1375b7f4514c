// TCP sockets of the host (POSIX sockets, or Winsock on Windows) behind one
// small interface: host-name resolution and a blocking stream socket.
//
// Sockets block as the platform's sockets do by default: no send or receive
// time-outs are set. Errors are `quorvex::Error`s whose message carries the
// platform's own reason (for example "Connection refused").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::platform {

// One resolved address of a host, kept in the platform's socket-address form.
struct SocketAddress {
    int family = 0;
    std::vector<unsigned char> bytes;  // the platform's sockaddr, `bytes.size()` long

    // The numeric address, for messages ("127.0.0.1", "::1").
    std::string text() const;
};

// The TCP addresses of `host` on `port`, in the resolver's order of
// preference; an error naming the host and the resolver's reason when the
// name cannot be resolved.
std::vector<SocketAddress> resolveTcp(const std::string& host, uint16_t port);

// A blocking TCP stream socket, closed by its destructor on every exit.
// One thread uses a socket at a time.
class Socket {
public:
    // A new, unconnected TCP socket for addresses of `family`.
    explicit Socket(int family);
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void connect(const SocketAddress& address);
    // Sends up to `size` bytes; returns how many were sent (at least one).
    size_t send(const void* data, size_t size);
    // Receives up to `size` bytes; 0 when the peer has closed the connection.
    size_t receive(void* buffer, size_t size);
    bool isOpen() const;
    void close();

private:
    // The platform's handle (a file descriptor, or a SOCKET on Windows).
    std::uintptr_t handle_;
};

}  // namespace quorvex::platform
