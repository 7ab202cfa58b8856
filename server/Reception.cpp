/*
 * Runs one thread whose epoll set holds the listening socket, an eventfd used to wake the thread,
 * and each connection still waiting for its first request. Each accepted socket goes through three
 * stages. At Start its first byte is peeked to choose TLS or plain, then comes the TLS handshake,
 * then Reading, where Examine judges the bytes after every chunk. A complete request takes the
 * connection out of every table, makes its socket blocking again and passes it to the hand-over
 * callback. Deadlines are kept in an ordered set mirrored by each Pending's deadline field, and
 * m_perAddress bounds how many connections from one address may wait at once. Delayed answers come
 * in from other threads through a locked inbox plus the eventfd, move into m_due ordered by time,
 * and are sent by the loop when they fall due.
 */
#include "server/Reception.h"

#include "foundation/Helper.h"
#include "protocol/Tls.h"
#include "protocol/WiTcpClient.h"
#include "server/Clock.h"

#include <QLoggingCategory>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace ov {

namespace {

// Each read grows the buffer by this much and then shrinks it back to the bytes actually read.
constexpr qsizetype kReadChunk = 16 * 1024;
constexpr std::uint8_t kTlsHandshake = 0x16;
// A request must arrive within this many read time-outs, even from a peer that never pauses.
constexpr qint64 kExchangeTimeouts = 8;
// Out of descriptors: accepting rests this long instead of spinning on the same error.
constexpr qint64 kAcceptPauseMs = 50;

// The end of the line starting at from (the index of its LF), -1 when it has not ended yet, -2
// when it is longer than maxLength.
qsizetype lineEnd(const QByteArray &bytes, qsizetype from, qsizetype maxLength)
{
    // With no LF yet, up to maxLength + 1 unended bytes wait for more before the line counts as
    // too long.
    const qsizetype lf = bytes.indexOf('\n', from);
    if (lf < 0)
        return bytes.size() - from > maxLength + 1 ? -2 : -1;
    return lf - from > maxLength ? -2 : lf;
}

QByteArray lineAt(const QByteArray &bytes, qsizetype from, qsizetype end)
{
    // Dropping a trailing CR accepts both CRLF and bare LF line ends.
    QByteArray line = bytes.mid(from, end - from);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

Reception::Verdict examineFrame(const QByteArray &b, qsizetype at, const Reception::SessionCheck &live)
{
    using V = Reception::Verdict;
    if (b.size() < at + 4)
        return V::More;
    // The frame length is a 4-byte big-endian value that counts the 4-byte length field and the 16
    // bytes after it. A complete frame also needs 4 more bytes at its end.
    const std::int32_t frameLength = wire::GetInt32BE(b.constData() + at);
    if (frameLength < 20 || std::int64_t(frameLength) - 20 > wire::kMaxBody)
        return V::Refuse;
    at += 4 + 16;
    if (frameLength == 20)
        return b.size() >= at + 4 ? V::Complete : V::More;
    if (b.size() < at + 4)
        return V::More;
    const std::int32_t bodyLength = wire::GetInt32BE(b.constData() + at);
    if (bodyLength < 0 || bodyLength > wire::kMaxBody)
        return V::Refuse;
    at += 4;
    // A small body is complete when the whole body and the 4 bytes after it have arrived.
    if (bodyLength <= limits::kMaxUnprovenBody)
        return b.size() >= at + bodyLength + 4 ? V::Complete : V::More;
    // A large body only for a live session, named in its first bytes (the token comes first in
    // every request that carries one); the worker reads the rest.
    if (b.size() < at + limits::kMaxUnprovenBody)
        return V::More;
    const QString start = wire::BodyToText(b.mid(at, limits::kMaxUnprovenBody));
    // EncryptCode is tried first, then userinfo; the first one that names a live session accepts
    // the request.
    for (const char *tag : {"EncryptCode", "userinfo"}) {
        const QString token = GetTagValue(start, QLatin1String(tag));
        if (!token.isEmpty() && live(token))
            return V::Complete;
    }
    return V::Refuse;
}

// Any family other than IPv4 or IPv6 yields an empty string, so all such connections share one
// count in m_perAddress.
std::string addressOf(const sockaddr_storage &addr)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(addr).sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr, text, sizeof text);
    return text;
}

void setBlocking(int fd, bool blocking)
{
    // If the flags cannot be read, they are left unchanged.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

} // namespace

