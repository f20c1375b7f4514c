// Sockets on 127.0.0.1 for the test servers, over the host's sockets (POSIX,
// or Winsock on Windows): a TCP listener and its connections, and a UDP
// socket whose datagram wakes a thread waiting on them, so that a server
// thread can be stopped wherever it blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvex::test::loopback {

// The host's socket handle (a file descriptor, or a SOCKET), widened.
using Socket = std::uintptr_t;
extern const Socket kNoSocket;

// A TCP socket listening on 127.0.0.1:`port` (a free one when 0), and the
// port it got; an error naming the port and the reason when it can't. No
// socket of these is inherited by programs the test starts.
Socket listenTcp(uint16_t port, uint16_t& bound);
// The next connection of `listener`; kNoSocket when accepting failed.
Socket acceptConnection(Socket listener);
// A UDP socket on 127.0.0.1 and its port: the wake-up of `waitFor`.
Socket bindWakeup(uint16_t& bound);
// Sends one datagram to the wake-up on `port`; it stays unread, so every
// later wait returns at once.
void wake(uint16_t port);
// Waits until `socket` can be read (or written, when `write`) or until
// `wakeup` has a datagram; false for the wake-up or an error.
bool waitFor(Socket socket, bool write, Socket wakeup);
// Bytes received (0 when the peer closed, negative on an error) or sent
// (negative when the peer has gone).
long receiveSome(Socket socket, char* buffer, size_t size);
long sendSome(Socket socket, const char* data, size_t size);
void closeSocket(Socket socket);

}  // namespace quorvex::test::loopback
