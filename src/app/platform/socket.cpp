/*
 * Turns a host name into addresses and carries bytes over a blocking TCP connection, with the
 * differences between Winsock and POSIX kept in a few small helpers. A caller resolves the name,
 * makes a Socket for the family of one address, connects it, then sends and receives until the
 * socket is closed or destroyed. The handle is kept as an unsigned integer in which kNoSocket
 * marks a closed socket; connect, send and receive throw on that value. On POSIX a call
 * interrupted by a signal is not reported as a failure but repeated or waited out.
 */
#include "app/platform/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "util/error.h"

namespace quorvex::platform {

namespace {

#ifdef _WIN32

using NativeSocket = SOCKET;
constexpr std::uintptr_t kNoSocket = static_cast<std::uintptr_t>(INVALID_SOCKET);

int lastSocketError() { return WSAGetLastError(); }

// Winsock must be started once per process before its first call; the
// process ends without WSACleanup, which the system does on exit.
void startSockets() {
    // A function-local static is initialised once even when threads race here. WSAStartup returns
    // its error code directly, and keeping it makes each later call throw the same failure.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw Error("Can't start Winsock: " + std::system_category().message(started));
}

std::string resolverReason(int code) { return std::system_category().message(code); }

void closeNative(NativeSocket s) { closesocket(s); }

#else

using NativeSocket = int;
// The cast turns -1 into the largest unsigned value, which no valid descriptor has; a failed
// ::socket result cast the same way compares equal to it.
constexpr std::uintptr_t kNoSocket = static_cast<std::uintptr_t>(-1);

int lastSocketError() { return errno; }
void startSockets() {}

std::string resolverReason(int code) {
    // Resolver codes have their own numbering, separate from errno. EAI_SYSTEM says the real
    // reason is in errno, so nothing that changes errno may run before this.
    if (code == EAI_SYSTEM) return std::system_category().message(errno);
    return gai_strerror(code);
}

void closeNative(NativeSocket s) { ::close(s); }

#endif

NativeSocket native(std::uintptr_t handle) { return static_cast<NativeSocket>(handle); }

std::string socketReason(int code) { return std::system_category().message(code); }

#ifndef _WIN32
// A connect interrupted by a signal goes on in the background: wait until it
// has finished and return its outcome (0 or an error code).
int finishInterruptedConnect(int fd) {
    // Calling connect again would not wait for the attempt under way. The socket becomes writable
    // when the attempt ends, in success or failure, and -1 waits without a time limit.
    pollfd wait{fd, POLLOUT, 0};
    while (poll(&wait, 1, -1) < 0)
        if (errno != EINTR) return errno;
    int error = 0;
    socklen_t length = sizeof error;
    // Being writable doesn't tell the outcome; SO_ERROR does, with 0 for a connection made.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}
#endif

}  // namespace

std::string SocketAddress::text() const {
    char host[NI_MAXHOST] = "?";
    // NI_NUMERICHOST formats the address without a reverse name lookup, so building an error
    // message doesn't wait for a name server.
    getnameinfo(reinterpret_cast<const sockaddr*>(bytes.data()), static_cast<socklen_t>(bytes.size()), host,
                sizeof host, nullptr, 0, NI_NUMERICHOST);
    return host;
}

std::vector<SocketAddress> resolveTcp(const std::string& host, uint16_t port) {
    startSockets();
    addrinfo hints{};
    // Accepts IPv4 and IPv6 alike. The socket type and protocol below keep an address from being
    // listed once for each type of socket.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (code != 0) throw Error(strprintf("Can't resolve host '%s': %s", host.c_str(), resolverReason(code).c_str()));
    std::vector<SocketAddress> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const auto* begin = reinterpret_cast<const unsigned char*>(a->ai_addr);
        // The bytes are copied because ai_addr belongs to the list that freeaddrinfo releases
        // below.
        addresses.push_back(SocketAddress{a->ai_family, std::vector<unsigned char>(begin, begin + a->ai_addrlen)});
    }
    freeaddrinfo(found);
    if (addresses.empty()) throw Error(strprintf("Can't resolve host '%s': no address", host.c_str()));
    return addresses;
}

Socket::Socket(int family) : handle_(kNoSocket) {
    startSockets();
    NativeSocket s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    // The destructor doesn't run when a constructor throws, which is fine here as there is no
    // handle to close yet.
    if (static_cast<std::uintptr_t>(s) == kNoSocket)
        throw Error("Can't create a socket: " + socketReason(lastSocketError()));
    handle_ = static_cast<std::uintptr_t>(s);
#ifndef _WIN32
    // Programs the process starts (the desktop's web opener) must not
    // inherit the connection.
    fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
#ifdef SO_NOSIGPIPE
    // Where the system has this option, it stops a write to a closed connection from raising
    // SIGPIPE, for the whole socket rather than for one send.
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

Socket::~Socket() { close(); }

bool Socket::isOpen() const { return handle_ != kNoSocket; }

void Socket::close() {
    // Makes a second close do nothing, as when the destructor follows an explicit close. Closing
    // the old number again could hit a descriptor opened since.
    if (handle_ == kNoSocket) return;
    closeNative(native(handle_));
    handle_ = kNoSocket;
}

void Socket::connect(const SocketAddress& address) {
    if (!isOpen()) throw Error("The socket is closed");
    // A byte vector doesn't promise the alignment of a sockaddr; this storage suits each address
    // family. The size check keeps the copy within it.
    sockaddr_storage target{};
    if (address.bytes.size() > sizeof target) throw Error("Invalid socket address");
    std::memcpy(&target, address.bytes.data(), address.bytes.size());
    int error = 0;
    if (::connect(native(handle_), reinterpret_cast<const sockaddr*>(&target),
                  static_cast<socklen_t>(address.bytes.size())) != 0) {
        error = lastSocketError();
#ifndef _WIN32
        if (error == EINTR) error = finishInterruptedConnect(native(handle_));
#endif
    }
    if (error != 0) {
        // The port is stored in network byte order: 443 is the bytes 01 BB, which a little-endian
        // host would read as 47873 without ntohs.
        unsigned port = target.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&target)->sin6_port)
                                                     : ntohs(reinterpret_cast<const sockaddr_in*>(&target)->sin_port);
        throw Error(
            strprintf("Can't connect to %s port %u: %s", address.text().c_str(), port, socketReason(error).c_str()));
    }
}