// The first line chooses the protocol: the frame banner, the file banner or an HTTP GET. Any other
// line is refused.
Reception::Verdict Reception::Examine(const QByteArray &bytes, const SessionCheck &live)
{
    const qsizetype end = lineEnd(bytes, 0, limits::kMaxLine);
    if (end < 0)
        return end == -1 ? Verdict::More : Verdict::Refuse;
    const QByteArray line = lineAt(bytes, 0, end);
    qsizetype at = end + 1;
    if (line == "MIRXO /TCP/1.0")
        return examineFrame(bytes, at, live);
    if (line == "MIRXO_FILE /TCP/1.0") {
        // The file channel requires 4 bytes after the banner, followed by a request line of up to
        // kMaxFileRequestLine bytes.
        if (bytes.size() < at + 4)
            return Verdict::More;
        const qsizetype requestEnd = lineEnd(bytes, at + 4, limits::kMaxFileRequestLine);
        return requestEnd == -1 ? Verdict::More : requestEnd == -2 ? Verdict::Refuse : Verdict::Complete;
    }
    if (line.startsWith("GET ")) {
        // The headers up to the blank line.
        for (int i = 0; i < limits::kMaxHeaders; ++i) {
            const qsizetype headerEnd = lineEnd(bytes, at, limits::kMaxLine);
            if (headerEnd < 0)
                return headerEnd == -1 ? Verdict::More : Verdict::Refuse;
            if (lineAt(bytes, at, headerEnd).isEmpty())
                return Verdict::Complete;
            at = headerEnd + 1;
        }
    }
    // A GET request is also refused here when kMaxHeaders header lines pass without a blank line.
    return Verdict::Refuse;
}

Reception::Reception(int listenFd, SSL_CTX *tls, const Limits &limits, SessionCheck live, HandOver handOver)
    : m_listenFd(listenFd), m_tls(tls), m_limits(limits), m_live(std::move(live)), m_handOver(std::move(handOver))
{
}

Reception::~Reception()
{
    stop();
}

void Reception::start()
{
    // A failure to create the epoll set or the eventfd is thrown to the caller before any thread
    // starts.
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0)
        throw std::runtime_error(std::string("cannot wait for connections: ") + strerror(errno));
    // The listener must be non-blocking because acceptAll keeps accepting until EAGAIN.
    setBlocking(m_listenFd, false);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_listenFd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &ev);
    ev.data.fd = m_wake;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    // From here on, only this thread touches the pending, deadline, per-address and due tables,
    // until stop joins it.
    m_thread = std::thread([this] { loop(); });
}

void Reception::stop()
{
    if (!m_thread.joinable())
        return;
    // The flag makes the loop exit, and the eventfd write ends a wait that might otherwise last up
    // to a minute.
    m_stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    m_thread.join();
    while (!m_pending.empty())
        drop(m_pending.begin()->first);
    // Answers still waiting leave now; later ones are sent by their callers.
    {
        std::lock_guard guard(m_inboxLock);
        // m_closed is set under the lock before the final takeInbox. Every answer is therefore
        // either already in the inbox, and is sent here, or is sent directly by its caller in
        // answerLater.
        m_closed = true;
    }
    takeInbox();
    for (auto &due : m_due)
        send(due.second);
    m_due.clear();
    ::close(m_epoll);
    ::close(m_wake);
    m_epoll = m_wake = -1;
}

// May be called from any thread. The eventfd write wakes the loop so the new due time is included
// in its next wait.
void Reception::answerLater(int fd, SSL *ssl, QByteArray bytes, qint64 dueMs)
{
    Answer a{fd, ssl, std::move(bytes)};
    {
        std::lock_guard guard(m_inboxLock);
        if (!m_closed) {
            m_inbox.emplace_back(dueMs, std::move(a));
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
            return;
        }
    }
    send(a);
}

void Reception::takeInbox()
{
    std::vector<std::pair<qint64, Answer>> inbox;
    {
        std::lock_guard guard(m_inboxLock);
        // Swapping the vectors keeps the lock held only briefly; m_due itself is touched only by
        // the loop thread, or by stop after the join.
        inbox.swap(m_inbox);
    }
    for (auto &entry : inbox)
        m_due.emplace(entry.first, std::move(entry.second));
}

// The results of the write and the shutdown are ignored. The socket is always closed and the TLS
// session freed either way.
void Reception::send(Answer &a)
{
    // A small answer on a connection that has sent nothing back yet fits the socket buffer;
    // a peer that does not take it loses it rather than holding this thread.
    setBlocking(a.fd, false);
    if (a.ssl) {
        SSL_write(a.ssl, a.bytes.constData(), int(a.bytes.size()));
        SSL_shutdown(a.ssl);
        SSL_free(a.ssl);
        ERR_clear_error();
    } else {
        [[maybe_unused]] const ssize_t n = ::send(a.fd, a.bytes.constData(), size_t(a.bytes.size()), MSG_NOSIGNAL);
    }
    ::close(a.fd);
    a.fd = -1;
    a.ssl = nullptr;
}

