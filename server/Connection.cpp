/*
 * Wraps one socket, optionally with an OpenSSL session, behind a read buffer borrowed from the
 * worker. m_buf holds the received bytes and m_pos marks how many have been consumed. Line, exact
 * and peek reads gather into that buffer through fill. readInto, readSome and sendFile move data
 * straight between the peer and the caller's memory or a file. Reads check the optional monotonic
 * deadline, and each failure leaves its reason in m_error.
 */
#include "server/Connection.h"

#include "protocol/Tls.h"
#include "server/Clock.h"

#include <QDeadlineTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {

namespace {

// fill grows the buffer by this much per read, and it compacts once more than this many consumed
// bytes lie in front.
constexpr qsizetype kChunk = 16 * 1024;
// readInto reads a body in pieces of at most this size, so out never grows far beyond what has
// actually arrived.
constexpr qsizetype kBodyChunk = 256 * 1024;

} // namespace

void ConfigureSocket(int fd, int timeoutMs)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{};
    // timeoutMs is split into seconds and microseconds: 30000 gives 30 s and 0 µs, 1500 gives 1 s
    // and 500000 µs. An all-zero timeval means no time-out for these socket options.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Connection::Connection(int fd, int timeoutMs, QByteArray &buffer, bool socketReady) : m_fd(fd), m_buf(buffer)
{
    // Keeps the capacity: no allocation per connection.
    m_buf.resize(0);
    if (!socketReady)
        ConfigureSocket(m_fd, timeoutMs);
}

Connection::Connection(int fd, int timeoutMs, QByteArray &buffer, bool socketReady, SSL *ssl,
                       const QByteArray &received)
    : Connection(fd, timeoutMs, buffer, socketReady)
{
    m_ssl = ssl;
    // The delegated constructor left the buffer empty with m_pos 0, so these bytes are the first
    // any read returns.
    m_buf.append(received);
}

void Connection::release(int *fd, SSL **ssl)
{
    *fd = m_fd;
    *ssl = m_ssl;
    // With both cleared, the destructor closes nothing.
    m_fd = -1;
    m_ssl = nullptr;
}

QString Connection::peerAddress()
{
    // The result is cached even when empty. A failed getpeername, or a family other than IPv4 or
    // IPv6, is not retried.
    if (m_peerKnown)
        return m_peer;
    m_peerKnown = true;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&addr)->sin_addr, text, sizeof text);
        else if (addr.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_addr, text, sizeof text);
        m_peer = QString::fromLatin1(text);
    }
    return m_peer;
}

