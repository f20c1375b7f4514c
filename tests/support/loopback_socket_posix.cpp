/*
 * Makes, waits on and closes IPv4 loopback sockets through the POSIX calls. The TCP listener and
 * the UDP wake-up socket come from one helper that binds them and reports their port. A thread
 * calls waitFor before it accepts, receives or sends, and a datagram sent by wake from another
 * thread makes that wait return false. Accepting, waiting, receiving and sending start again when
 * a signal interrupts them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/loopback_socket.h"

namespace quorvex::test::loopback {

// The cast wraps -1 to the largest Socket value, which no descriptor can have.
const Socket kNoSocket = static_cast<Socket>(-1);

namespace {

int fd(Socket socket) { return static_cast<int>(socket); }

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Socket bound(int type, uint16_t port, uint16_t& boundPort) {
    // Setting close-on-exec at creation leaves no moment in which another thread could start a
    // program that inherits the socket.
    int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int on = 1;
    // Lets a fixed port be bound again while connections of an earlier listener are still in
    // TIME_WAIT.
    if (type == SOCK_STREAM) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopbackAddress(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 16) != 0)) {
        // The text is taken before close, which may change errno.
        std::string reason = std::strerror(errno);
        ::close(s);
        throw std::runtime_error("can't listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
    }
    socklen_t length = sizeof address;
    // For port 0 the kernel picks the port at bind, and only the socket's own address tells which.
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    return static_cast<Socket>(s);
}

}  // namespace

Socket listenTcp(uint16_t port, uint16_t& boundPort) { return bound(SOCK_STREAM, port, boundPort); }

Socket bindWakeup(uint16_t& boundPort) { return bound(SOCK_DGRAM, 0, boundPort); }

Socket acceptConnection(Socket listener) {
    for (;;) {
        // The accepted socket doesn't take over the listener's close-on-exec flag, so it is asked
        // for again.
        int s = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) return static_cast<Socket>(s);
        if (errno != EINTR) return kNoSocket;
    }
}

void wake(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address = loopbackAddress(port);
    char byte = 's';
    ssize_t sent = ::sendto(s, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(s);
    if (sent != 1) throw std::runtime_error(std::string("can't wake the server: ") + std::strerror(errno));
}

bool waitFor(Socket socket, bool write, Socket wakeup) {
    for (;;) {
        // select overwrites the sets, so each retry has to fill them anew.
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(fd(wakeup), &readable);
        FD_SET(fd(socket), write ? &writable : &readable);
        // The first argument is the highest descriptor plus one: 8 for descriptors 4 and 7.
        int n = ::select(std::max(fd(socket), fd(wakeup)) + 1, &readable, &writable, nullptr, nullptr);
        if (n < 0 && errno == EINTR) continue;
        // The wake-up wins even when the socket is ready as well.
        if (n < 0 || FD_ISSET(fd(wakeup), &readable)) return false;
        return true;
    }
}

long receiveSome(Socket socket, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd(socket), buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long sendSome(Socket socket, const char* data, size_t size) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the
        // process. The result may be less than `size`, so the caller sends the rest.
        ssize_t n = ::send(fd(socket), data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void closeSocket(Socket socket) {
    if (socket != kNoSocket) ::close(fd(socket));
}

}  // namespace quorvex::test::loopback