void Reception::loop()
{
    epoll_event events[64];
    while (!m_stopping) {
        qint64 now = MonotonicMs();
        // Expired connections are closed first, and due answers are sent next, before the loop
        // waits again.
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
            const int fd = m_deadlines.begin()->second;
            m_deadlines.erase(m_deadlines.begin());
            auto it = m_pending.find(fd);
            if (it != m_pending.end())
                it->second.deadline = 0;
            qCDebug(lcServer) << "closed a connection whose request did not arrive in time";
            drop(fd);
        }
        while (!m_due.empty() && m_due.begin()->first <= now) {
            send(m_due.begin()->second);
            m_due.erase(m_due.begin());
        }
        if (m_acceptPausedUntil && m_acceptPausedUntil <= now) {
            m_acceptPausedUntil = 0;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = m_listenFd;
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listenFd, &ev);
        }
        // The wait ends at the earliest deadline, due answer or accept resume, and lasts at most
        // one minute. For example, with now at 1000 and a deadline at 1300, epoll waits 300 ms; a
        // time already past gives 0.
        qint64 next = now + 60000;
        if (!m_deadlines.empty())
            next = std::min(next, m_deadlines.begin()->first);
        if (!m_due.empty())
            next = std::min(next, m_due.begin()->first);
        if (m_acceptPausedUntil)
            next = std::min(next, m_acceptPausedUntil);
        const int n = epoll_wait(m_epoll, events, 64, int(std::max<qint64>(0, next - now)));
        // On EINTR n is negative, so no events are handled and the loop simply goes round again.
        if (n < 0 && errno != EINTR) {
            qCCritical(lcServer) << "waiting for connections failed:" << strerror(errno);
            return;
        }
        now = MonotonicMs();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_listenFd) {
                acceptAll(now);
            } else if (fd == m_wake) {
                std::uint64_t count = 0;
                // Reading the eventfd resets its counter, so it stops reporting as readable.
                [[maybe_unused]] const ssize_t r = ::read(m_wake, &count, sizeof count);
                takeInbox();
            } else if (m_pending.count(fd)) {
                advance(fd);
            }
        }
    }
}

void Reception::acceptAll(qint64 now)
{
    // At most 64 accepts happen per event, so a flood of connections cannot starve the others. A
    // listener that still has connections waiting reports readable again on the next wait.
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Taken at once: building a log line may change errno.
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // A connection that failed before it was taken (the peer reset or gave up, its
            // network went away) is that connection's end, not the listener's.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == ECONNRESET ||
                error == ETIMEDOUT || error == ENETDOWN || error == ENETUNREACH || error == EHOSTDOWN ||
                error == EHOSTUNREACH || error == ENONET || error == ENOPROTOOPT || error == EOPNOTSUPP ||
                error == EPERM)
                continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                epoll_event ev{};
                ev.data.fd = m_listenFd;
                // Registering no events silences the listener; the loop restores EPOLLIN once
                // kAcceptPauseMs has passed.
                epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listenFd, &ev);
                m_acceptPausedUntil = now + kAcceptPauseMs;
            } else {
                qCWarning(lcServer) << "accept failed:" << strerror(error);
            }
            return;
        }
        std::string address = addressOf(addr);
        // A new address starts with a count of 0. Each waiting connection adds one, and forget
        // takes it away again.
        int &count = m_perAddress[address];
        if (m_limits.maxPendingPerAddress > 0 && count >= m_limits.maxPendingPerAddress) {
            qCDebug(lcServer) << "too many waiting connections from" << address.c_str();
            ::close(fd);
            continue;
        }
        ++count;
        Pending &p = m_pending[fd];
        p.acceptedMs = now;
        p.address = std::move(address);
        touch(fd, p, now);
        // Data may already be waiting on the new socket, so the connection is advanced at once
        // rather than after the next epoll event.
        advance(fd);
    }
}

void Reception::touch(int fd, Pending &p, qint64 now)
{
    // Silence ends a connection after the time-out, a slow trickle at the request time-out.
    const qint64 whole = std::min<qint64>(m_limits.requestTimeoutMs, kExchangeTimeouts * m_limits.timeoutMs);
    const qint64 deadline = std::min(p.acceptedMs + whole, now + m_limits.timeoutMs);
    if (deadline == p.deadline)
        return;
    // The set is keyed by (deadline, fd), so the old deadline is needed to find the entry being
    // replaced.
    if (p.deadline)
        m_deadlines.erase({p.deadline, fd});
    p.deadline = deadline;
    m_deadlines.insert({deadline, fd});
}

