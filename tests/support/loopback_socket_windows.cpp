/*
 * Makes, waits on and closes IPv4 loopback sockets through Winsock. New sockets go through one
 * helper that first makes sure Winsock is started, and the listener and the wake-up socket share a
 * second one that binds them and reports their port. A thread calls waitFor before it accepts,
 * receives or sends, and a datagram sent by wake from another thread makes that wait return false.
 * Errors are read from Winsock's per-thread last error, so their text is taken before the socket
 * is closed.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/loopback_socket.h"

namespace quorvex::test::loopback {

const Socket kNoSocket = static_cast<Socket>(INVALID_SOCKET);

namespace {

SOCKET native(Socket socket) { return static_cast<SOCKET>(socket); }

// Must run directly after the failed call, on the same thread, since a later Winsock call may
// replace the error.
std::string reason() { return std::system_category().message(WSAGetLastError()); }

void startSockets() {
    // The initialiser of a local static runs once even when several threads arrive together. A
    // failure is kept as well, so later calls throw the same error without trying again.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    // WSAStartup returns its error code directly; WSAGetLastError can't be relied on before
    // Winsock has started.
    if (started != 0) throw std::runtime_error("WSAStartup: " + std::system_category().message(started));
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Sockets are inheritable by default on Windows: a program started by the
// test would hold the server's connection open after the server closed it.
SOCKET newSocket(int type) {
    startSockets();
    SOCKET s = WSASocketW(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket: " + reason());
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

Socket bound(int type, uint16_t port, uint16_t& boundPort) {
    SOCKET s = newSocket(type);
    sockaddr_in address = loopbackAddress(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 16) != 0)) {
        // Taken before closesocket, which may replace the last error.
        std::string why = reason();
        ::closesocket(s);
        throw std::runtime_error("can't listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    int length = sizeof address;
    // For port 0 this is how the port picked by bind is learnt.
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    return static_cast<Socket>(s);
}

}  // namespace

Socket listenTcp(uint16_t port, uint16_t& boundPort) { return bound(SOCK_STREAM, port, boundPort); }

Socket bindWakeup(uint16_t& boundPort) { return bound(SOCK_DGRAM, 0, boundPort); }

Socket acceptConnection(Socket listener) {
    SOCKET s = ::accept(native(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    // accept has no flag against inheritance, so it is switched off once the handle exists.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

void wake(uint16_t port) {
    SOCKET s = newSocket(SOCK_DGRAM);
    sockaddr_in address = loopbackAddress(port);
    char byte = 's';
    int sent = ::sendto(s, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The error is read before closesocket; a successful send needs no text.
    std::string why = sent == 1 ? "" : reason();
    ::closesocket(s);
    if (sent != 1) throw std::runtime_error("can't wake the server: " + why);
}

bool waitFor(Socket socket, bool write, Socket wakeup) {
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(native(wakeup), &readable);
    FD_SET(native(socket), write ? &writable : &readable);
    // Winsock ignores the first argument, so no highest socket is worked out as on POSIX.
    int n = ::select(0, &readable, &writable, nullptr, nullptr);
    // An error gives n = -1 and so false, without a look at the sets. The wake-up wins when both
    // are ready.
    return n > 0 && !FD_ISSET(native(wakeup), &readable);
}

long receiveSome(Socket socket, char* buffer, size_t size) {
    // Winsock takes the length as an int, so a 3 GiB request asks for 2,147,483,647 bytes; the
    // result tells how many really came.
    return ::recv(native(socket), buffer, static_cast<int>(size < INT_MAX ? size : INT_MAX), 0);
}

long sendSome(Socket socket, const char* data, size_t size) {
    // Capped in the same way, so a caller with more data has to go on from the returned count.
    return ::send(native(socket), data, static_cast<int>(size < INT_MAX ? size : INT_MAX), 0);
}

void closeSocket(Socket socket) {
    if (socket != kNoSocket) ::closesocket(native(socket));
}

}  // namespace quorvex::test::loopback