Connection::~Connection()
{
    if (m_ssl) {
        // One close_notify without waiting for the peer's: the exchange is over.
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        // Clears entries the shutdown may have left on OpenSSL's per-thread error queue, so they
        // do not remain for later TLS calls on this thread.
        ERR_clear_error();
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Connection::pastDeadline()
{
    // 0 means no deadline. The comparison is strict, so a read exactly at the deadline still runs.
    if (m_deadline && MonotonicMs() > m_deadline) {
        m_error = QStringLiteral("exchange took too long");
        return true;
    }
    return false;
}

void Connection::compact()
{
    if (m_pos > 0) {
        m_buf.remove(0, m_pos);
        m_pos = 0;
    }
}

bool Connection::fill()
{
    if (pastDeadline())
        return false;
    // When everything is consumed, the buffer is emptied without moving bytes. Otherwise it is
    // compacted only past kChunk consumed bytes: with m_pos 20000 of 30000, the 10000 unread bytes
    // move to the front.
    if (m_pos > 0 && m_pos == m_buf.size()) {
        m_buf.resize(0);
        m_pos = 0;
    } else if (m_pos > kChunk) {
        compact();
    }
    const qsizetype old = m_buf.size();
    // Makes room for a full chunk; the resize after the read shrinks the buffer to what actually
    // came.
    m_buf.resize(old + kChunk);
    for (;;) {
        qsizetype n;
        if (m_ssl) {
            const int r = SSL_read(m_ssl, m_buf.data() + old, int(kChunk));
            // SSL_ERROR_ZERO_RETURN is the peer's clean TLS close and becomes 0, like a TCP close.
            // Any other result is a failure with OpenSSL's text.
            n = r > 0 ? r : (SSL_get_error(m_ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
            if (n < 0)
                m_error = TlsErrorText();
        } else {
            n = ::recv(m_fd, m_buf.data() + old, size_t(kChunk), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_error = (errno == EAGAIN || errno == EWOULDBLOCK) ? QStringLiteral("read time-out")
                                                                    : QString::fromLocal8Bit(strerror(errno));
        }
        if (n == 0)
            m_error = QStringLiteral("closed by peer");
        m_buf.resize(old + qMax<qsizetype>(n, 0));
        return n > 0;
    }
}

bool Connection::readLine(QByteArray &line, int maxLength)
{
    // scanned counts the bytes already searched for LF, so each pass after a fill searches only
    // the new bytes.
    qsizetype scanned = 0;
    for (;;) {
        const char *begin = m_buf.constData() + m_pos;
        const qsizetype avail = available();
        const void *lf = avail > scanned ? memchr(begin + scanned, '\n', size_t(avail - scanned)) : nullptr;
        if (lf) {
            qsizetype len = static_cast<const char *>(lf) - begin;
            // len includes a CR before the LF, because the check comes before the chop. With
            // maxLength 4, "abcd\n" passes but "abcd\r\n" is refused.
            if (len > maxLength) {
                m_error = QStringLiteral("line too long");
                return false;
            }
            line = QByteArray(begin, len);
            m_pos += len + 1;
            if (line.endsWith('\r'))
                line.chop(1);
            return true;
        }
        scanned = avail;
        // With no LF yet, reading stops once more than maxLength + 1 bytes are held, so an endless
        // line costs at most that plus one fill.
        if (avail > maxLength + 1) {
            m_error = QStringLiteral("line too long");
            return false;
        }
        if (!fill())
            return false;
    }
}

bool Connection::readExact(char *out, qsizetype size)
{
    // The whole size is gathered in the shared buffer before copying, so the buffer grows to at
    // least size bytes.
    while (available() < size) {
        if (!fill())
            return false;
    }
    memcpy(out, m_buf.constData() + m_pos, size_t(size));
    m_pos += size;
    return true;
}

bool Connection::readInto(QByteArray &out, qsizetype size)
{
    // Bytes already buffered, such as those fetched along with a line, are used first; only the
    // rest comes from the peer.
    const qsizetype fromBuffer = qMin(size, available());
    out.append(m_buf.constData() + m_pos, fromBuffer);
    m_pos += fromBuffer;
    qsizetype remaining = size - fromBuffer;
    while (remaining > 0) {
        if (pastDeadline())
            return false;
        // Example: 600 KiB with 10 KiB buffered takes 10 KiB from the buffer, then reads of at
        // most 256, 256 and 78 KiB. Each read may return less, and the loop continues.
        const qsizetype chunk = qMin(remaining, kBodyChunk);
        const qsizetype at = out.size();
        out.resize(at + chunk);
        qsizetype n;
        if (m_ssl) {
            const int r = SSL_read(m_ssl, out.data() + at, int(chunk));
            // On TLS, every non-positive result counts as a failure and carries OpenSSL's text, a
            // clean close included.
            n = r > 0 ? r : -1;
            if (n < 0)
                m_error = TlsErrorText();
        } else {
            n = ::recv(m_fd, out.data() + at, size_t(chunk), 0);
            if (n < 0 && errno == EINTR) {
                // The interrupted piece is cut off again before the retry, so out holds only bytes
                // that arrived.
                out.resize(at);
                continue;
            }
            if (n == 0)
                m_error = QStringLiteral("closed by peer");
            else if (n < 0)
                m_error = (errno == EAGAIN || errno == EWOULDBLOCK) ? QStringLiteral("read time-out")
                                                                    : QString::fromLocal8Bit(strerror(errno));
        }
        if (n <= 0) {
            // On failure, out keeps the bytes received so far.
            out.resize(at);
            return false;
        }
        out.resize(at + n);
        remaining -= n;
    }
    return true;
}

bool Connection::writeAll(const char *data, qsizetype size)
{
    while (size > 0) {
        qsizetype n;
        if (m_ssl) {
            // SSL_write takes an int length, so each call is capped at 1 GiB and the loop sends
            // the rest.
            const int r = SSL_write(m_ssl, data, int(qMin<qsizetype>(size, 1 << 30)));
            n = r > 0 ? r : -1;
            if (n < 0)
                m_error = TlsErrorText();
        } else {
            // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
            // SIGPIPE. A partial send is continued by the loop.
            n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_error = QString::fromLocal8Bit(strerror(errno));
        }
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

qsizetype Connection::readSome(char *out, qsizetype max)
{
    if (max <= 0)
        return 0;
    // Buffered bytes are returned on their own, even when fewer than max, and the socket is not
    // read in the same call.
    if (available() > 0) {
        const qsizetype n = qMin(max, available());
        memcpy(out, m_buf.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    // The deadline is checked only before a socket read. A 0 for this reason leaves "exchange took
    // too long" in lastError, which sets it apart from a close or a time-out.
    if (pastDeadline())
        return 0;
    for (;;) {
        qsizetype n;
        if (m_ssl) {
            const int r = SSL_read(m_ssl, out, int(qMin<qsizetype>(max, 1 << 30)));
            n = r > 0 ? r : (SSL_get_error(m_ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
            if (n < 0)
                m_error = TlsErrorText();
        } else {
            n = ::recv(m_fd, out, size_t(max), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_error = (errno == EAGAIN || errno == EWOULDBLOCK) ? QStringLiteral("read time-out")
                                                                    : QString::fromLocal8Bit(strerror(errno));
        }
        if (n == 0)
            m_error = QStringLiteral("closed by peer");
        return qMax<qsizetype>(n, 0);
    }
}

const char *Connection::peek(qsizetype size)
{
    while (available() < size) {
        if (!fill())
            return nullptr;
    }
    // Points into m_buf, which a later fill may resize or compact, so it is valid only until the
    // next read.
    return m_buf.constData() + m_pos;
}

void Connection::skip(qsizetype size)
{
    // Clamped to what is buffered, so a skip never passes bytes still waiting on the socket.
    m_pos += qMin(size, available());
}

bool Connection::hasMoreThan(qsizetype size, int waitMs)
{
    // A negative waitMs never expires; its remaining time is then -1, which makes poll wait
    // without limit.
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (available() > size)
            return true;
        // Bytes already decrypted inside OpenSSL do not make the socket readable, so poll is
        // skipped while SSL_pending reports some.
        if (!(m_ssl && SSL_pending(m_ssl) > 0)) {
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, int(deadline.remainingTime()));
            if (r < 0 && errno == EINTR)
                continue;
            // A result of 0 means waitMs passed with nothing to read. A readable socket that then
            // gives nothing, as on a close, fails in fill.
            if (r <= 0)
                return false;
        }
        if (!fill())
            return false;
    }
}

bool Connection::sendFile(int fileFd, qint64 offset, qint64 count, const std::function<bool()> &keepGoing)
{
    // Pieces keep a stop request from waiting for the whole file.
    constexpr qint64 kPiece = 4 * 1024 * 1024;
    if (!m_ssl) {
        off_t at = off_t(offset);
        while (count > 0) {
            if (!keepGoing()) {
                m_error = QStringLiteral("stopped");
                return false;
            }
            // sendfile advances at by itself and leaves the file's own position alone. A count of
            // 10 MiB goes out in pieces of 4, 4 and 2 MiB, with keepGoing asked before each.
            const ssize_t n = ::sendfile(m_fd, fileFd, &at, size_t(qMin(count, kPiece)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A result of 0 means the file ended before count bytes were sent.
                m_error = n == 0 ? QStringLiteral("the file ended early") : QString::fromLocal8Bit(strerror(errno));
                return false;
            }
            count -= n;
        }
        return true;
    }
    QByteArray buffer(kChunk * 2, Qt::Uninitialized);
    while (count > 0) {
        if (!keepGoing()) {
            m_error = QStringLiteral("stopped");
            return false;
        }
        // pread reads at an explicit offset, so the file's position is untouched and offset is
        // advanced by hand, 32 KiB at most per read.
        const ssize_t n = ::pread(fileFd, buffer.data(), size_t(qMin<qint64>(count, buffer.size())), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n == 0 ? QStringLiteral("the file ended early") : QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        if (!writeAll(buffer.constData(), n))
            return false;
        offset += n;
        count -= n;
    }
    return true;
}

SSL_CTX *CreateServerTlsContext(const QString &certFile, const QString &keyFile, QString *error)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    auto failed = [&](const QString &what) -> SSL_CTX * {
        // The message adds OpenSSL's queued reason. The context is freed here, so a failed call
        // leaves the caller nothing to free.
        if (error)
            *error = what + QStringLiteral(": ") + TlsErrorText();
        SSL_CTX_free(ctx);
        return nullptr;
    };
    if (!ctx)
        return failed(QStringLiteral("no TLS context"));
    // Handshakes that offer only versions older than TLS 1.2 fail.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.toLocal8Bit().constData()) != 1)
        return failed(QStringLiteral("cannot load the certificate %1").arg(certFile));
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        return failed(QStringLiteral("cannot load the key %1").arg(keyFile));
    // Compares the key with the certificate chain loaded just before, so the certificate must be
    // loaded first.
    if (SSL_CTX_check_private_key(ctx) != 1)
        return failed(QStringLiteral("the key does not match the certificate"));
    // Clients open one connection per exchange and resume their session each time: keep a
    // server-side cache (for TLS 1.2 session ids) and issue tickets (the default).
    static const unsigned char kContext[] = "ovserver";
    // sizeof minus 1 leaves out the string's terminating NUL.
    SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    // Up to 20000 sessions are cached, each resumable for 3600 seconds.
    SSL_CTX_sess_set_cache_size(ctx, 20000);
    SSL_CTX_set_timeout(ctx, 3600);
    SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
    // A resumption may skip the key exchange when the client offers it, and one ticket per
    // connection is enough for a client that reconnects for every exchange.
    SSL_CTX_set_options(ctx, SSL_OP_ALLOW_NO_DHE_KEX);
    SSL_CTX_set_num_tickets(ctx, 1);
    return ctx;
}

} // namespace ov