// Makes one successful ::send, which may take fewer bytes than asked; the caller must go on from
// the returned count. Winsock takes an int length, so a larger size is cut to INT_MAX there.
size_t Socket::send(const void* data, size_t size) {
    if (!isOpen()) throw Error("The socket is closed");
    int flags = 0;
#ifdef MSG_NOSIGNAL
    flags = MSG_NOSIGNAL;  // a peer that has gone away is an error, not a signal that ends the process
#endif
    for (;;) {
#ifdef _WIN32
        int sent = ::send(native(handle_), static_cast<const char*>(data),
                          static_cast<int>(std::min<size_t>(size, INT_MAX)), flags);
#else
        ssize_t sent = ::send(native(handle_), data, size, flags);
#endif
        if (sent >= 0) return static_cast<size_t>(sent);
        int error = lastSocketError();
#ifndef _WIN32
        if (sent < 0 && error == EINTR) continue;
#endif
        throw Error("Socket send failed: " + socketReason(error));
    }
}

size_t Socket::receive(void* buffer, size_t size) {
    if (!isOpen()) throw Error("The socket is closed");
    for (;;) {
#ifdef _WIN32
        int got =
            ::recv(native(handle_), static_cast<char*>(buffer), static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
#else
        ssize_t got = ::recv(native(handle_), buffer, size, 0);
#endif
        // A size of 0 can return 0 as well, so only with a non-empty buffer does 0 mean that the
        // peer has finished.
        if (got >= 0) return static_cast<size_t>(got);
        int error = lastSocketError();
#ifndef _WIN32
        // The signal came before any data was taken, so trying again loses nothing.
        if (error == EINTR) continue;
#endif
        throw Error("Socket receive failed: " + socketReason(error));
    }
}

}  // namespace quorvex::platform
