/*
 * Blocking POSIX socket helpers for tests that talk raw bytes to a server on the IPv4 loopback
 * address. connectTo and connectFrom open a TCP connection, with an optional local source address
 * to bind first. sendAll writes a whole buffer, while readUntilClosed, readExactly and exchange
 * read under a deadline. Failure shows as -1, false, or a short or empty result.
 */
#include "tests/server/RawPeer.h"

#include <QDeadlineTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {

int connectTo(quint16 port)
{
    return connectFrom(nullptr, port);
}

int connectFrom(const char *source, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to a chosen source lets a test appear to come from another local address; the zeroed
    // port lets the system pick the local port.
    if (source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; a send of zero or less returns
        // false with part of the buffer unsent.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

Received readUntilClosed(int fd, int timeoutMs)
{
    Received r;
    QDeadlineTimer deadline(timeoutMs);
    char buf[65536];
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        // Waits at least 1 ms so an almost expired deadline does not spin with a zero timeout; a
        // timeout or poll error just rechecks the deadline.
        if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv returns 0 when the peer closes in order; an error is recorded the same way, as
        // closed.
        if (n <= 0) {
            r.closed = true;
            break;
        }
        r.bytes.append(buf, n);
    }
    return r;
}

Received exchange(quint16 port, const QByteArray &bytes, int timeoutMs)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    sendAll(fd, bytes);
    Received r = readUntilClosed(fd, timeoutMs);
    ::close(fd);
    return r;
}

QByteArray readExactly(int fd, qsizetype size, int timeoutMs)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (out.size() < size && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        const qsizetype at = out.size();
        // Grows the buffer to full size so recv can write into it, then shrinks it back to the
        // bytes actually read.
        out.resize(size);
        const ssize_t n = ::recv(fd, out.data() + at, size_t(size - at), 0);
        out.resize(at + qMax<ssize_t>(n, 0));
        if (n <= 0)
            break;
    }
    return out;
}

} // namespace ov::test