void Reception::wait(int fd, Pending &p, unsigned events)
{
    if (p.events == events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    // An events value of 0 means the descriptor was never added, so it is added; otherwise its
    // registration is modified.
    epoll_ctl(m_epoll, p.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    p.events = events;
}

void Reception::advance(int fd)
{
    Pending &p = m_pending.at(fd);
    for (;;) {
        switch (p.stage) {
        case Stage::Start: {
            if (!m_tls) {
                p.stage = Stage::Reading;
                break;
            }
            unsigned char first = 0;
            // Peeking leaves the byte in place for SSL_accept or for the Reading stage.
            const ssize_t n = ::recv(fd, &first, 1, MSG_PEEK);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return wait(fd, p, EPOLLIN);
            // A return of 0 means the peer closed before sending anything.
            if (n <= 0)
                return drop(fd);
            if (first == kTlsHandshake) {
                p.ssl = SSL_new(m_tls);
                if (!p.ssl)
                    return drop(fd);
                SSL_set_fd(p.ssl, fd);
                p.stage = Stage::Handshake;
            } else {
                p.stage = Stage::Reading;
            }
            break;
        }
        case Stage::Handshake: {
            const int r = SSL_accept(p.ssl);
            if (r == 1) {
                p.stage = Stage::Reading;
                // After the handshake the silence deadline starts over, though it still cannot
                // pass the overall limit set at accept.
                touch(fd, p, MonotonicMs());
                break;
            }
            const int error = SSL_get_error(p.ssl, r);
            if (error == SSL_ERROR_WANT_READ)
                return wait(fd, p, EPOLLIN);
            if (error == SSL_ERROR_WANT_WRITE)
                return wait(fd, p, EPOLLOUT);
            qCDebug(lcServer) << "TLS handshake failed:" << TlsErrorText();
            return drop(fd);
        }
        case Stage::Reading: {
            const qsizetype old = p.bytes.size();
            p.bytes.resize(old + kReadChunk);
            qsizetype n;
            if (p.ssl) {
                const int r = SSL_read(p.ssl, p.bytes.data() + old, int(kReadChunk));
                n = r;
                if (r <= 0) {
                    p.bytes.resize(old);
                    const int error = SSL_get_error(p.ssl, r);
                    ERR_clear_error();
                    if (error == SSL_ERROR_WANT_READ)
                        return wait(fd, p, EPOLLIN);
                    if (error == SSL_ERROR_WANT_WRITE)
                        return wait(fd, p, EPOLLOUT);
                    return drop(fd);
                }
            } else {
                n = ::recv(fd, p.bytes.data() + old, size_t(kReadChunk), 0);
                if (n <= 0) {
                    p.bytes.resize(old);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        return wait(fd, p, EPOLLIN);
                    return drop(fd);
                }
            }
            p.bytes.resize(old + n);
            // A TLS client on a plain-only server: closing at once beats leaving it to its time-out.
            if (!m_tls && static_cast<unsigned char>(p.bytes[0]) == kTlsHandshake)
                return drop(fd);
            switch (Examine(p.bytes, m_live)) {
            case Verdict::Complete:
                return handOver(fd);
            case Verdict::Refuse:
                qCDebug(lcServer) << "refused a request from" << p.address.c_str();
                return drop(fd);
            case Verdict::More:
                // More extends the silence deadline and loops back to read again, until the socket
                // reports EAGAIN.
                touch(fd, p, MonotonicMs());
                break;
            }
            break;
        }
        }
    }
}

// Removes the connection's epoll registration, its deadline and its per-address count. Closing the
// socket and freeing the TLS session are left to the caller.
void Reception::forget(int fd, Pending &p)
{
    if (p.events)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    if (p.deadline)
        m_deadlines.erase({p.deadline, fd});
    auto it = m_perAddress.find(p.address);
    if (it != m_perAddress.end() && --it->second <= 0)
        m_perAddress.erase(it);
}

// An fd that is not pending is ignored, so dropping the same connection twice does nothing.
void Reception::drop(int fd)
{
    auto it = m_pending.find(fd);
    if (it == m_pending.end())
        return;
    forget(fd, it->second);
    if (it->second.ssl) {
        SSL_free(it->second.ssl);
        ERR_clear_error();
    }
    m_pending.erase(it);
    ::close(fd);
}

void Reception::handOver(int fd)
{
    // The fd must be in m_pending; advance calls this only for the connection it is working on.
    auto it = m_pending.find(fd);
    Pending &p = it->second;
    forget(fd, p);
    ReadyConnection ready;
    ready.fd = fd;
    // Ownership of the TLS session passes to the ReadyConnection, so it is not freed here.
    ready.ssl = p.ssl;
    ready.received = std::move(p.bytes);
    ready.acceptedMs = p.acceptedMs;
    m_pending.erase(it);
    // The socket is made blocking again before the callback receives it, as HandOver promises.
    setBlocking(fd, true);
    m_handOver(std::move(ready));
}

} // namespace ov
