/*
 * Implements ov::Socket on POSIX sockets. connect resolves the host with getaddrinfo and tries
 * each address with a non-blocking connect, whose end is awaited through pollWith; pollWith also
 * watches the cancel token. Once connected, the descriptor stays non-blocking, so send and receive
 * return at once and pass every outcome through settle, which records m_result and m_error.
 * Callers then use wait, which also goes through pollWith, before trying again. connect, adopt and
 * the destructor each close any handle held first, so one object owns at most one descriptor.
 */
#include "platform/Socket.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {

namespace {

// strerror text decoded from the locale's encoding; every system error message here comes from it.
QString sysText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

// Without an event handle the token is looked at between short waits.
constexpr qint64 kPollSliceMs = 100;

// poll() on fd and the token; Ok when fd is ready.
Socket::Result pollWith(int fd, short events, qint64 timeoutMs, const CancelToken *cancel, int &err)
{
    // A negative timeout becomes a deadline that never expires, so remainingTime() is -1 and poll
    // waits without bound.
    const QDeadlineTimer until = timeoutMs >= 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    for (;;) {
        if (cancel && cancel->isCancelled())
            return Socket::Result::Cancelled;
        // When the token has a wait handle, it is polled beside fd so that setting the token wakes
        // poll at once; poll ignores a negative descriptor in the second slot.
        const int cancelFd = cancel ? int(cancel->waitHandle()) : -1;
        qint64 wait = until.remainingTime();
        // Without a handle, the wait is cut into slices so the token is checked at least every 100
        // ms; for example, a 250 ms timeout polls for 100, then 100, then 50 ms.
        if (cancel && cancelFd < 0 && (wait < 0 || wait > kPollSliceMs))
            wait = kPollSliceMs;
        pollfd p[2]{{fd, events, 0}, {cancelFd, POLLIN, 0}};
        const int r = ::poll(p, 2, int(wait));
        // A signal interrupting poll is not an error; the loop works out the remaining time and
        // waits again.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            err = errno;
            return Socket::Result::Failed;
        }
        // Activity on the token's handle loops back to the isCancelled check, which returns
        // Cancelled; this test comes before the fd test, so a set token wins even when fd is ready
        // too.
        if (p[1].revents)
            continue; // seen as cancelled above
        if (r > 0)
            return Socket::Result::Ok;
        // Zero ready descriptors before the deadline only means a slice ended, so the loop goes
        // round again.
        if (until.hasExpired())
            return Socket::Result::TimedOut;
    }
}

} // namespace

