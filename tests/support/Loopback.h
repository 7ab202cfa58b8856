#pragma once
// Plain TCP sockets on 127.0.0.1 for the tests' and benchmarks' own peers: a listener on a port
// the system picks, its accept, and a connection to it. Descriptors are closed by the caller.
#include <QtGlobal>

namespace ov::test {

// A listening socket on 127.0.0.1; port receives the port chosen. Throws std::runtime_error
// when the system refuses, so a test fails at once instead of talking to nothing.
int ListenLoopback(quint16 &port, int backlog = 16);

// A connection waiting on listenFd, accepted within waitMs; -1 when none came.
int AcceptWithin(int listenFd, int waitMs);

// A connected socket to 127.0.0.1:port; -1 when the connection fails.
int ConnectLoopback(quint16 port);

} // namespace ov::test