std::intptr_t Socket::OpenRaw(int family, int type, int protocol)
{
    // SOCK_CLOEXEC is added to whatever type the library asks for, so programs this process starts
    // do not inherit the socket.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int Socket::CloseRaw(std::intptr_t handle)
{
    return ::close(int(handle));
}

void Socket::ShutdownRaw(std::intptr_t handle)
{
    // A negative handle is skipped; shutdown rather than close wakes a call blocked on the socket
    // in another thread, while the descriptor stays valid for its owner to close.
    if (handle >= 0)
        ::shutdown(int(handle), SHUT_RDWR);
}

Socket::~Socket()
{
    close();
}

void Socket::close()
{
    if (m_handle >= 0) {
        ::close(int(m_handle));
        m_handle = -1;
    }
}

void Socket::adopt(std::intptr_t handle)
{
    // Any socket already held is closed first; from here on this object owns the adopted one and
    // closes it.
    close();
    const int fd = int(handle);
    // Made non-blocking so send and receive behave as for a socket from connect, and close-on-exec
    // like OpenRaw's sockets.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    m_handle = fd;
}

Socket::Result Socket::connect(const QString &host, quint16 port, int timeoutMs, const CancelToken *cancel)
{
    // Starts from a clean state: an old connection is closed and the previous error text and code
    // are dropped.
    close();
    m_error.clear();
    m_code = 0;
    if (cancel && cancel->isCancelled())
        return m_result = Result::Cancelled;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const QByteArray h = host.toUtf8();
    const QByteArray p = QByteArray::number(port);
    // AF_UNSPEC with SOCK_STREAM returns both IPv4 and IPv6 stream addresses, in the order the
    // resolver prefers.
    const int gai = getaddrinfo(h.constData(), p.constData(), &hints, &res);
    if (gai != 0) {
        m_error = QString::fromLocal8Bit(gai_strerror(gai));
        return m_result = Result::Unresolved;
    }
    // Kept only if the list yields no address to try; each attempt below overwrites it.
    m_error = QStringLiteral("no address");
    Result result = Result::Failed;
    // The loop ends as soon as one address connects, because m_handle is then set; each later
    // failure overwrites result, so the outcome reported is that of the last address tried.
    for (addrinfo *ai = res; ai && m_handle < 0; ai = ai->ai_next) {
        // Non-blocking, so the connect below returns at once and its wait can be bounded and
        // cancelled.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            m_code = errno;
            m_error = sysText(m_code);
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            int err = 0;
            // A timeout of 0 or less is passed as -1, which means an unbounded wait.
            const Result waited = pollWith(fd, POLLOUT, timeoutMs > 0 ? timeoutMs : -1, cancel, err);
            // Cancellation stops the loop at once; no further address is tried.
            if (waited == Result::Cancelled) {
                ::close(fd);
                result = Result::Cancelled;
                m_error = QStringLiteral("cancelled");
                break;
            }
            if (waited == Result::TimedOut) {
                ::close(fd);
                m_code = ETIMEDOUT;
                m_error = QStringLiteral("Connect timed out.");
                result = Result::TimedOut;
                continue;
            }
            // Writability only means the attempt finished; SO_ERROR tells whether it succeeded.
            // When poll itself failed, err already holds poll's errno.
            if (waited == Result::Ok) {
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
            // errno is set so that the shared failure branch below records the connect's own
            // error.
            rc = err ? -1 : 0;
            errno = err;
        }
        if (rc != 0) {
            m_code = errno;
            m_error = sysText(m_code);
            result = Result::Failed;
            ::close(fd);
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_handle = fd;
        m_error.clear();
        m_code = 0;
        result = Result::Ok;
    }
    freeaddrinfo(res);
    return m_result = result;
}

qsizetype Socket::send(const char *data, qsizetype size)
{
    qsizetype n;
    // MSG_NOSIGNAL: a peer that has gone is an error here, never SIGPIPE for the process.
    while (!settle(n = ::send(int(m_handle), data, size_t(size), MSG_NOSIGNAL), false)) {
    }
    // n is the byte count (0 or more), or -1 with result() telling WouldBlock from Failed.
    return n;
}

qsizetype Socket::receive(char *data, qsizetype size)
{
    qsizetype n;
    // settle returns false only for EINTR, so an interrupted recv is simply repeated.
    while (!settle(n = ::recv(int(m_handle), data, size_t(size), 0), true)) {
    }
    return n;
}

bool Socket::settle(qsizetype n, bool receiving)
{
    if (n >= 0) {
        // A zero-byte receive means the peer closed; a zero-byte send still counts as Ok.
        m_result = receiving && n == 0 ? Result::Closed : Result::Ok;
        return true;
    }
    if (errno == EINTR)
        return false;
    // Nothing could move now; m_error keeps its old text, since this is not a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        m_result = Result::WouldBlock;
    } else {
        m_result = Result::Failed;
        m_error = sysText(errno);
    }
    return true;
}

Socket::Result Socket::wait(bool forWrite, qint64 timeoutMs, const CancelToken *cancel)
{
    int err = 0;
    // On Failed, err carries poll's errno; the other outcomes leave m_error untouched.
    m_result = pollWith(int(m_handle), forWrite ? POLLOUT : POLLIN, timeoutMs, cancel, err);
    if (m_result == Result::Failed)
        m_error = sysText(err);
    return m_result;
}

bool Socket::IsAddressLiteral(const QByteArray &host)
{
    in6_addr probe;
    return inet_pton(AF_INET, host.constData(), &probe) == 1 || inet_pton(AF_INET6, host.constData(), &probe) == 1;
}

} // namespace ov
